/*
 * Builds the text that --list prints: the plug-in's description, its buses, MIDI abilities and
 * tail, a table of automatable parameters and the program list. Parameters are filtered first,
 * then one pass measures column widths and a second prints rows padded to them, so every row lines
 * up under the header.
 */
#include "Listing.h"

#include "ParameterIds.h"
#include "ParameterValue.h"

namespace kelo::render
{
    namespace
    {
        juce::String describeBuses (juce::AudioPluginInstance& instance, bool isInput)
        {
            juce::StringArray buses;

            for (int i = 0; i < instance.getBusCount (isInput); ++i)
            {
                const auto* bus = instance.getBus (isInput, i);
                const auto layout = bus->getCurrentLayout();
                // One entry per bus, e.g. a disabled mono input reads "Input" Mono (1 channel,
                // disabled); a direction with no buses gives "none".
                buses.add ("\"" + bus->getName() + "\" " + layout.getDescription() + " (" + juce::String (layout.size())
                           + (layout.size() == 1 ? " channel" : " channels") + (bus->isEnabled() ? "" : ", disabled")
                           + ")");
            }

            return buses.isEmpty() ? juce::String ("none") : buses.joinIntoString (", ");
        }

        juce::String column (const juce::String& text, int width)
        {
            // Padding never truncates, so the widths must be at least each cell's length, which
            // the measuring pass ensures; two spaces separate columns.
            return text.paddedRight (' ', width) + "  ";
        }
    }

    juce::String describePlugin (juce::AudioPluginInstance& instance)
    {
        const auto description = instance.getPluginDescription();
        juce::String out;

        out << description.name << " by " << description.manufacturerName << ", version " << description.version << " ("
            << description.pluginFormatName << (description.isInstrument ? " instrument" : " effect") << ")\n";
        out << "File: " << description.fileOrIdentifier << "\n";
        out << "Audio inputs:  " << describeBuses (instance, true) << "\n";
        out << "Audio outputs: " << describeBuses (instance, false) << "\n";
        out << "MIDI: " << (instance.acceptsMidi() ? "in" : "no input") << ", "
            << (instance.producesMidi() ? "out" : "no output") << "\n";
        out << "Tail: " << juce::String (instance.getTailLengthSeconds(), 2) << " s\n";

        const auto ids = textParameterIds (instance);

        // The VST3 wrapper adds a slot per MIDI channel and controller so that hosts can
        // pass controllers on; they are neither automatable nor part of the sound.
        juce::Array<juce::AudioProcessorParameter*> parameters;
        int hidden = 0;

        // Non-automatable parameters are only counted, so the header can say how many controller
        // slots were left out.
        for (auto* p : instance.getParameters())
        {
            if (p->isAutomatable())
                parameters.add (p);
            else
                ++hidden;
        }

        // The starting widths are the lengths of the headers "ID", "Name" and "Range", so the
        // header fits even with no parameters.
        int idWidth = 2, nameWidth = 4, rangeWidth = 5;

        for (auto* p : parameters)
        {
            idWidth = std::max (idWidth, displayId (ids, *p).length());
            // Names are read with the same 100-character limit here and when printing, so measured
            // and printed widths agree.
            nameWidth = std::max (nameWidth, p->getName (100).length());
            rangeWidth = std::max (rangeWidth, rangeText (*p).length());
        }

        out << "\nParameters (" << parameters.size() << " automatable";
        if (hidden > 0)
            out << "; " << hidden << " MIDI controller slots not shown";
        out << "):\n";
        out << "  " << column ("ID", idWidth) << column ("Name", nameWidth) << column ("Range", rangeWidth)
            << "Value\n";

        for (auto* p : parameters)
            out << "  " << column (displayId (ids, *p), idWidth) << column (p->getName (100), nameWidth)
                << column (rangeText (*p), rangeWidth) << p->getCurrentValueAsText() << "\n";

        out << "\nPrograms (" << instance.getNumPrograms() << "):\n";

        // The current program is marked with an asterisk and indices are right-aligned to two
        // places.
        for (int i = 0; i < instance.getNumPrograms(); ++i)
            out << (i == instance.getCurrentProgram() ? "* " : "  ") << juce::String (i).paddedLeft (' ', 2) << "  "
                << instance.getProgramName (i) << "\n";

        return out;
    }
}
