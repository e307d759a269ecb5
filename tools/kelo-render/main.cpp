// kelo-render: renders MIDI through a VST3 instrument offline, loading it as a DAW does.
#include "Job.h"
#include "Options.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Where Linux hosts look for VST3 plug-ins, in the order they look.
    const auto defaultPlugin = kelo::render::findDefaultPlugin (
        juce::File::getSpecialLocation (juce::File::currentExecutableFile),
        { juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"),
          juce::File ("/usr/lib/vst3"), juce::File ("/usr/local/lib/vst3") });
    const auto parsed = kelo::render::parseArguments (args, juce::File::getCurrentWorkingDirectory(), defaultPlugin);

    switch (parsed.action)
    {
        case kelo::render::Action::help: std::cout << kelo::render::usageText(); return 0;
        case kelo::render::Action::version: std::cout << "kelo-render " KELO_VERSION "\n"; return 0;

        case kelo::render::Action::error:
            std::cerr << "kelo-render: " << parsed.error << "\nTry 'kelo-render --help'." << std::endl;
            return 2;

        case kelo::render::Action::render:
        case kelo::render::Action::list: break;
    }

    // Hosting needs the framework's message thread; this thread plays that role.
    juce::ScopedJuceInitialiser_GUI framework;
    return kelo::render::runJob (parsed.action, parsed.options);
}
