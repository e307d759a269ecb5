// Renders a phrase through the engine at 48 kHz in 512-sample blocks and, under
// callgrind with --instr-atstart=no, counts instructions inside the engine's render
// call only: the plug-in's processBlock less its on-screen keyboard merge.
//   kelo_render_cost [held|short] [seconds] [none|narrow|wide|widest]
// held:  eight keys (36 43 48 52 55 59 62 64) at velocity 100, held throughout.
// short: sixteen notes a second, each held half a second, so eight voices sound and
//        their envelopes never rest.
#include "EngineRig.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    const bool shortNotes = argc > 1 && std::strcmp (argv[1], "short") == 0;
    const double seconds = argc > 2 ? std::atof (argv[2]) : 2.0;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int noteSpacing = 3000; // sixteen notes a second
    const int keys[] = { 36, 43, 48, 52, 55, 59, 62, 64 };
    const int blocks = static_cast<int> (seconds * sampleRate / blockSize);

    EngineRig engine;

    // The lane form: the widest the processor has unless one is named.
    if (argc > 3)
    {
        const char* forms[] = { "none", "narrow", "wide", "widest" };
        for (int f = 0; f < 4; ++f)
            if (std::strcmp (argv[3], forms[f]) == 0)
                engine.synth.lanes = static_cast<KeloSynth::Lanes> (f);
    }

    engine.prepare (sampleRate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    long long voiceSamples = 0;

    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;

        if (! shortNotes && block == 0)
            for (int key : keys)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

        if (shortNotes)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const int t = block * blockSize + i;
                if (t % noteSpacing != 0)
                    continue;

                const int step = t / noteSpacing;
                if (step >= 8)
                    midi.addEvent (juce::MidiMessage::noteOff (1, keys[(step - 8) % 8]), i);
                midi.addEvent (juce::MidiMessage::noteOn (1, keys[step % 8], (juce::uint8) 100), i);
            }
        }

        CALLGRIND_START_INSTRUMENTATION;
        engine.render (buffer, midi);
        CALLGRIND_STOP_INSTRUMENTATION;

        for (int v = 0; v < engine.synth.getNumVoices(); ++v)
            voiceSamples += engine.synth.getVoice (v)->isVoiceActive() ? blockSize : 0;
    }

    std::printf ("voice-samples %lld\n", voiceSamples);
    return 0;
}
