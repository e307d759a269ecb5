#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace kelo::render
{
    // A hosted parameter and the normalised value that a plain-unit text stands for.
    struct ResolvedValue
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        float normalised = 0.0f;
    };

    // Turns ID and VALUE of --set into a hosted parameter and its normalised value.
    // A choice takes one of its names (any case) or its index; any other parameter a
    // number in its plain unit, converted by the plug-in itself. Returns nullopt with
    // a message naming the problem for an unknown ID, a value that does not parse, an
    // unknown choice or a number outside the parameter's range.
    std::optional<ResolvedValue> resolveValue (juce::AudioPluginInstance& instance, const juce::String& id,
                                               const juce::String& value, juce::String& error);

    // The text of each step of a discrete parameter, in order; empty for a continuous one.
    juce::StringArray choiceTexts (const juce::AudioProcessorParameter& parameter);

    // "20 Hz to 20.00 kHz", or the choices "Saw | Pulse | Triangle | Sine".
    juce::String rangeText (const juce::AudioProcessorParameter& parameter);
}
