#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kelo::render
{
    // A VST3 instrument loaded through the framework's VST3 hosting and prepared for
    // offline rendering at one rate and block size, on the calling (message) thread.
    class PluginSession
    {
    public:
        // Null, with a message naming the bundle, when it is not a loadable VST3 module.
        static std::unique_ptr<PluginSession> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& error);

        ~PluginSession();

        juce::AudioPluginInstance& instance() noexcept { return *plugin; }
        double getSampleRate() const noexcept { return sampleRate; }
        int getBlockSize() const noexcept { return blockSize; }
        int getNumChannels() const noexcept { return numChannels; }

        // Renders one block of up to getBlockSize() samples with the given MIDI.
        void process (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi);

        // Renders and discards numSamples of silence, handing over pending parameter
        // changes and letting the plug-in's smoothing settle.
        void processSilence (int numSamples);

        // Delivers the callbacks that the plug-in and the hosting queue on the message thread.
        void dispatchMessages();

    private:
        PluginSession (std::unique_ptr<juce::AudioPluginInstance>, double, int);

        std::unique_ptr<juce::AudioPluginInstance> plugin;
        double sampleRate;
        int blockSize;
        int numChannels;
    };
}
