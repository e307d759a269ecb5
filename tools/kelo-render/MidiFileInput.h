#pragma once

#include "Performance.h"

namespace kelo::render
{
    // Reads a Standard MIDI File (format 0 or 1, any number of tracks) into one
    // performance with timestamps in seconds, following the file's tempo map.
    // Returns false with a message naming the file when it cannot be used.
    bool readMidiFile (const juce::File& file, Performance& performance, juce::String& error);
}
