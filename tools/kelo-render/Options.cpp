/*
 * Turns the argument list into an action and options. Help and version are looked for across the
 * whole line first; otherwise each word is read left to right and the first error returns at once
 * as Action::error with a message. After the loop, combination rules choose between listing and
 * rendering. Relative paths resolve against the working directory, and the default bundle is found
 * from the executable's location or a list of folders. The usage text is also kept here.
 */
#include "Options.h"

#include "NumberText.h"

namespace kelo::render
{
    namespace
    {
        constexpr double minRate = 8000.0;
        constexpr double maxRate = 384000.0;
        constexpr int maxBlock = 65536;
        // The bundle name looked for in each search folder.
        constexpr auto bundleName = "TIV KELO.vst3";

        // These two lists decide whether a word consumes a value and which names refuse an
        // attached "=value".
        const juce::StringArray optionsWithValue { "--midi",  "--program", "--set", "--rate",
                                                   "--block", "--out",     "--png", "--plugin" };
        const juce::StringArray flags { "--demo", "--float", "--list", "--help", "-h", "--version" };

        ParsedArguments failure (const juce::String& message)
        {
            ParsedArguments result;
            result.action = Action::error;
            result.error = message;
            return result;
        }
    }

    ParsedArguments parseArguments (const juce::StringArray& args, const juce::File& workingDirectory,
                                    const juce::File& defaultPlugin)
    {
        // Help wins over everything else, even over mistakes elsewhere on the line.
        if (args.contains ("--help") || args.contains ("-h"))
        {
            ParsedArguments result;
            result.action = Action::help;
            return result;
        }

        if (args.contains ("--version"))
        {
            ParsedArguments result;
            result.action = Action::version;
            return result;
        }

        ParsedArguments result;
        auto& options = result.options;
        options.plugin = defaultPlugin;
        bool list = false;

        // Each path is taken relative to the working directory; an absolute path stays as it is.
        auto fileFrom = [&workingDirectory] (const juce::String& path) { return workingDirectory.getChildFile (path); };

        for (int i = 0; i < args.size(); ++i)
        {
            auto name = args[i];
            juce::String value;
            bool hasValue = false;

            // --name=value is accepted as well as --name value.
            if (name.startsWith ("--") && name.containsChar ('='))
            {
                // Only the first '=' splits, so "--set=cutoff=1200" gives name --set and value
                // cutoff=1200, which the --set branch splits again.
                value = name.fromFirstOccurrenceOf ("=", false, false);
                name = name.upToFirstOccurrenceOf ("=", false, false);
                hasValue = true;

                // A flag written with "=" is an error rather than silently dropping the value.
                if (flags.contains (name))
                    return failure (name + " takes no value");
            }

            if (optionsWithValue.contains (name) && ! hasValue)
            {
                // The next word is the value even when it starts with a dash (--set volume=-12).
                if (i + 1 >= args.size())
                    return failure (name + " needs a value");

                // The value word is consumed, so the loop does not read it again as an option.
                value = args[++i];
            }

            if (name == "--demo")
                options.demo = true;
            else if (name == "--float")
                options.floatOutput = true;
            else if (name == "--list")
                list = true;
            else if (name == "--midi")
                options.midiFile = fileFrom (value);
            else if (name == "--out")
                options.outFile = fileFrom (value);
            else if (name == "--png")
                options.pngFile = fileFrom (value);
            else if (name == "--plugin")
                options.plugin = fileFrom (value);
            else if (name == "--program")
            {
                // A program given as blanks is refused; the stored text is trimmed.
                if (value.trim().isEmpty())
                    return failure ("--program needs a program number or name");

                options.program = value.trim();
            }
            else if (name == "--set")
            {
                const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto setting = value.fromFirstOccurrenceOf ("=", false, false).trim();

                // "cutoff", "=5" and "cutoff=" all fail; repeated IDs are kept in order.
                if (! value.containsChar ('=') || id.isEmpty() || setting.isEmpty())
                    return failure ("--set expects ID=VALUE, got '" + value + "'");

                options.settings.push_back ({ id, setting });
            }
            else if (name == "--rate")
            {
                const auto rate = parseNumber (value);

                // parseNumber refuses text such as "48k", and the rate must lie within 8000 to
                // 384000 Hz.
                if (! rate.has_value() || *rate < minRate || *rate > maxRate)
                    return failure ("--rate: '" + value + "' is not a sample rate from " + juce::String (minRate, 0)
                                    + " to " + juce::String (maxRate, 0) + " Hz");

                options.sampleRate = *rate;
            }
            else if (name == "--block")
            {
                // Block sizes must be whole numbers from 1 to 65536, so "512.5" or "0" fail.
                const auto block = parseInteger (value, 1, maxBlock);

                if (! block.has_value())
                    return failure ("--block: '" + value + "' is not a block size from 1 to "
                                    + juce::String (maxBlock));

                options.blockSize = *block;
            }
            else if (name.startsWith ("-"))
            {
                // Any other word starting with a dash, including a lone "-", is unknown.
                return failure ("unknown option '" + name + "'");
            }
            else
            {
                // Positional arguments are not accepted; every input is named by an option.
                return failure ("unexpected argument '" + name + "'");
            }
        }

        // A listing returns before the input checks, so --list needs neither --midi nor --demo.
        if (list)
        {
            result.action = Action::list;
            return result;
        }

        // A default-constructed File means --midi was never given.
        const bool midi = options.midiFile != juce::File();

        if (midi && options.demo)
            return failure ("give either --midi FILE or --demo, not both");

        if (! midi && ! options.demo)
            return failure ("nothing to play: give --midi FILE or --demo");

        // Two empty files compare equal, hence the check that --out was given before comparing it
        // with --png.
        if (options.outFile != juce::File() && options.outFile == options.pngFile)
            return failure ("--out and --png name the same file: " + options.outFile.getFullPathName());

        // --float changes only the WAV format, so it needs a WAV destination.
        if (options.floatOutput && options.outFile == juce::File())
            return failure ("--float needs --out FILE");

        result.action = Action::render;
        return result;
    }

