/*
 * Recovers the text IDs of a VST3 plug-in's parameters from its saved state. componentState takes
 * the processor's own bytes out of the host's state. textParameterIds gathers every "id" found in
 * those bytes as a candidate, looks each one up among the hosted parameters and keeps the matches
 * under the hosted ID. displayId then uses that map to show a parameter by its text ID.
 */
#include "ParameterIds.h"

#include "HostSupport.h"

namespace kelo::render
{
    namespace
    {
        // Every "id" property of the tree, at any depth.
        void collectIds (const juce::ValueTree& tree, juce::StringArray& ids)
        {
            // Each ID is kept once; values that name no parameter are removed later, when the
            // candidates are looked up.
            if (tree.hasProperty ("id"))
                ids.addIfNotAlreadyThere (tree["id"].toString());

            for (const auto& child : tree)
                collectIds (child, ids);
        }

        void collectIds (const juce::XmlElement& xml, juce::StringArray& ids)
        {
            if (xml.hasAttribute ("id"))
                ids.addIfNotAlreadyThere (xml.getStringAttribute ("id"));

            for (auto* child : xml.getChildIterator())
                collectIds (*child, ids);
        }

        // The processor's own state inside the hosting's saved state.
        juce::MemoryBlock componentState (juce::AudioPluginInstance& instance)
        {
            juce::MemoryBlock hostState;
            instance.getStateInformation (hostState);

            juce::MemoryBlock component;

            // The host state is XML with an IComponent child whose text is base64. If any step
            // fails, the block stays empty; neither form can then be read from it, so
            // textParameterIds returns an empty map.
            if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(),
                                                                         static_cast<int> (hostState.getSize())))
                if (const auto* element = xml->getChildByName ("IComponent"))
                    component.fromBase64Encoding (element->getAllSubText());

            return component;
        }
    }

    std::map<juce::String, juce::String> textParameterIds (juce::AudioPluginInstance& instance)
    {
        const auto state = componentState (instance);
        juce::StringArray candidates;

        // Plug-ins store a binary value tree or an XML document; either names its parameters.
        // The XML form starts with a magic number, so it is tried first.
        if (const auto xml =
                juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize())))
            collectIds (*xml, candidates);
        else if (const auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize()); tree.isValid())
            collectIds (tree, candidates);

        std::map<juce::String, juce::String> ids;

        // Only candidates that findParameter resolves to a hosted parameter are kept. When two
        // candidates resolve to the same hosted ID, the later one wins.
        for (const auto& candidate : candidates)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (
                    kelo::host::findParameter (instance, candidate)))
                ids[hosted->getParameterID()] = candidate;

        return ids;
    }

    juce::String displayId (const std::map<juce::String, juce::String>& ids,
                            const juce::AudioProcessorParameter& parameter)
    {
        if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        {
            const auto hostedId = hosted->getParameterID();
            const auto found = ids.find (hostedId);
            return found != ids.end() ? found->second : hostedId;
        }

        // A parameter that is not hosted has no such ID and is shown by its index as text.
        return juce::String (parameter.getParameterIndex());
    }
}
