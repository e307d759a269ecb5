/*
 * Loads the first plug-in of a VST3 bundle, makes a caller's change and then pumps the message
 * loop until the plug-in reports a program change, and finds a hosted parameter by its ID. The
 * three functions share no state. changeAndWaitForRefresh drives the message loop itself, so it
 * belongs on the message thread.
 */
#include "HostSupport.h"

namespace kelo::host
{
    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                         juce::String& errorMessage)
    {
        if (! bundle.exists())
        {
            errorMessage = "no such file: " + bundle.getFullPathName();
            return nullptr;
        }

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        // Fills types with every plug-in the module exposes; an empty result means the file is not
        // a VST3 module the format can open.
        format.findAllTypesForFile (types, bundle.getFullPathName());

        if (types.isEmpty())
        {
            errorMessage = "not a loadable VST3 module: " + bundle.getFullPathName();
            return nullptr;
        }

        juce::String error;
        // Only the first description is instantiated, even when the module offers several.
        auto instance = format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);

        // The format's own reason is appended; the null instance is still returned as the failure
        // signal.
        if (instance == nullptr)
            errorMessage = "could not load " + bundle.getFullPathName() + ": " + error;

        return instance;
    }

    bool changeAndWaitForRefresh (juce::AudioPluginInstance& instance, const std::function<void()>& change,
                                  int timeoutMs)
    {
        // The framework's hosting takes a value refresh on the message thread and then
        // reports a program change to the processor's listeners.
        struct Listener final : juce::AudioProcessorListener
        {
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
            {
                // The OR keeps the flag set once it is seen, so a later change report without a
                // program change cannot clear it.
                refreshed = refreshed || details.programChanged;
            }

            bool refreshed = false;
        };

        Listener listener;
        instance.addListener (&listener);
        change();

        // With timeoutMs 0 the deadline is now, so the loop never runs and the result is only true
        // if change() itself triggered the report.
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

        // Each pass dispatches messages for at most 5 ms, so a refresh is noticed within about
        // that long.
        while (! listener.refreshed && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        // The listener is a local, so it must be detached before returning or the instance would
        // keep a dangling pointer.
        instance.removeListener (&listener);
        return listener.refreshed;
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& id)
    {
        // The VST3 wrapper publishes each parameter under a number derived from its ID.
        const auto vstId = juce::String (juce::VST3ClientExtensions::convertJuceParameterId (id, true));

        // Both the converted number and the plain ID are accepted; parameters that are not hosted
        // parameters are skipped and the first match wins.
        for (auto* p : instance.getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (withId->getParameterID() == vstId || withId->getParameterID() == id)
                    return p;

        return nullptr;
    }
}
