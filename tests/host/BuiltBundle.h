#pragma once

// The bundle this build made, loaded as a DAW loads it (KELO_VST3_BUNDLE is set by the
// tests' CMakeLists). A failure to load fails the calling test and returns null.
#include "HostSupport.h"

#include <gtest/gtest.h>

inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltBundle (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto instance = kelo::host::loadVst3 (juce::File (KELO_VST3_BUNDLE), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}
