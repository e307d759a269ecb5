/*
 * Resolves a --program argument to a program index and applies it to a loaded plug-in. findProgram
 * reads the text first as an integer index, then as a case-insensitive name, and on failure fills
 * error with the list that programList builds. selectProgram sets that index through the host,
 * renders one silent block and dispatches queued messages before reading the current program back.
 */
#include "ProgramSelection.h"

#include "HostSupport.h"
#include "NumberText.h"

#include <limits>

namespace kelo::render
{
    namespace
    {
        // Each entry is the index followed by the quoted name, and the entries are joined with
        // commas.
        juce::String programList (juce::AudioPluginInstance& instance)
        {
            juce::StringArray names;

            for (int i = 0; i < instance.getNumPrograms(); ++i)
                names.add (juce::String (i) + " \"" + instance.getProgramName (i) + "\"");

            return names.joinIntoString (", ");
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

        // Text that parses as an integer is always taken as an index, even when negative or too
        // large, so a program whose name is a number is reached only through its index.
        if (const auto index = parseInteger (wanted, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
        {
            if (*index >= 0 && *index < count)
                return *index;

            error = "--program " + wanted + ": out of range, the programs are " + programList (instance);
            return -1;
        }

        // Only wanted is trimmed; the plug-in's names are compared as reported, and the first
        // match wins when names repeat.
        for (int i = 0; i < count; ++i)
            if (instance.getProgramName (i).equalsIgnoreCase (wanted.trim()))
                return i;

        error = "--program " + wanted + ": no program of that name, the programs are " + programList (instance);
        return -1;
    }

    bool selectProgram (PluginSession& session, int index, juce::String& error)
    {
        auto& instance = session.instance();

        // What the host shows of the program arrives as a value refresh, after the call.
        kelo::host::changeAndWaitForRefresh (
            instance, [&] { instance.setCurrentProgram (index); }, 2000);
        // One processed block lets the plug-in take over the change before the current program is
        // read back.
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
