#include "Summary.h"

#include <cmath>

namespace kelo::render
{
    namespace
    {
        juce::String dbfs (double linear)
        {
            if (linear <= 0.0)
                return "-inf dBFS";

            return juce::String (20.0 * std::log10 (linear), 2) + " dBFS";
        }
    }

    AudioStats measure (const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        AudioStats stats;
        stats.seconds = audio.getNumSamples() / sampleRate;

        double sumOfSquares = 0.0;
        juce::int64 count = 0;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* samples = audio.getReadPointer (ch);

            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto x = samples[i];

                if (! std::isfinite (x))
                {
                    ++stats.nonFinite;
                    continue;
                }

                stats.peak = std::max (stats.peak, std::abs (x));
                sumOfSquares += static_cast<double> (x) * x;
                ++count;
            }
        }

        stats.rms = count > 0 ? std::sqrt (sumOfSquares / static_cast<double> (count)) : 0.0;
        return stats;
    }

    juce::String summaryLine (const AudioStats& stats)
    {
        return juce::String (stats.seconds, 2) + " s, peak " + dbfs (stats.peak) + ", RMS " + dbfs (stats.rms)
               + ", " + juce::String (stats.nonFinite) + " non-finite samples";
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
