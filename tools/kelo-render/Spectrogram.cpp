/*
 * Computes a fixed-size grid of levels from audio of any length. Samples are mixed to mono and
 * pushed into a ring holding the last FFT length of samples; each time a frame's window is
 * complete, analyseNextFrame windows it, transforms it and stores one peak level per row in
 * frames, first calling dropEveryOtherFrame to halve the stored frames and double spacing when
 * capacity is reached. finish pads with silence until the last frame centred on the audio is
 * taken, then gives each column the stored frame nearest its centre.
 */
#include "Spectrogram.h"

#include <algorithm>
#include <cmath>

namespace kelo::render
{
    namespace
    {
        constexpr double lowestShownHz = 20.0;
        constexpr double highestShownHz = 20000.0;
        // Levels are clamped to this floor and silent rows read it; the grid starts filled with
        // it, so a column that gets no frame stays at the floor.
        constexpr float floorDb = -200.0f;

        // Room for this many analysis frames per column: after each thinning there
        // are between half as many and as many.
        constexpr size_t framesPerColumn = 2;

        // In-place radix-2 FFT; size is a power of two.
        void fft (std::vector<std::complex<float>>& data)
        {
            const auto n = data.size();

            // Bit-reversal permutation: j is i with its bits reversed, advanced by carrying from
            // the top bit down, and each pair is swapped once, when i < j. For n = 8, index 1
            // (001) swaps with 4 (100) and 3 (011) with 6 (110).
            for (size_t i = 1, j = 0; i < n; ++i)
            {
                auto bit = n >> 1;
                for (; (j & bit) != 0; bit >>= 1)
                    j ^= bit;
                j ^= bit;

                if (i < j)
                    std::swap (data[i], data[j]);
            }

            // Butterfly passes of doubling length, each joining two half-length transforms; the
            // twiddle factor w advances by multiplying by step instead of computing a cosine and
            // sine for every k.
            for (size_t length = 2; length <= n; length <<= 1)
            {
                const auto angle = -2.0 * juce::MathConstants<double>::pi / static_cast<double> (length);
                const std::complex<float> step (static_cast<float> (std::cos (angle)),
                                                static_cast<float> (std::sin (angle)));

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

        // The smallest power of two from 256 up that covers 85 ms: at 48000 Hz the target is 4080
        // samples and at 44100 Hz 3748.5, both giving 4096.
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
        // Row 0 is the highest frequency, so the position falls as hz rises: highestHz maps to 0,
        // lowestHz to 1, and on 20 Hz to 20 kHz the geometric middle, about 632 Hz, maps to 0.5.
        return 1.0 - std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
    }

    SpectrogramBuilder::SpectrogramBuilder (double sampleRate, int columns, int rows, juce::int64 lengthHint)
    {
        result.columns = std::max (0, columns);
        result.rows = std::max (0, rows);
        result.lowestHz = lowestShownHz;
        // Below a 40 kHz rate the top row ends at the Nyquist frequency instead.
        result.highestHz = std::min (highestShownHz, sampleRate * 0.5);
        result.levels.assign (static_cast<size_t> (result.columns * result.rows), floorDb);

        if (result.columns == 0 || result.rows == 0)
            return;

        size = fftSizeFor (sampleRate);
        // capacity is set only for a non-empty grid; left at 0, add and finish do nothing and the
        // grid stays at the floor.
        capacity = static_cast<size_t> (result.columns) * framesPerColumn;

        // Doubles spacing until the hinted length needs no more than capacity frames: 480000
        // samples with 800 columns (capacity 1600) needs 1875 frames at spacing 256 and 938 at
        // 512, so it stops at 512.
        while (static_cast<juce::uint64> ((lengthHint + spacing - 1) / spacing) > capacity)
            spacing *= 2;

        const auto bins = size / 2;
        const auto binHz = sampleRate / static_cast<double> (size);

        window.resize (size);
        double windowSum = 0.0;
        for (size_t i = 0; i < size; ++i)
        {
            window[i] = static_cast<float> (0.5
                                            - 0.5
                                                  * std::cos (2.0 * juce::MathConstants<double>::pi
                                                              * static_cast<double> (i) / static_cast<double> (size)));
            windowSum += window[i];
        }
        // A sine of amplitude A gives a bin magnitude of A times the window sum over 2, so scaling
        // by 2 over the sum makes a full-scale sine on a bin read 1, which is 0 dBFS.
        scale = 2.0f / static_cast<float> (windowSum);

        // Each row covers the frequencies between its edges; a row narrower than a bin
        // reads the bin under its centre.
        firstBin.resize (static_cast<size_t> (rows));
        lastBin.resize (static_cast<size_t> (rows));
        const auto ratio = result.highestHz / result.lowestHz;
        for (int row = 0; row < rows; ++row)
        {
            // The edges split the logarithm of the range evenly, top edge first so that row 0 is
            // the highest band; one row's bottom is the next row's top.
            const auto top = result.lowestHz * std::pow (ratio, 1.0 - static_cast<double> (row) / rows);
            const auto bottom = result.lowestHz * std::pow (ratio, 1.0 - static_cast<double> (row + 1) / rows);
            const auto centre = std::sqrt (top * bottom);
            const auto toBin = [&] (double hz)
            { return std::min (bins - 1, static_cast<size_t> (std::lround (hz / binHz))); };
            firstBin[static_cast<size_t> (row)] = std::min (toBin (bottom), toBin (centre));
            lastBin[static_cast<size_t> (row)] = std::max (toBin (top), toBin (centre));
        }

        // Before the audio starts there is silence.
        history.assign (size, 0.0f);
        data.resize (size);
        magnitude.resize (bins);
        frames.resize (capacity * static_cast<size_t> (rows));
    }

    void SpectrogramBuilder::add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
    {
        const auto channels = audio.getNumChannels();

        if (capacity == 0 || channels == 0)
            return;

        for (int i = startSample; i < startSample + numSamples; ++i)
        {
            float mix = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
                mix += audio.getSample (ch, i);

            ++length;
            push (mix / static_cast<float> (channels));
        }
    }

    void SpectrogramBuilder::push (float mix)
    {
        // size is a power of two, so the mask takes received modulo size and the ring keeps
        // exactly the last size samples.
        history[static_cast<size_t> (received) & (size - 1)] = mix;
        ++received;

        // A frame is taken once the second half of its window has arrived; only
        // frames centred on the audio are taken.
        const auto nextCentre = static_cast<juce::int64> (numFrames) * spacing;

        // Frames are centred at 0, spacing, 2·spacing and so on; the frame centred at c needs
        // samples up to c + size/2 - 1, all in once received reaches c + size/2. The second test
        // takes no frame whose centre lies past the audio.
        if (received - nextCentre == static_cast<juce::int64> (size / 2) && nextCentre < length)
            analyseNextFrame();
    }

    void SpectrogramBuilder::analyseNextFrame()
    {
        if (numFrames == capacity)
            dropEveryOtherFrame();

        const auto centre = static_cast<juce::int64> (numFrames) * spacing;
        const auto start = centre - static_cast<juce::int64> (size / 2);

        for (size_t i = 0; i < size; ++i)
        {
            // For early frames start is negative; cast to size_t and masked it still lands on the
            // right ring slot, and those slots still hold the zeros history started with.
            const auto at = static_cast<size_t> (start + static_cast<juce::int64> (i)) & (size - 1);
            data[i] = { history[at] * window[i], 0.0f };
        }

        fft (data);

        for (size_t bin = 0; bin < magnitude.size(); ++bin)
            magnitude[bin] = std::abs (data[bin]) * scale;

        auto* levels = frames.data() + numFrames * static_cast<size_t> (result.rows);

        for (size_t row = 0; row < static_cast<size_t> (result.rows); ++row)
        {
            float peak = 0.0f;
            for (auto bin = firstBin[row]; bin <= lastBin[row]; ++bin)
                peak = std::max (peak, magnitude[bin]);

            // A magnitude of 1 reads 0 dB; exactly zero, or anything under -200 dB, reads the
            // floor.
            levels[row] = peak > 0.0f ? std::max (floorDb, 20.0f * std::log10 (peak)) : floorDb;
        }

        ++numFrames;
    }

    void SpectrogramBuilder::dropEveryOtherFrame()
    {
        const auto rows = static_cast<size_t> (result.rows);

        // Frame f moves to f/2 for even f, so the kept frames sit on multiples of the doubled
        // spacing; frame 0 is already in place. With four frames, old 0 and 2 remain as 0 and 1.
        for (size_t frame = 2; frame < numFrames; frame += 2)
            std::copy_n (frames.begin() + static_cast<std::ptrdiff_t> (frame * rows), rows,
                         frames.begin() + static_cast<std::ptrdiff_t> (frame / 2 * rows));

        // Rounded up so that an odd count keeps its last even frame.
        numFrames = (numFrames + 1) / 2;
        spacing *= 2;
    }

    Spectrogram SpectrogramBuilder::finish()
    {
        // The frames whose windows reach past the end, with silence there.
        while (capacity > 0 && static_cast<juce::int64> (numFrames) * spacing < length)
            push (0.0f);

        for (int column = 0; column < result.columns && numFrames > 0; ++column)
        {
            // With length 1000, 4 columns and spacing 64, column 1's centre is 375 and its frame
            // is round(375/64) = 6, capped below at the last frame taken.
            const auto centre = static_cast<long long> ((column + 0.5) * static_cast<double> (length) / result.columns);
            const auto frame =
                std::min<juce::int64> (static_cast<juce::int64> (numFrames) - 1,
                                       std::llround (static_cast<double> (centre) / static_cast<double> (spacing)));
            std::copy_n (
                frames.begin()
                    + static_cast<std::ptrdiff_t> (static_cast<size_t> (frame) * static_cast<size_t> (result.rows)),
                result.rows, result.levels.begin() + static_cast<std::ptrdiff_t> (column * result.rows));
        }

        return result;
    }

    Spectrogram computeSpectrogram (const juce::AudioBuffer<float>& audio, double sampleRate, int columns, int rows)
    {
        // The hint is the whole buffer, so the builder starts at its final spacing and never drops
        // a frame.
        SpectrogramBuilder builder (sampleRate, columns, rows, audio.getNumSamples());
        builder.add (audio, 0, audio.getNumSamples());
        return builder.finish();
    }
}
