#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelo::render
{
    struct OutputRequest
    {
        juce::File wavFile;   // empty: none
        juce::File pngFile;   // empty: none
        bool floatWav = false;
        juce::String title;   // for the picture
        juce::String caption;
    };

    // Makes sure each requested file's folder exists and can be written to, so that
    // a bad destination stops the run before anything is rendered.
    bool checkDestinations (const OutputRequest& request, juce::String& error);

    // Writes every requested file under a temporary name in its own folder and
    // renames them only once all are complete; on failure none is left behind.
    bool writeOutputs (const juce::AudioBuffer<float>& audio, double sampleRate,
                       const OutputRequest& request, juce::String& error);
}
