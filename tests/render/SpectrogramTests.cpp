// The spectrogram that kelo-render draws: levels in dBFS on a logarithmic frequency axis.
#include "Spectrogram.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    juce::AudioBuffer<float> sine (double hz, float amplitude, double rate, int channels)
    {
        juce::AudioBuffer<float> audio (channels, static_cast<int> (rate)); // one second
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (
                    ch, i,
                    amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
        return audio;
    }

    int rowOf (const kelo::render::Spectrogram& s, double hz)
    {
        return std::min (s.rows - 1, static_cast<int> (s.positionOf (hz) * s.rows));
    }
}

TEST (Spectrogram, SineShowsAtItsFrequencyAndLevel)
{
    struct Case
    {
        double hz;
        float amplitude;
        double rate;
        int channels;
    };
    const Case cases[] = {
        { 1000.0, 0.5f, 48000.0, 2 }, // -6 dBFS
        { 110.0, 1.0f, 44100.0, 1 },  // 0 dBFS
        { 5000.0, 0.1f, 96000.0, 2 }, // -20 dBFS
    };

    for (const auto& c : cases)
    {
        const auto s = kelo::render::computeSpectrogram (sine (c.hz, c.amplitude, c.rate, c.channels), c.rate, 40, 200);
        const auto expectedDb = 20.0f * std::log10 (c.amplitude);
        const auto column = 20; // the middle, away from the edges of the audio
        const auto row = rowOf (s, c.hz);

        float loudest = -1000.0f;
        int loudestRow = -1;
        for (int r = 0; r < s.rows; ++r)
        {
            if (s.level (column, r) > loudest)
            {
                loudest = s.level (column, r);
                loudestRow = r;
            }
        }

        EXPECT_LE (std::abs (loudestRow - row), 1) << c.hz << " Hz";
        EXPECT_NEAR (loudest, expectedDb, 1.0f) << c.hz << " Hz";

        // Two octaves away there is nothing of it.
        EXPECT_LT (s.level (column, rowOf (s, c.hz / 4.0)), expectedDb - 60.0f) << c.hz << " Hz";
        EXPECT_LT (s.level (column, rowOf (s, std::min (c.hz * 4.0, s.highestHz * 0.99))), expectedDb - 60.0f)
            << c.hz << " Hz";
    }
}

TEST (Spectrogram, AxisEndsAtTwentyKilohertzOrNyquist)
{
    juce::AudioBuffer<float> silence (1, 1000);
    silence.clear();
    EXPECT_DOUBLE_EQ (kelo::render::computeSpectrogram (silence, 48000.0, 4, 4).highestHz, 20000.0);
    EXPECT_DOUBLE_EQ (kelo::render::computeSpectrogram (silence, 22050.0, 4, 4).highestHz, 11025.0);
}

TEST (Spectrogram, ColumnsFollowTheAudioWhateverItsLength)
{
    // 1 kHz for the first half, 4 kHz for the second, at -6 dBFS, added in uneven
    // blocks with no idea of the length: a long render thins its frames many times
    // over. The length known up front gives the very same levels.
    constexpr double rate = 48000.0;
    constexpr int columns = 40;

    for (const juce::int64 length : { juce::int64 (48000), juce::int64 (150 * 48000) })
    {
        const auto fill = [&] (kelo::render::SpectrogramBuilder& builder)
        {
            juce::AudioBuffer<float> block (2, 997);

            for (juce::int64 done = 0; done < length; done += block.getNumSamples())
            {
                const auto n = static_cast<int> (std::min<juce::int64> (block.getNumSamples(), length - done));

                for (int i = 0; i < n; ++i)
                {
                    const auto at = done + i;
                    const auto hz = at < length / 2 ? 1000.0 : 4000.0;
                    const auto x = 0.5f
                                   * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz
                                                                   * static_cast<double> (at) / rate));
                    block.setSample (0, i, x);
                    block.setSample (1, i, x);
                }

                builder.add (block, 0, n);
            }

            return builder.finish();
        };

        kelo::render::SpectrogramBuilder unknownLength (rate, columns, 200);
        kelo::render::SpectrogramBuilder knownLength (rate, columns, 200, length);
        const auto s = fill (unknownLength);
        EXPECT_EQ (s.levels, fill (knownLength).levels) << length;

        // Columns whose window lies wholly on one side of the change and within the
        // audio, with room for the frame to be half a column off the column's centre.
        const auto columnSamples = static_cast<double> (length) / columns;
        const auto margin = 2048.0 + columnSamples / 2.0;

        for (int column = 0; column < columns; ++column)
        {
            const auto centre = (column + 0.5) * columnSamples;
            const auto nearestEdge = std::min ({ centre, static_cast<double> (length) - centre,
                                                 std::abs (centre - static_cast<double> (length / 2)) });

            if (nearestEdge < margin)
                continue;

            const auto playing = centre < static_cast<double> (length / 2) ? 1000.0 : 4000.0;
            const auto silent = playing == 1000.0 ? 4000.0 : 1000.0;
            EXPECT_NEAR (s.level (column, rowOf (s, playing)), -6.0f, 1.0f) << length << " samples, column " << column;
            EXPECT_LT (s.level (column, rowOf (s, silent)), -66.0f) << length << " samples, column " << column;
        }
    }
}
