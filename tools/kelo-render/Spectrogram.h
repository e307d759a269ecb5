#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kelo::render
{
    // Levels in dBFS (a full-scale sine reads 0) on a grid of time columns and
    // logarithmically spaced frequency rows, row 0 the highest frequency.
    struct Spectrogram
    {
        int columns = 0;
        int rows = 0;
        double lowestHz = 0.0;
        double highestHz = 0.0;
        std::vector<float> levels; // columns * rows, column by column

        float level (int column, int row) const { return levels[static_cast<size_t> (column * rows + row)]; }

        // The height of a frequency in rows from the top, as a fraction of the grid (0 top, 1 bottom).
        double positionOf (double hz) const;
    };

    // Short-time spectra of the channels' mix, one per column, centred on the
    // column's share of the audio, with a Hann window about 85 ms long.
    Spectrogram computeSpectrogram (const juce::AudioBuffer<float>& audio, double sampleRate,
                                    int columns, int rows);
}
