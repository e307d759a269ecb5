#pragma once

#include "ParameterValue.h"
#include "PluginSession.h"

#include <functional>
#include <vector>

namespace kelo::render
{
    // A parameter move resolved to the hosted parameter, at a sample position.
    struct ScheduledValue
    {
        juce::int64 samplePosition = 0;
        ResolvedValue value;
    };

    struct RenderRequest
    {
        juce::MidiMessageSequence midi;       // timestamps in seconds
        std::vector<ScheduledValue> automation;
        double inputSeconds = 0.0;            // where the input ends and the tail begins
    };

    // Called after each block with the seconds rendered so far.
    using ProgressCallback = std::function<void (double renderedSeconds)>;

    // Output below this level counts as silence when the tail is cut.
    constexpr float silenceThreshold = 3.1622776e-5f; // -90 dBFS

    // The tail ends once the output has stayed below the threshold this long.
    constexpr double quietSecondsToStop = 0.1;

    // Renders the request block by block, MIDI events placed at their sample, each
    // parameter move handed to the block that contains it. After the input the tail
    // runs until the output falls below -90 dBFS or the plug-in's reported tail is
    // used up; the result ends at its last sample above -90 dBFS, never before the
    // input ends.
    juce::AudioBuffer<float> render (PluginSession& session,
                                     const RenderRequest& request,
                                     const ProgressCallback& progress);
}
