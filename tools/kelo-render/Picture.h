#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

namespace kelo::render
{
    // A picture of rendered audio: a title and caption, the waveform over time and a
    // spectrogram below it on a logarithmic frequency axis.
    juce::Image drawPicture (const juce::AudioBuffer<float>& audio, double sampleRate,
                             const juce::String& title, const juce::String& caption);

    bool writePng (const juce::Image& image, const juce::File& file, juce::String& error);
}
