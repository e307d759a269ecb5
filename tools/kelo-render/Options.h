#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace kelo::render
{
    // One --set ID=VALUE, kept as text: whether VALUE is a number or a choice name
    // is known only once the plug-in is loaded.
    struct Setting
    {
        juce::String id;
        juce::String value;
    };

    struct Options
    {
        juce::File plugin;
        juce::File midiFile; // empty unless --midi
        bool demo = false;
        std::optional<juce::String> program; // index or name, resolved against the loaded plug-in
        std::vector<Setting> settings;
        double sampleRate = 48000.0;
        int blockSize = 512;
        juce::File outFile; // empty: no WAV
        juce::File pngFile; // empty: no picture
        bool floatOutput = false;
    };

    enum class Action
    {
        render,
        list,
        help,
        version,
        error
    };

    struct ParsedArguments
    {
        Action action = Action::error;
        Options options;
        juce::String error; // set when action is error
    };

    // Reads the command line (without the program name). Relative paths are taken
    // from workingDirectory; the plug-in is defaultPlugin unless --plugin is given.
    // Touches no file: whether the paths exist is the caller's business.
    ParsedArguments parseArguments (const juce::StringArray& args, const juce::File& workingDirectory,
                                    const juce::File& defaultPlugin);

    juce::String usageText();

    // The bundle to load when --plugin is not given: the one this program sits in (as in
    // the portable download, TIV KELO.vst3/Contents/x86_64-linux/kelo-render), else the first
    // of the folders that holds TIV KELO.vst3, else the first folder's, to be named when it
    // fails to load.
    juce::File findDefaultPlugin (const juce::File& executable, const juce::Array<juce::File>& folders);
}
