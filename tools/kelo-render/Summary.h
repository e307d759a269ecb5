#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelo::render
{
    struct AudioStats
    {
        double seconds = 0.0;
        float peak = 0.0f;         // largest finite magnitude, linear
        double rms = 0.0;          // over every finite sample of every channel, linear
        juce::int64 nonFinite = 0; // NaN and infinite samples
    };

    // Measures audio block by block.
    class StatsMeter
    {
    public:
        // Returns the number of NaN and infinite samples among those added.
        juce::int64 add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

        AudioStats getStats (double sampleRate) const;

    private:
        juce::int64 length = 0;
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        juce::int64 finite = 0;
        juce::int64 nonFinite = 0;
    };

    // "12.53 s, peak -6.21 dBFS, RMS -21.40 dBFS, 0 non-finite samples"
    juce::String summaryLine (const AudioStats& stats);

    // Replaces NaN and infinite samples with 0, so that writers see only numbers.
    void zeroNonFinite (juce::AudioBuffer<float>& audio);
}
