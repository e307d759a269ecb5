#include "Spectrogram.h"

#include <cmath>
#include <complex>

namespace kelo::render
{
    namespace
    {
        constexpr double lowestShownHz = 20.0;
        constexpr double highestShownHz = 20000.0;
        constexpr float floorDb = -200.0f;

        // In-place radix-2 FFT; size is a power of two.
        void fft (std::vector<std::complex<float>>& data)
        {
            const auto n = data.size();

            for (size_t i = 1, j = 0; i < n; ++i)
            {
                auto bit = n >> 1;
                for (; (j & bit) != 0; bit >>= 1)
                    j ^= bit;
                j ^= bit;

                if (i < j)
                    std::swap (data[i], data[j]);
            }

            for (size_t length = 2; length <= n; length <<= 1)
            {
                const auto angle = -2.0 * juce::MathConstants<double>::pi / static_cast<double> (length);
                const std::complex<float> step (static_cast<float> (std::cos (angle)), static_cast<float> (std::sin (angle)));

                for (size_t start = 0; start < n; start += length)
                {
                    std::complex<float> w (1.0f, 0.0f);

                    for (size_t k = 0; k < length / 2; ++k)
                    {
                        const auto even = data[start + k];
                        const auto odd = data[start + k + length / 2] * w;
                        data[start + k] = even + odd;
                        data[start + k + length / 2] = even - odd;
                        w *= step;
                    }
                }
            }
        }

        size_t fftSizeFor (double sampleRate)
        {
            size_t size = 256;
            while (static_cast<double> (size) < sampleRate * 0.085)
                size <<= 1;
            return size;
        }
    }

    double Spectrogram::positionOf (double hz) const
    {
        return 1.0 - std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
    }

    Spectrogram computeSpectrogram (const juce::AudioBuffer<float>& audio, double sampleRate,
                                    int columns, int rows)
    {
        Spectrogram result;
        result.columns = columns;
        result.rows = rows;
        result.lowestHz = lowestShownHz;
        result.highestHz = std::min (highestShownHz, sampleRate * 0.5);
        result.levels.assign (static_cast<size_t> (columns * rows), floorDb);

        const auto numSamples = audio.getNumSamples();
        const auto channels = audio.getNumChannels();

        if (numSamples == 0 || channels == 0 || columns <= 0 || rows <= 0)
            return result;

        const auto size = fftSizeFor (sampleRate);
        const auto bins = size / 2;
        const auto binHz = sampleRate / static_cast<double> (size);

        std::vector<float> window (size);
        double windowSum = 0.0;
        for (size_t i = 0; i < size; ++i)
        {
            window[i] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * static_cast<double> (i) / static_cast<double> (size)));
            windowSum += window[i];
        }

        // Each row covers the frequencies between its edges; a row narrower than a bin
        // reads the bin under its centre.
        std::vector<size_t> firstBin (static_cast<size_t> (rows)), lastBin (static_cast<size_t> (rows));
        const auto ratio = result.highestHz / result.lowestHz;
        for (int row = 0; row < rows; ++row)
        {
            const auto top = result.lowestHz * std::pow (ratio, 1.0 - static_cast<double> (row) / rows);
            const auto bottom = result.lowestHz * std::pow (ratio, 1.0 - static_cast<double> (row + 1) / rows);
            const auto centre = std::sqrt (top * bottom);
            const auto toBin = [&] (double hz) { return std::min (bins - 1, static_cast<size_t> (std::lround (hz / binHz))); };
            firstBin[static_cast<size_t> (row)] = std::min (toBin (bottom), toBin (centre));
            lastBin[static_cast<size_t> (row)] = std::max (toBin (top), toBin (centre));
        }

        std::vector<std::complex<float>> data (size);
        std::vector<float> magnitude (bins);
        const auto scale = 2.0f / static_cast<float> (windowSum);

        for (int column = 0; column < columns; ++column)
        {
            const auto centre = static_cast<long long> ((column + 0.5) * numSamples / columns);
            const auto start = centre - static_cast<long long> (size / 2);

            for (size_t i = 0; i < size; ++i)
            {
                const auto at = start + static_cast<long long> (i);
                float mix = 0.0f;

                if (at >= 0 && at < numSamples)
                    for (int ch = 0; ch < channels; ++ch)
                        mix += audio.getSample (ch, static_cast<int> (at));

                data[i] = { mix / static_cast<float> (channels) * window[i], 0.0f };
            }

            fft (data);

            for (size_t bin = 0; bin < bins; ++bin)
                magnitude[bin] = std::abs (data[bin]) * scale;

            for (int row = 0; row < rows; ++row)
            {
                float peak = 0.0f;
                for (auto bin = firstBin[static_cast<size_t> (row)]; bin <= lastBin[static_cast<size_t> (row)]; ++bin)
                    peak = std::max (peak, magnitude[bin]);

                result.levels[static_cast<size_t> (column * rows + row)] =
                    peak > 0.0f ? std::max (floorDb, 20.0f * std::log10 (peak)) : floorDb;
            }
        }

        return result;
    }
}
