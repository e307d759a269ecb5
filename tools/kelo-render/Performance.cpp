/*
 * Takes a performance's length from its last MIDI event or its last automation move, whichever is
 * later and never below 0. It drops all moves of one parameter while keeping the others in their
 * order.
 */
#include "Performance.h"

#include <algorithm>

namespace kelo::render
{
    double Performance::lengthSeconds() const
    {
        // With no MIDI events, MIDI counts as ending at 0.
        auto end = midi.getNumEvents() > 0 ? midi.getEndTime() : 0.0;

        for (const auto& move : automation)
            end = std::max (end, move.seconds);

        return std::max (0.0, end);
    }

    void Performance::removeAutomationOf (const juce::String& id)
    {
        automation.erase (std::remove_if (automation.begin(), automation.end(),
                                          [&id] (const Automation& move) { return move.id == id; }),
                          automation.end());
    }
}
