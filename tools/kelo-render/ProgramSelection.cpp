#include "ProgramSelection.h"

#include "HostSupport.h"
#include "NumberText.h"

#include <limits>
#include <utility>
#include <vector>

namespace kelo::render
{
    namespace
    {
        juce::String programList (juce::AudioPluginInstance& instance)
        {
            juce::StringArray names;

            for (int i = 0; i < instance.getNumPrograms(); ++i)
                names.add (juce::String (i) + " \"" + instance.getProgramName (i) + "\"");

            return names.joinIntoString (", ");
        }

        // The hosted parameter through which programs are selected: the one whose steps
        // are the programs, named as the programs are.
        juce::AudioProcessorParameter* findProgramParameter (juce::AudioPluginInstance& instance)
        {
            const auto count = instance.getNumPrograms();

            for (auto* p : instance.getParameters())
            {
                if (! p->isDiscrete() || p->getNumSteps() != count)
                    continue;

                bool matches = true;

                for (int i = 0; i < count && matches; ++i)
                    matches = p->getText (static_cast<float> (i) / static_cast<float> (count - 1), 256)
                              == instance.getProgramName (i);

                if (matches)
                    return p;
            }

            return nullptr;
        }

        // The plug-in ignores a selection of the program it already reports as current,
        // and a fresh instance reports its first program without having applied it.
        // Passing through another program, then putting every other parameter back,
        // lets the selection apply on top of the settings the instance had.
        void leaveProgram (juce::AudioPluginInstance& instance, int index)
        {
            auto* programParameter = findProgramParameter (instance);
            std::vector<std::pair<juce::AudioProcessorParameter*, float>> settings;

            // Only automatable parameters are settings; the rest are the wrapper's MIDI
            // controller slots, which would send controller messages.
            for (auto* p : instance.getParameters())
                if (p != programParameter && p->isAutomatable())
                    settings.emplace_back (p, p->getValue());

            instance.setCurrentProgram ((index + 1) % instance.getNumPrograms());

            for (const auto& [parameter, value] : settings)
                parameter->setValueNotifyingHost (value);
        }
    }

    int findProgram (juce::AudioPluginInstance& instance, const juce::String& wanted, juce::String& error)
    {
        const auto count = instance.getNumPrograms();

        if (count == 0)
        {
            error = "--program " + wanted + ": " + instance.getName() + " has no programs";
            return -1;
        }

        if (const auto index = parseInteger (wanted, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
        {
            if (*index >= 0 && *index < count)
                return *index;

            error = "--program " + wanted + ": out of range, the programs are " + programList (instance);
            return -1;
        }

        for (int i = 0; i < count; ++i)
            if (instance.getProgramName (i).equalsIgnoreCase (wanted.trim()))
                return i;

        error = "--program " + wanted + ": no program of that name, the programs are " + programList (instance);
        return -1;
    }

    bool selectProgram (PluginSession& session, int index, juce::String& error)
    {
        auto& instance = session.instance();

        if (instance.getCurrentProgram() == index && instance.getNumPrograms() > 1)
            leaveProgram (instance, index);

        // What the host shows of the program arrives as a value refresh, after the call.
        kelo::host::changeAndWaitForRefresh (
            instance, [&] { instance.setCurrentProgram (index); }, 2000);
        session.processSilence (session.getBlockSize());
        session.dispatchMessages();

        if (instance.getCurrentProgram() != index)
        {
            error = "program " + juce::String (index) + " \"" + instance.getProgramName (index)
                    + "\" did not apply: the plug-in reports program " + juce::String (instance.getCurrentProgram());
            return false;
        }

        return true;
    }
}
