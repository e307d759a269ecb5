#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kelo::render
{
    // A WAV file written block by block as the audio arrives: 24-bit PCM, or 32-bit
    // float when asFloat. Only a block's worth is in memory at a time.
    class WavWriter
    {
    public:
        // Null, with a message naming the file, when it cannot be written.
        static std::unique_ptr<WavWriter> open (const juce::File& file, double sampleRate, int numChannels,
                                                bool asFloat, juce::String& error);

        bool write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples, juce::String& error);

        // Completes the header and closes the file.
        bool close (juce::String& error);

    private:
        WavWriter (const juce::File&, juce::FileOutputStream*, std::unique_ptr<juce::AudioFormatWriter>);

        juce::File file;
        juce::FileOutputStream* stream; // owned by the writer
        std::unique_ptr<juce::AudioFormatWriter> writer;
    };
}
