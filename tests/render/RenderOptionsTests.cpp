// kelo-render's command line, read without running anything.
#include "NumberText.h"
#include "Options.h"

#include <gtest/gtest.h>

using kelo::render::Action;
using kelo::render::parseArguments;

namespace
{
    // Relative paths on the command line resolve against this directory.
    const juce::File workingDirectory ("/home/user/songs");
    // Stands in for the result of findDefaultPlugin whenever --plugin is absent.
    const juce::File defaultPlugin ("/home/user/.vst3/TIV KELO.vst3");

    kelo::render::ParsedArguments parse (std::initializer_list<const char*> words)
    {
        juce::StringArray args;
        for (auto* w : words)
            args.add (w);
        // Passes the words exactly as given, with no program name before them.
        return parseArguments (args, workingDirectory, defaultPlugin);
    }
}

TEST (RenderOptions, DemoAloneTakesTheDefaults)
{
    // A source of notes is the only thing needed to render; every other option falls back to its
    // default.
    const auto parsed = parse ({ "--demo" });
    ASSERT_EQ (parsed.action, Action::render) << parsed.error;
    const auto& o = parsed.options;
    EXPECT_TRUE (o.demo);
    EXPECT_EQ (o.midiFile, juce::File());
    EXPECT_EQ (o.plugin, defaultPlugin);
    EXPECT_DOUBLE_EQ (o.sampleRate, 48000.0);
    EXPECT_EQ (o.blockSize, 512);
    EXPECT_FALSE (o.program.has_value());
    EXPECT_TRUE (o.settings.empty());
    EXPECT_EQ (o.outFile, juce::File());
    EXPECT_EQ (o.pngFile, juce::File());
    EXPECT_FALSE (o.floatOutput);
}

TEST (RenderOptions, EveryOptionInBothSpellings)
{
    // Each option is given once as two words and once as one word with '='. --set may repeat; it
    // keeps its pairs in the order given and trims spaces around the ID and the value.
    const auto parsed = parse ({ "--midi", "tune.mid", "--rate=44100", "--block", "256", "--out", "wav/tune.wav",
                                 "--float", "--png=/tmp/tune.png", "--plugin", "/opt/Other.vst3", "--program", "Acid",
                                 "--set", "cutoff=1200", "--set=volume=-12", "--set", " shape = Pulse " });
    ASSERT_EQ (parsed.action, Action::render) << parsed.error;
    const auto& o = parsed.options;
    EXPECT_FALSE (o.demo);
    EXPECT_EQ (o.midiFile, juce::File ("/home/user/songs/tune.mid"));
    EXPECT_DOUBLE_EQ (o.sampleRate, 44100.0);
    EXPECT_EQ (o.blockSize, 256);
    EXPECT_EQ (o.outFile, juce::File ("/home/user/songs/wav/tune.wav"));
    EXPECT_TRUE (o.floatOutput);
    EXPECT_EQ (o.pngFile, juce::File ("/tmp/tune.png"));
    EXPECT_EQ (o.plugin, juce::File ("/opt/Other.vst3"));
    ASSERT_TRUE (o.program.has_value());
    EXPECT_EQ (*o.program, "Acid");

    ASSERT_EQ (o.settings.size(), 3u);
    const std::pair<const char*, const char*> expected[] = { { "cutoff", "1200" },
                                                             { "volume", "-12" },
                                                             { "shape", "Pulse" } };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (o.settings[i].id, expected[i].first);
        EXPECT_EQ (o.settings[i].value, expected[i].second);
    }
}

TEST (RenderOptions, ListNeedsNoInputAndKeepsTheSound)
{
    // Listing needs neither --demo nor --midi, but still keeps --program and --set.
    const auto parsed = parse ({ "--list", "--program", "3", "--set", "sub=0.5" });
    ASSERT_EQ (parsed.action, Action::list) << parsed.error;
    EXPECT_EQ (*parsed.options.program, "3");
    ASSERT_EQ (parsed.options.settings.size(), 1u);
    EXPECT_EQ (parsed.options.settings[0].id, "sub");
}

TEST (RenderOptions, HelpWinsOverEverythingElse)
{
    EXPECT_EQ (parse ({ "-h" }).action, Action::help);
    // Help wins even over an unknown option and over --version. Version wins over an unknown
    // option, but not over help.
    EXPECT_EQ (parse ({ "--demo", "--bogus", "--help" }).action, Action::help);
    EXPECT_EQ (parse ({ "--version", "--help" }).action, Action::help);
    EXPECT_EQ (parse ({ "--demo", "--bogus", "--version" }).action, Action::version);
}

