#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace kelo::host
{
    // Loads the first plug-in of a VST3 bundle through the framework's VST3 hosting,
    // as a DAW does. Returns null and fills errorMessage when the bundle is not a
    // loadable VST3 module.
    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                         juce::String& errorMessage);

    // Makes a change, then runs the message loop until the plug-in has told the host to
    // re-read its values (as a program change from the host does, once the host's call
    // has returned), or until the time is up. True when the host heard of it.
    bool changeAndWaitForRefresh (juce::AudioPluginInstance& instance, const std::function<void()>& change,
                                  int timeoutMs = 5000);

    // The host-facing parameter with the given ID, or null.
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& id);
}
