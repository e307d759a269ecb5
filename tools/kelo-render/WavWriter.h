#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelo::render
{
    // Writes the audio as a WAV file: 24-bit PCM, or 32-bit float when asFloat.
    bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, bool asFloat,
                   const juce::File& file, juce::String& error);
}
