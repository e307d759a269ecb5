#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kelo::host
{
    // Loads the first plug-in of a VST3 bundle through the framework's VST3 hosting,
    // as a DAW does. Returns null and fills errorMessage when the bundle is not a
    // loadable VST3 module.
    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle,
                                                         double sampleRate,
                                                         int blockSize,
                                                         juce::String& errorMessage);

    // The host-facing parameter with the given ID, or null.
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance,
                                                  const juce::String& id);
}
