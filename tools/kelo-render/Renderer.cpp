#include "Renderer.h"

#include <algorithm>
#include <cmath>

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

    bool render (PluginSession& session, const RenderRequest& request, AudioSink& sink,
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

        juce::AudioBuffer<float> block (std::max (channels, session.instance().getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;

        // The loop below stops once the quiet run after the input reaches quietNeeded,
        // so the cutter never holds more than that and one block.
        TailCutter cutter (sink, channels, inputEnd, static_cast<int> (quietNeeded) + blockSize);

        int nextEvent = 0;
        size_t nextMove = 0;
        juce::int64 position = 0;

        while (position < inputEnd || (position < tailEnd && cutter.getQuietRun() < quietNeeded))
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

            for (; nextMove < request.automation.size() && request.automation[nextMove].samplePosition < blockEnd;
                 ++nextMove)
            {
                const auto& move = request.automation[nextMove].value;
                move.parameter->setValueNotifyingHost (move.normalised);
            }

            block.setSize (block.getNumChannels(), length, false, false, true);
            block.clear();
            session.process (block, midi);

            // The output buses only, without the input channels the block may carry.
            const juce::AudioBuffer<float> output (block.getArrayOfWritePointers(), channels, length);

            if (! cutter.add (output, length))
                return false;

            position = blockEnd;

            if (progress)
                progress (static_cast<double> (position) / rate);
        }

        return true;
    }
}