    juce::String usageText()
    {
        return R"(Usage: kelo-render (--midi FILE | --demo) [options]
  or:  kelo-render --list [--program N|NAME] [--set ID=VALUE ...] [--plugin PATH]

Loads a VST3 instrument as a DAW does and renders MIDI through it offline.

Input:
  --midi FILE          a Standard MIDI File (all tracks, tempo changes honoured)
  --demo               the built-in phrase: a bass line, a held chord and a glide;
                       its glide section turns glide up to 50 % unless --set glide=... is given

Sound:
  --program N|NAME     select a program by number (from 0) or by name
  --set ID=VALUE       set a parameter in its plain unit, e.g. cutoff=1200 (Hz),
                       attack=0.25 (seconds), sub=0.5 (fraction), volume=-12 (dB),
                       shape=Pulse (choice name); repeatable, applied after --program
  --plugin PATH        the VST3 bundle (default: the bundle kelo-render sits in, else
                       TIV KELO.vst3 from ~/.vst3, /usr/lib/vst3 or /usr/local/lib/vst3)

Engine:
  --rate HZ            sample rate (default 48000)
  --block N            block size in samples (default 512)

Output:
  --out FILE           WAV file, 24-bit PCM
  --float              write the WAV as 32-bit float instead
  --png FILE           picture of the audio: waveform and spectrogram
  --list               print the plug-in, its buses, parameters and programs, then stop
  --version            print kelo-render's version, then stop

After the last event the tail is rendered until the output falls below -90 dBFS or the
plug-in's reported tail runs out. A one-line summary goes to standard output.
Exit status: 0 on success, 2 for a malformed command line, 1 for any other failure
(a bundle that does not load, an unreadable MIDI file, an unknown parameter or program,
a value that does not parse); no output file is left behind on failure.
)";
    }

    juce::File findDefaultPlugin (const juce::File& executable, const juce::Array<juce::File>& folders)
    {
        // A kelo-render at "TIV KELO.vst3/Contents/x86_64-linux/kelo-render" has the bundle three
        // levels up, with Contents two levels up.
        const auto bundle = executable.getParentDirectory().getParentDirectory().getParentDirectory();
        if (bundle.hasFileExtension ("vst3")
            && executable.getParentDirectory().getParentDirectory().getFileName() == "Contents")
            return bundle;

        // The first folder holding the bundle as a directory wins.
        for (const auto& folder : folders)
            if (folder.getChildFile (bundleName).isDirectory())
                return folder.getChildFile (bundleName);

        // When no folder holds it, the path in the first folder is returned anyway, so loading
        // later reports that path as missing; with no folders the result is an empty File.
        return folders.isEmpty() ? juce::File() : folders.getFirst().getChildFile (bundleName);
    }
}
