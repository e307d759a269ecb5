#pragma once

#include "PluginSession.h"

namespace kelo::render
{
    // The index of the program that wanted names: a number from 0, or a program name in
    // any case. -1 with a message listing the programs when there is none such.
    int findProgram (juce::AudioPluginInstance& instance, const juce::String& wanted, juce::String& error);

    // Selects the program through the host interface and checks, after a processed
    // block, that the plug-in reports it as current.
    bool selectProgram (PluginSession& session, int index, juce::String& error);
}
