// KELO (VST3) and mda JX10 (LV2) loaded through the framework's plug-in hosting in
// one process, rendering the same phrases (Phrases.h) in blocks of one size. Prints CPU seconds per audio second and the
// ratio KELO / JX10 for each phrase. The phrases run in several rounds, the two synths
// taking turns, and each synth's fastest round counts: on a shared machine the other
// rounds only add the time others took. Under callgrind (--instr-atstart=no) only the
// process calls are instrumented, so the totals are instructions inside them.
//   kelo_side_by_side --kelo BUNDLE [--jx10 URI] [--only kelo|jx10]
//                     [--phrase held|short|dense|idle] [--block N] [--seconds S] [--rounds N]
#include "Phrases.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <valgrind/callgrind.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
    constexpr double sampleRate = bench::sampleRate;

    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& id,
                                                     int blockSize)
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

    // CPU seconds spent in the process calls per second of audio measured. The thread's
    // CPU clock is a system call that itself counts about half a microsecond, as much as
    // a small synth's whole idle block of 32 samples: it is read once around all the
    // measured blocks, whose events are made before it starts, not around each block.
    double run (juce::AudioPluginInstance& plugin, bench::Phrase phrase, double seconds, int blockSize)
    {
        plugin.setNonRealtime (true);
        plugin.prepareToPlay (sampleRate, blockSize);
        juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), blockSize);
        const auto from = bench::settling (phrase);
        const auto end = from + static_cast<long long> (seconds * sampleRate) / blockSize * blockSize;
        std::vector<juce::MidiBuffer> measured;

        for (long long t = 0; t < end; t += blockSize)
        {
            juce::MidiBuffer midi;
            bench::addEvents (phrase, t, blockSize, midi);

            if (t >= from)
            {
                measured.push_back (std::move (midi));
                continue;
            }

            buffer.clear();
            plugin.processBlock (buffer, midi);
        }

        const double start = threadSeconds();

        for (auto& midi : measured)
        {
            CALLGRIND_START_INSTRUMENTATION;
            plugin.processBlock (buffer, midi);
            CALLGRIND_STOP_INSTRUMENTATION;
        }

        const double cpu = threadSeconds() - start;
        plugin.releaseResources();
        return cpu / (static_cast<double> (end - from) / sampleRate);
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
    const int blockSize = juce::jmax (1, option ("--block", "512").getIntValue());

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    std::unique_ptr<juce::AudioPluginInstance> kelo, jx;

    if (only != "jx10" && (kelo = load (vst3, keloBundle, blockSize)) == nullptr)
    {
        std::fprintf (stderr, "could not load KELO from '%s'\n", keloBundle.toRawUTF8());
        return 1;
    }

    if (only != "kelo" && (jx = load (lv2, jx10, blockSize)) == nullptr)
    {
        std::fprintf (stderr, "could not load %s (Debian package mda-lv2)\n", jx10.toRawUTF8());
        return 1;
    }

    std::printf ("%-6s %-6s %14s\n", "synth", "phrase", "cpu s/audio s");

    for (int p = 0; p < 4; ++p)
    {
        const char* name = bench::phraseNames[p];
        if (phrase.isNotEmpty() && phrase != name)
            continue;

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

                const double cpu = run (*plugin, static_cast<bench::Phrase> (p), seconds, blockSize);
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

    std::printf ("frames measured per phrase %lld, block %d\n",
                 static_cast<long long> (seconds * sampleRate) / blockSize * blockSize, blockSize);
    return 0;
}
