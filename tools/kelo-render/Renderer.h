#pragma once

#include "ParameterValue.h"
#include "PluginSession.h"
#include "TailCut.h"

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
        juce::MidiMessageSequence midi; // timestamps in seconds
        std::vector<ScheduledValue> automation;
        double inputSeconds = 0.0; // where the input ends and the tail begins
    };

    // Called after each block with the seconds rendered so far.
    using ProgressCallback = std::function<void (double renderedSeconds)>;

    // The tail ends once the output has stayed below the threshold this long.
    constexpr double quietSecondsToStop = 0.1;

    // Renders the request block by block, MIDI events placed at their sample, each
    // parameter move handed to the block that contains it, and hands the output to
    // the sink as it goes. After the input the tail runs until the output falls below
    // -90 dBFS or the plug-in's reported tail is used up; what the sink receives ends
    // at its last sample above -90 dBFS, never before the input ends. Returns false
    // when the sink refused a block.
    bool render (PluginSession& session, const RenderRequest& request, AudioSink& sink,
                 const ProgressCallback& progress);
}