TEST (RenderOptions, MistakesAreNamed)
{
    struct Case
    {
        std::vector<const char*> args;
        const char* message;
    };
    // Each message only has to appear somewhere in the error text. The cases show that --rate 100
    // is refused though it is a number, that --block must be a whole positive number, that both
    // sides of ID=VALUE must be non-empty, and that a blank --program is rejected.
    const Case cases[] = {
        { {}, "nothing to play" },
        { { "--demo", "--midi", "a.mid" }, "not both" },
        { { "--demo", "--rate" }, "--rate needs a value" },
        { { "--demo", "--rate", "fast" }, "--rate: 'fast'" },
        { { "--demo", "--rate", "100" }, "--rate: '100'" },
        { { "--demo", "--block", "0" }, "--block: '0'" },
        { { "--demo", "--block", "12.5" }, "--block: '12.5'" },
        { { "--demo", "--set", "cutoff" }, "ID=VALUE, got 'cutoff'" },
        { { "--demo", "--set", "=5" }, "ID=VALUE, got '=5'" },
        { { "--demo", "--set", "cutoff=" }, "ID=VALUE, got 'cutoff='" },
        { { "--demo", "--program", " " }, "--program needs" },
        { { "--demo", "--frobnicate" }, "unknown option '--frobnicate'" },
        { { "--demo", "stray" }, "unexpected argument 'stray'" },
        { { "--demo=yes" }, "--demo takes no value" },
        { { "--demo", "--out", "x.wav", "--png", "x.wav" }, "same file" },
        { { "--demo", "--float" }, "--float needs --out" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray args;
        for (auto* w : c.args)
            args.add (w);

        const auto parsed = parseArguments (args, workingDirectory, defaultPlugin);
        EXPECT_EQ (parsed.action, Action::error) << args.joinIntoString (" ");
        EXPECT_TRUE (parsed.error.contains (c.message)) << args.joinIntoString (" ") << " -> " << parsed.error;
    }
}

TEST (RenderOptions, NumbersMustBeWholeAndFinite)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };
    // Spaces around the number are allowed, and so are exponents and a leading dot. Rejected:
    // empty text, trailing characters, inner spaces, inf and nan, hexadecimal, and values that
    // overflow a double, as 1e999 does.
    const Case cases[] = {
        { "1200", 1200.0 },      { " -12.5 ", -12.5 },    { "2e3", 2000.0 },         { ".25", 0.25 },
        { "", std::nullopt },    { "abc", std::nullopt }, { "12abc", std::nullopt }, { "1 200", std::nullopt },
        { "inf", std::nullopt }, { "nan", std::nullopt }, { "0x10", std::nullopt },  { "1e999", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (kelo::render::parseNumber (c.text), c.value) << '"' << c.text << '"';

    // The bounds are inclusive, and a fraction is refused rather than rounded.
    EXPECT_EQ (kelo::render::parseInteger ("4", 0, 4), 4);
    EXPECT_EQ (kelo::render::parseInteger ("5", 0, 4), std::nullopt);
    EXPECT_EQ (kelo::render::parseInteger ("2.5", 0, 4), std::nullopt);
}

// Without --plugin: the bundle kelo-render sits in (the portable download), else where
// hosts look, in their order.
TEST (RenderOptions, DefaultPluginIsTheOwnBundleOrTheFirstInstalled)
{
    // Only the temporary path is used, as the root of a scratch tree. Folders are created under it
    // as the test goes on.
    const juce::TemporaryFile scratch;
    const auto root = scratch.getFile();
    const auto home = root.getChildFile ("home/.vst3"), usr = root.getChildFile ("usr/lib/vst3"),
               local = root.getChildFile ("usr/local/lib/vst3");
    const juce::Array<juce::File> folders { home, usr, local };
    const auto outside = root.getChildFile ("usr/bin/kelo-render");

    // With no bundle installed anywhere, the first folder's candidate is returned even though it
    // does not exist.
    EXPECT_EQ (kelo::render::findDefaultPlugin (outside, folders), home.getChildFile ("TIV KELO.vst3"));

    ASSERT_TRUE (local.getChildFile ("TIV KELO.vst3").createDirectory());
    // Once a bundle exists, it is chosen; an earlier folder's bundle then takes precedence over a
    // later one.
    EXPECT_EQ (kelo::render::findDefaultPlugin (outside, folders), local.getChildFile ("TIV KELO.vst3"));
    ASSERT_TRUE (usr.getChildFile ("TIV KELO.vst3").createDirectory());
    EXPECT_EQ (kelo::render::findDefaultPlugin (outside, folders), usr.getChildFile ("TIV KELO.vst3"));

    const auto unpacked = root.getChildFile ("downloads/TIV KELO.vst3");
    // An executable inside a bundle's Contents/<architecture> folder picks that bundle, even
    // though the bundle was never created.
    EXPECT_EQ (kelo::render::findDefaultPlugin (unpacked.getChildFile ("Contents/x86_64-linux/kelo-render"), folders),
               unpacked);
    // An enclosing bundle with another name does not count, so the search falls back to the
    // installed folders.
    EXPECT_EQ (kelo::render::findDefaultPlugin (root.getChildFile ("a.vst3/bin/x/kelo-render"), folders),
               usr.getChildFile ("TIV KELO.vst3"));

    EXPECT_TRUE (root.deleteRecursively());
}
