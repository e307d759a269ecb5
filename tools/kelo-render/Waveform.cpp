/*
 * Keeps a fixed-size summary (minimum, maximum, sum of squares, finite count) of all audio passed
 * to add, and turns it into per-column extremes and RMS. add walks each block bin by bin, and
 * whenever the next sample would land past the last slot it merges adjacent bins pairwise and
 * doubles the bin width. columns later maps each column's sample range onto the bins that overlap
 * it. A bin always spans 2^shift samples, and length counts every sample given to add, finite or
 * not.
 */
#include "Waveform.h"

#include <algorithm>
#include <cmath>

namespace kelo::render
{
    namespace
    {
        constexpr size_t binsPerColumn = 16;
    }

    WaveformSummary::WaveformSummary (int columns)
        : numColumns (std::max (0, columns)),
          bins (std::max<size_t> (2, static_cast<size_t> (numColumns) * binsPerColumn))
    {
    }

    void WaveformSummary::add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
    {
        auto i = startSample;
        const auto end = startSample + numSamples;

        while (i < end)
        {
            // This is the bin the next sample falls in; for example, shift 2 and length 10 give
            // bin 2.
            const auto index = static_cast<size_t> (length >> shift);

            // The room is full. After the merge, the same sample's index is recomputed: 32 slots,
            // shift 0 and length 32 merge to shift 1 and index 16.
            if (index == bins.size())
            {
                mergeNeighbours();
                continue;
            }

            // A fresh bin starts at low = high = 0, which is why the extremes always include 0.
            if (index == numBins)
                bins[numBins++] = {};

            // The samples that fall in this bin.
            const auto binEnd = static_cast<juce::int64> (index + 1) << shift;
            // The run stops at the bin's end or the block's end. For example, shift 2 and length 5
            // give binEnd 8, so at most 3 samples go in.
            const auto run = static_cast<int> (std::min<juce::int64> (end - i, binEnd - length));
            auto& bin = bins[index];

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                const auto* samples = audio.getReadPointer (ch, i);

                for (int k = 0; k < run; ++k)
                {
                    const auto s = samples[k];

                    // A non-finite sample is left out of the statistics, but it still counts
                    // toward length through run.
                    if (! std::isfinite (s))
                        continue;

                    bin.low = std::min (bin.low, s);
                    bin.high = std::max (bin.high, s);
                    bin.squares += static_cast<double> (s) * s;
                    ++bin.count;
                }
            }

            i += run;
            length += run;
        }
    }

    // Bins (0,1) become 0, (2,3) become 1, and so on, and an odd last bin is copied alone; 5 bins
    // become 3. Writing to i/2 is safe in place because i/2 never passes i.
    void WaveformSummary::mergeNeighbours()
    {
        for (size_t i = 0; i < numBins; i += 2)
        {
            auto merged = bins[i];

            if (i + 1 < numBins)
            {
                const auto& next = bins[i + 1];
                merged.low = std::min (merged.low, next.low);
                merged.high = std::max (merged.high, next.high);
                merged.squares += next.squares;
                merged.count += next.count;
            }

            bins[i / 2] = merged;
        }

        numBins = (numBins + 1) / 2;
        ++shift;
    }

    std::vector<WaveColumn> WaveformSummary::columns() const
    {
        std::vector<WaveColumn> result;

        if (length == 0)
            return result;

        result.resize (static_cast<size_t> (numColumns));

        for (int x = 0; x < numColumns; ++x)
        {
            // The column's samples, as wide as one sample when there are fewer samples than columns.
            const auto start = static_cast<juce::int64> (x) * length / numColumns;
            const auto end =
                std::min (length, std::max (start + 1, static_cast<juce::int64> (x + 1) * length / numColumns));

            Bin sum;

            // Every bin from the one holding start through the one holding end-1 is taken whole,
            // including bins that only partly overlap the column.
            for (auto b = static_cast<size_t> (start >> shift); b <= static_cast<size_t> ((end - 1) >> shift); ++b)
            {
                sum.low = std::min (sum.low, bins[b].low);
                sum.high = std::max (sum.high, bins[b].high);
                sum.squares += bins[b].squares;
                sum.count += bins[b].count;
            }

            auto& column = result[static_cast<size_t> (x)];
            column.low = sum.low;
            column.high = sum.high;
            column.rms =
                sum.count > 0 ? static_cast<float> (std::sqrt (sum.squares / static_cast<double> (sum.count))) : 0.0f;
        }

        return result;
    }
}
