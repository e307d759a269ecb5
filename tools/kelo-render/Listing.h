#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelo::render
{
    // What the host sees, for --list: name, vendor, version, buses, every parameter
    // with its ID, name, range and current text, and the programs.
    juce::String describePlugin (juce::AudioPluginInstance& instance);
}
