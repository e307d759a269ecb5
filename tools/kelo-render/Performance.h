#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kelo::render
{
    // A parameter move at a moment of the performance, in the parameter's plain unit
    // (the same text --set takes).
    struct Automation
    {
        double seconds = 0.0;
        juce::String id;
        juce::String value;
    };

    // What is played: MIDI with timestamps in seconds, plus parameter moves.
    struct Performance
    {
        juce::MidiMessageSequence midi;
        std::vector<Automation> automation;

        // The moment the input ends: its last event, after which only the tail remains.
        double lengthSeconds() const;

        // Drops the moves of a parameter that the user has set explicitly.
        void removeAutomationOf (const juce::String& id);
    };
}
