#pragma once

#include "AudioSink.h"

namespace kelo::render
{
    // Output below this level counts as silence when the tail is cut.
    constexpr float silenceThreshold = 3.1622776e-5f; // -90 dBFS

    // Passes a render on to a sink as it is produced, so that it ends at its last
    // sample above -90 dBFS but never before the input ends. Once the input has
    // ended, the quiet samples after the last loud one are held back and passed on
    // only if something loud follows; what is held when the render stops is dropped.
    // The render stops after a bounded quiet run, so holding room for that run and a
    // block is enough.
    class TailCutter
    {
    public:
        TailCutter (AudioSink& sink, int numChannels, juce::int64 inputEnd, int roomToHold);

        // Takes the next numSamples of block. False when the sink refused them.
        bool add (const juce::AudioBuffer<float>& block, int numSamples);

        // Samples in a row below the threshold, up to the latest; a non-finite sample
        // is not silence.
        juce::int64 getQuietRun() const noexcept { return quietRun; }

    private:
        void hold (const juce::AudioBuffer<float>& block, int startSample, int numSamples);

        AudioSink& sink;
        juce::int64 inputEnd;
        juce::int64 position = 0; // samples taken
        juce::int64 lastLoud = -1;
        juce::int64 quietRun = 0;
        juce::AudioBuffer<float> held;
        int numHeld = 0;
    };
}
