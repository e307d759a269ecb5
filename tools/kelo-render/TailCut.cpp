/*
 * Forwards a render to a sink while finding where it ends. add scans each block for the last
 * sample at or above the threshold and tracks the quiet run, then writes the part that is
 * certainly kept and holds the rest in held. Held samples are written ahead of the block once a
 * later loud sample shows they fall inside the result.
 */
#include "TailCut.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo::render
{
    TailCutter::TailCutter (AudioSink& destination, int numChannels, juce::int64 end, int roomToHold)
        : sink (destination),
          inputEnd (end),
          held (numChannels, roomToHold)
    {
    }

    bool TailCutter::add (const juce::AudioBuffer<float>& block, int numSamples)
    {
        const auto channels = held.getNumChannels();

        for (int i = 0; i < numSamples; ++i)
        {
            float magnitude = 0.0f;

            for (int ch = 0; ch < channels; ++ch)
            {
                const auto sample = block.getSample (ch, i);
                // A NaN or infinite sample on any channel makes the whole instant loud, so it is
                // kept and resets the quiet run.
                magnitude = std::isfinite (sample) ? std::max (magnitude, std::abs (sample))
                                                   : std::numeric_limits<float>::infinity();
            }

            if (magnitude >= silenceThreshold)
            {
                lastLoud = position + i;
                quietRun = 0;
            }
            else
            {
                ++quietRun;
            }
        }

        const auto blockStart = position;
        position += numSamples;

        // Everything before this is in the result, whatever follows.
        const auto keptEnd = std::max (inputEnd, lastLoud + 1);

        // A block lying wholly past the kept part is held entirely and nothing reaches the sink.
        if (keptEnd <= blockStart)
        {
            hold (block, 0, numSamples);
            return true;
        }

        // What is held lies between the input's end and a loud sample of this block.
        if (numHeld > 0 && ! sink.write (held, 0, numHeld))
            return false;

        numHeld = 0;
        const auto kept = static_cast<int> (std::min (keptEnd, position) - blockStart);

        if (! sink.write (block, 0, kept))
            return false;

        hold (block, kept, numSamples - kept);
        return true;
    }

    void TailCutter::hold (const juce::AudioBuffer<float>& block, int startSample, int numSamples)
    {
        // Room for more only if the caller ran on past the quiet run it stops at.
        jassert (numHeld + numSamples <= held.getNumSamples());

        if (numHeld + numSamples > held.getNumSamples())
            held.setSize (held.getNumChannels(), numHeld + numSamples, true, false, true);

        for (int ch = 0; ch < held.getNumChannels(); ++ch)
            held.copyFrom (ch, numHeld, block, ch, startSample, numSamples);

        numHeld += numSamples;
    }
}
