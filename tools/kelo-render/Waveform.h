#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kelo::render
{
    // What one column of the waveform shows: the extremes of every channel's finite
    // samples (never above 0 and never below it, so 0 stays drawn) and their RMS.
    struct WaveColumn
    {
        float low = 0.0f;
        float high = 0.0f;
        float rms = 0.0f;
    };

    // The waveform's columns gathered block by block in a fixed amount of memory,
    // whatever the length. The audio is summed in bins of a power-of-two number of
    // samples; when the bins outgrow their room, neighbours merge and the bins double.
    // A column then takes the bins that overlap it, so its edges are exact to within
    // an eighth of a column, and to the sample for audio shorter than the room.
    class WaveformSummary
    {
    public:
        explicit WaveformSummary (int columns);

        void add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

        juce::int64 getNumSamples() const noexcept { return length; }

        // One entry per column; none before any audio was added.
        std::vector<WaveColumn> columns() const;

    private:
        struct Bin
        {
            float low = 0.0f;
            float high = 0.0f;
            double squares = 0.0;
            juce::int64 count = 0; // finite samples
        };

        void mergeNeighbours();

        int numColumns;
        std::vector<Bin> bins; // fixed room
        size_t numBins = 0;
        int shift = 0; // a bin holds 2^shift samples
        juce::int64 length = 0;
    };
}
