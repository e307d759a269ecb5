// The waveform that kelo-render draws, summarised block by block in fixed memory.
#include "Waveform.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (Waveform, ColumnsShowTheirOwnSamplesWhateverTheLength)
{
    // A -6 dBFS sine on two channels; the middles of two neighbouring columns hold a
    // spike on the second channel alone, of two others a dip. Each column is compared with its own samples
    // taken directly: exactly while the summary still keeps single samples (fewer than
    // sixteen per column), closely once its bins are coarser. A bin put in the wrong
    // column would move a spike or a dip to a neighbour.
    constexpr int columns = 50;
    constexpr int spikeColumns[] = { 17, 18 }, dipColumns[] = { 33, 34 };

    struct Case
    {
        juce::int64 length;
        float tolerance;
    };
    const Case cases[] = {
        { 40, 0.0f }, // fewer samples than columns
        { 16 * columns, 0.0f },
        { 3000001, 0.01f }, // bins of thousands of samples
    };

    for (const auto& c : cases)
    {
        // A column's samples as the picture has always taken them: as wide as one
        // sample when there are fewer samples than columns.
        const auto rangeOf = [&] (int column)
        {
            const auto start = column * c.length / columns;
            return std::make_pair (start, std::min (c.length, std::max (start + 1, (column + 1) * c.length / columns)));
        };
        const auto middleOf = [&] (int column) { return (rangeOf (column).first + rangeOf (column).second - 1) / 2; };
        const auto sample = [&] (int channel, juce::int64 at)
        {
            for (const auto column : spikeColumns)
                if (channel == 1 && at == middleOf (column))
                    return 0.9f;
            for (const auto column : dipColumns)
                if (channel == 1 && at == middleOf (column))
                    return -0.8f;
            return 0.5f * static_cast<float> (std::sin (0.3 * static_cast<double> (at)));
        };

        kelo::render::WaveformSummary summary (columns);
        juce::AudioBuffer<float> block (2, 1024);
        juce::int64 done = 0;

        for (int size = 1; done < c.length; size = size % 997 + 13)
        {
            const auto n = static_cast<int> (std::min<juce::int64> (size, c.length - done));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, sample (ch, done + i));
            summary.add (block, 0, n);
            done += n;
        }

        const auto result = summary.columns();
        ASSERT_EQ (result.size(), static_cast<size_t> (columns)) << c.length;

        for (int x = 0; x < columns; ++x)
        {
            const auto [start, end] = rangeOf (x);
            float low = 0.0f, high = 0.0f;
            double squares = 0.0;

            for (auto at = start; at < end; ++at)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto s = sample (ch, at);
                    low = std::min (low, s);
                    high = std::max (high, s);
                    squares += static_cast<double> (s) * s;
                }
            }

            const auto rms = static_cast<float> (std::sqrt (squares / static_cast<double> (2 * (end - start))));
            const auto& column = result[static_cast<size_t> (x)];
            EXPECT_NEAR (column.low, low, c.tolerance) << c.length << " samples, column " << x;
            EXPECT_NEAR (column.high, high, c.tolerance) << c.length << " samples, column " << x;
            EXPECT_NEAR (column.rms, rms, std::max (1.0e-6f, c.tolerance)) << c.length << " samples, column " << x;
        }

        for (const auto column : spikeColumns)
            EXPECT_EQ (result[static_cast<size_t> (column)].high, 0.9f) << c.length << " samples, column " << column;
        for (const auto column : dipColumns)
            EXPECT_EQ (result[static_cast<size_t> (column)].low, -0.8f) << c.length << " samples, column " << column;
    }
}
