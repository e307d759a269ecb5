#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo::render
{
    namespace
    {
        // An unbounded or absurd report still has to end somewhere.
        constexpr double longestTailSeconds = 60.0;

        juce::int64 toSamples (double seconds, double sampleRate)
        {
            return static_cast<juce::int64> (std::llround (seconds * sampleRate));
        }
    }

    juce::AudioBuffer<float> render (PluginSession& session,
                                     const RenderRequest& request,
                                     const ProgressCallback& progress)
    {
        const auto rate = session.getSampleRate();
        const auto blockSize = session.getBlockSize();
        const auto channels = session.getNumChannels();

        auto tailSeconds = session.instance().getTailLengthSeconds();
        if (! std::isfinite (tailSeconds) || tailSeconds > longestTailSeconds)
            tailSeconds = longestTailSeconds;

        const auto inputEnd = toSamples (request.inputSeconds, rate);
        const auto tailEnd = inputEnd + toSamples (std::max (0.0, tailSeconds), rate);
        const auto quietNeeded = toSamples (quietSecondsToStop, rate);

        juce::AudioBuffer<float> output (channels, static_cast<int> (tailEnd + blockSize));
        juce::AudioBuffer<float> block (std::max (channels, session.instance().getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;

        int nextEvent = 0;
        size_t nextMove = 0;
        juce::int64 position = 0;
        juce::int64 lastLoud = -1;
        juce::int64 quietRun = 0;

        while (position < inputEnd || (position < tailEnd && quietRun < quietNeeded))
        {
            const auto length = static_cast<int> (std::min<juce::int64> (blockSize, tailEnd - position));
            const auto blockEnd = position + length;

            midi.clear();

            for (; nextEvent < request.midi.getNumEvents(); ++nextEvent)
            {
                const auto& message = request.midi.getEventPointer (nextEvent)->message;
                const auto at = toSamples (message.getTimeStamp(), rate);

                if (at >= blockEnd)
                    break;

                // Meta events (tempo, track names, end of track) are the file's, not the instrument's.
                if (! message.isMetaEvent())
                    midi.addEvent (message, static_cast<int> (std::max<juce::int64> (0, at - position)));
            }

            for (; nextMove < request.automation.size() && request.automation[nextMove].samplePosition < blockEnd; ++nextMove)
            {
                const auto& move = request.automation[nextMove].value;
                move.parameter->setValueNotifyingHost (move.normalised);
            }

            block.setSize (block.getNumChannels(), length, false, false, true);
            block.clear();
            session.process (block, midi);

            for (int i = 0; i < length; ++i)
            {
                float magnitude = 0.0f;

                for (int ch = 0; ch < channels; ++ch)
                {
                    const auto sample = block.getSample (ch, i);
                    output.setSample (ch, static_cast<int> (position) + i, sample);
                    // A non-finite sample is not silence.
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

            position = blockEnd;

            if (progress)
                progress (static_cast<double> (position) / rate);
        }

        const auto end = std::clamp (lastLoud + 1, std::min (inputEnd, position), position);
        output.setSize (channels, static_cast<int> (end), true, false, true);
        return output;
    }
}
