#pragma once

#include "Spectrogram.h"
#include "Waveform.h"

#include <juce_graphics/juce_graphics.h>

namespace kelo::render
{
    // A picture of rendered audio: a title and caption, the waveform over time and a
    // spectrogram below it on a logarithmic frequency axis. What it shows of the audio
    // is gathered block by block as the audio is produced, in the same amount of
    // memory for a second as for an hour.
    class Picture
    {
    public:
        // lengthHint: samples the audio will have at least, or 0 (see SpectrogramBuilder).
        Picture (double sampleRate, juce::int64 lengthHint);

        void add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

        // The picture of everything added. Call once.
        juce::Image draw (const juce::String& title, const juce::String& caption);

    private:
        double sampleRate;
        WaveformSummary waveform;
        SpectrogramBuilder spectrogram;
    };

    bool writePng (const juce::Image& image, const juce::File& file, juce::String& error);
}
