// KELO (VST3) and mda JX10 (LV2) loaded through the framework's plug-in hosting in
// one process, rendering the same phrases: eight keys held, and sixteen short notes a
// second with eight voices sounding. Prints CPU seconds per audio second and the
// ratio KELO / JX10 for each phrase. The phrases run in several rounds, the two synths
// taking turns, and each synth's fastest round counts: on a shared machine the other
// rounds only add the time others took. Under callgrind (--instr-atstart=no) only the
// process calls are instrumented, so the totals are instructions inside them.
//   kelo_side_by_side --kelo BUNDLE [--jx10 URI] [--only kelo|jx10] [--phrase held|short]
//                     [--seconds S] [--rounds N]
#include <juce_audio_processors/juce_audio_processors.h>

#include <valgrind/callgrind.h>

#include <cstdio>
#include <ctime>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int voices = 8;
    const int keys[] = { 36, 43, 48, 52, 55, 59, 62, 64 };

    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& id)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, id);
        if (types.isEmpty())
            return nullptr;

        juce::String error;
        auto instance = format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);
        if (instance == nullptr)
            std::fprintf (stderr, "%s: %s\n", id.toRawUTF8(), error.toRawUTF8());
        return instance;
    }

    void addPhraseEvents (bool shortNotes, int block, juce::MidiBuffer& midi)
    {
        if (! shortNotes)
        {
            if (block == 0)
                for (int key : keys)
                    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
            return;
        }

        constexpr int noteSpacing = 3000; // sixteen notes a second, each held for eight

        for (int i = 0; i < blockSize; ++i)
        {
            const int t = block * blockSize + i;
            if (t % noteSpacing != 0)
                continue;

            const int step = t / noteSpacing;
            if (step >= voices)
                midi.addEvent (juce::MidiMessage::noteOff (1, keys[(step - voices) % voices]), i);
            midi.addEvent (juce::MidiMessage::noteOn (1, keys[step % voices], (juce::uint8) 100), i);
        }
    }

    // CPU seconds spent in the process calls per second of audio.
    double run (juce::AudioPluginInstance& plugin, bool shortNotes, double seconds)
    {
        plugin.setNonRealtime (true);
        plugin.prepareToPlay (sampleRate, blockSize);
        juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), blockSize);
        const int blocks = (int) (seconds * sampleRate / blockSize);
        double cpu = 0.0;

        for (int block = 0; block < blocks; ++block)
        {
            juce::MidiBuffer midi;
            addPhraseEvents (shortNotes, block, midi);
            buffer.clear();

            const double start = threadSeconds();
            CALLGRIND_START_INSTRUMENTATION;
            plugin.processBlock (buffer, midi);
            CALLGRIND_STOP_INSTRUMENTATION;
            cpu += threadSeconds() - start;
        }

        plugin.releaseResources();
        return cpu / (blocks * blockSize / sampleRate);
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);
    auto option = [&args] (const char* name, const char* fallback)
    {
        const int i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String (fallback);
    };

    const auto keloBundle = option ("--kelo", "");
    const auto jx10 = option ("--jx10", "http://drobilla.net/plugins/mda/JX10");
    const auto only = option ("--only", "");
    const auto phrase = option ("--phrase", "");
    const double seconds = option ("--seconds", "4").getDoubleValue();
    const int rounds = juce::jmax (1, option ("--rounds", "9").getIntValue());

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    std::unique_ptr<juce::AudioPluginInstance> kelo, jx;

    if (only != "jx10" && (kelo = load (vst3, keloBundle)) == nullptr)
    {
        std::fprintf (stderr, "could not load KELO from '%s'\n", keloBundle.toRawUTF8());
        return 1;
    }

    if (only != "kelo" && (jx = load (lv2, jx10)) == nullptr)
    {
        std::fprintf (stderr, "could not load %s (Debian package mda-lv2)\n", jx10.toRawUTF8());
        return 1;
    }

    std::printf ("%-6s %-6s %14s\n", "synth", "phrase", "cpu s/audio s");

    for (const bool shortNotes : { false, true })
    {
        if (phrase.isNotEmpty() && phrase != (shortNotes ? "short" : "held"))
            continue;

        const char* name = shortNotes ? "short" : "held";
        double k = -1.0, j = -1.0; // each synth's fastest round

        for (int round = 0; round < rounds; ++round)
        {
            // Alternate which synth goes first, so neither always runs on a cold cache.
            for (int turn = 0; turn < 2; ++turn)
            {
                const bool keloTurn = (turn == 0) == (round % 2 == 0);
                auto* plugin = keloTurn ? kelo.get() : jx.get();
                if (plugin == nullptr)
                    continue;

                const double cpu = run (*plugin, shortNotes, seconds);
                double& best = keloTurn ? k : j;
                best = best < 0.0 ? cpu : juce::jmin (best, cpu);
            }
        }

        if (kelo != nullptr)
            std::printf ("%-6s %-6s %14.6f\n", "kelo", name, k);
        if (jx != nullptr)
            std::printf ("%-6s %-6s %14.6f\n", "jx10", name, j);
        if (kelo != nullptr && jx != nullptr)
            std::printf ("ratio KELO / JX10, %s: %.3f\n", name, k / j);
    }

    std::printf ("voice-samples per phrase %lld\n",
                 (long long) ((int) (seconds * sampleRate / blockSize)) * blockSize * voices);
    return 0;
}
