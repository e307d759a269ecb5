#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace kelo::render
{
    // The VST3 wrapper publishes each parameter under a number derived from its text
    // ID, and a host cannot turn the number back. The plug-in's saved state names the
    // text IDs, so they are read from there and matched by number. Maps the hosted
    // parameter's ID (the number, as text) to the text ID; parameters whose ID the
    // state does not name are left out.
    std::map<juce::String, juce::String> textParameterIds (juce::AudioPluginInstance& instance);

    // The text ID of the parameter when known, otherwise the hosted ID.
    juce::String displayId (const std::map<juce::String, juce::String>& ids,
                            const juce::AudioProcessorParameter& parameter);
}
