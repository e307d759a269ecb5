#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <complex>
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

    // A spectrogram gathered block by block in a fixed amount of memory, whatever the
    // length: short-time spectra of the channels' mix with a Hann window about 85 ms
    // long, taken at frame centres a power-of-two number of samples apart. When the
    // frames outgrow their room, every other one is dropped and the spacing doubles,
    // so that a column's worth of audio has more than one frame and at most two (or
    // one per sample when the audio is very short). Each column shows the frame
    // nearest its centre, less than half a column away.
    class SpectrogramBuilder
    {
    public:
        // lengthHint: samples the audio will have at least, or 0. Starting at the
        // spacing that length needs spares computing frames that would be dropped;
        // the result is the same.
        SpectrogramBuilder (double sampleRate, int columns, int rows, juce::int64 lengthHint = 0);

        void add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

        // The spectrogram of everything added, as if silence followed it. Call once.
        Spectrogram finish();

    private:
        void push (float mix);
        void analyseNextFrame();
        void dropEveryOtherFrame();

        Spectrogram result;
        size_t size = 0;          // FFT length, a power of two
        size_t capacity = 0;      // frames
        juce::int64 spacing = 1;  // samples between frame centres
        juce::int64 received = 0; // samples pushed, zeros after the end included
        juce::int64 length = 0;   // samples added
        size_t numFrames = 0;

        std::vector<float> history; // the last size samples of the mix, a ring
        std::vector<float> window;
        std::vector<size_t> firstBin, lastBin;
        std::vector<std::complex<float>> data;
        std::vector<float> magnitude;
        std::vector<float> frames; // capacity * rows levels, frame by frame
        float scale = 0.0f;
    };

    // The spectrogram of a whole buffer, as the builder makes it.
    Spectrogram computeSpectrogram (const juce::AudioBuffer<float>& audio, double sampleRate, int columns, int rows);
}
