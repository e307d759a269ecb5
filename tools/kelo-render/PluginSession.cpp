/*
 * Loads a VST3 instrument and drives it offline. load checks that the path is a *.vst3 folder,
 * loads it through the host support code and refuses a plug-in that takes no MIDI or gives no
 * audio. The constructor switches the plug-in to non-realtime and prepares it at the session's
 * rate and block size; the destructor releases its resources. process and processSilence run
 * blocks of at most blockSize samples.
 */
#include "PluginSession.h"

#include "HostSupport.h"

namespace kelo::render
{
    std::unique_ptr<PluginSession> PluginSession::load (const juce::File& bundle, double rate, int block,
                                                        juce::String& error)
    {
        // A missing path and a path of the wrong kind get different messages, both before any
        // loading is tried.
        if (! bundle.exists())
        {
            error = "no VST3 bundle at " + bundle.getFullPathName()
                    + " (scripts/install.sh installs it; --plugin PATH names another)";
            return nullptr;
        }

        if (! bundle.isDirectory() || ! bundle.hasFileExtension ("vst3"))
        {
            error = bundle.getFullPathName() + " is not a VST3 bundle (a folder named *.vst3)";
            return nullptr;
        }

        auto instance = kelo::host::loadVst3 (bundle, rate, block, error);

        if (instance == nullptr)
            return nullptr;

        // Only the loaded instance can tell whether it takes MIDI and has outputs.
        if (! instance->acceptsMidi() || instance->getTotalNumOutputChannels() == 0)
        {
            error = instance->getName() + " in " + bundle.getFullPathName()
                    + " is not an instrument: " + "it takes no MIDI or has no audio output";
            return nullptr;
        }

        return std::unique_ptr<PluginSession> (new PluginSession (std::move (instance), rate, block));
    }

    // numChannels reads plugin, so plugin must already be initialised when numChannels is.
    PluginSession::PluginSession (std::unique_ptr<juce::AudioPluginInstance> instance, double rate, int block)
        : plugin (std::move (instance)),
          sampleRate (rate),
          blockSize (block),
          numChannels (plugin->getTotalNumOutputChannels())
    {
        // Non-realtime is set before prepareToPlay, so the plug-in prepares for offline
        // processing.
        plugin->setNonRealtime (true);
        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);
    }

    PluginSession::~PluginSession()
    {
        plugin->releaseResources();
    }

    void PluginSession::process (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
    {
        // Callers must pass at most blockSize samples and at least the output channel count.
        jassert (block.getNumSamples() <= blockSize && block.getNumChannels() >= numChannels);
        plugin->processBlock (block, midi);
    }

    void PluginSession::processSilence (int numSamples)
    {
        // processBlock uses one buffer for both input and output, so the buffer covers whichever
        // channel count is larger.
        juce::AudioBuffer<float> block (std::max (numChannels, plugin->getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;

        // Example: 1200 samples with a block size of 512 run as 512, 512 and 176. Each block is
        // cleared, with no MIDI, so the plug-in gets silent input.
        for (int done = 0; done < numSamples; done += blockSize)
        {
            block.setSize (block.getNumChannels(), std::min (blockSize, numSamples - done), false, false, true);
            block.clear();
            midi.clear();
            process (block, midi);
        }
    }

    // Pumps the message loop for 10 ms.
    void PluginSession::dispatchMessages()
    {
        // Runs whatever is already queued; the plug-in posts nothing that needs longer.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}
