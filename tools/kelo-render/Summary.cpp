/*
 * Measures rendered audio and formats the figures. StatsMeter accumulates peak, sum of squares and
 * sample counts across the blocks given to add, getStats turns them into seconds, peak and RMS,
 * and summaryLine prints those with levels in dBFS. zeroNonFinite works on a buffer and leaves the
 * meter alone.
 */
#include "Summary.h"

#include <algorithm>
#include <cmath>

namespace kelo::render
{
    namespace
    {
        juce::String dbfs (double linear)
        {
            // Silence, and an RMS taken over no finite samples, print as -inf rather than taking
            // the logarithm of zero.
            if (linear <= 0.0)
                return "-inf dBFS";

            return juce::String (20.0 * std::log10 (linear), 2) + " dBFS";
        }
    }

    juce::int64 StatsMeter::add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
    {
        // Returning the difference tells the caller which block brought non-finite samples in.
        const auto nonFiniteBefore = nonFinite;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* samples = audio.getReadPointer (ch, startSample);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = samples[i];

                if (! std::isfinite (x))
                {
                    ++nonFinite;
                    continue;
                }

                // Non-finite samples were counted and skipped above, so peak and RMS stay finite.
                peak = std::max (peak, std::abs (x));
                sumOfSquares += static_cast<double> (x) * x;
                ++finite;
            }
        }

        // length counts samples per channel, not across channels, so seconds follows from it
        // directly: 48000 samples at 48 kHz read 1.00 s.
        length += numSamples;
        return nonFinite - nonFiniteBefore;
    }

    AudioStats StatsMeter::getStats (double sampleRate) const
    {
        AudioStats stats;
        stats.seconds = static_cast<double> (length) / sampleRate;
        stats.peak = peak;
        stats.rms = finite > 0 ? std::sqrt (sumOfSquares / static_cast<double> (finite)) : 0.0;
        stats.nonFinite = nonFinite;
        return stats;
    }

    juce::String summaryLine (const AudioStats& stats)
    {
        return juce::String (stats.seconds, 2) + " s, peak " + dbfs (stats.peak) + ", RMS " + dbfs (stats.rms) + ", "
               + juce::String (stats.nonFinite) + " non-finite samples";
    }

    void zeroNonFinite (juce::AudioBuffer<float>& audio)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            auto* samples = audio.getWritePointer (ch);

            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
    }
}
