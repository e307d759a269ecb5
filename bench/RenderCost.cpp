// Renders a phrase through the engine at 48 kHz and, under callgrind with
// --instr-atstart=no, counts instructions inside the engine's render calls only: the
// plug-in's processBlock less its on-screen keyboard merge.
//   kelo_render_cost [held|short|dense|idle] [seconds] [none|narrow|wide|widest] [block size]
// The phrases are in Phrases.h; the block size defaults to 512. Prints the voice-samples
// and the frames rendered while instrumented.
#include "EngineRig.h"
#include "Phrases.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    const auto phrase = bench::phraseNamed (argc > 1 ? argv[1] : "held");
    const double seconds = argc > 2 ? std::atof (argv[2]) : 2.0;
    const int blockSize = argc > 4 ? std::max (1, std::atoi (argv[4])) : 512;

    EngineRig engine;

    // The lane form: the widest the processor has unless one is named.
    if (argc > 3)
    {
        const char* forms[] = { "none", "narrow", "wide", "widest" };
        for (int f = 0; f < 4; ++f)
            if (std::strcmp (argv[3], forms[f]) == 0)
                engine.synth.lanes = static_cast<KeloSynth::Lanes> (f);
    }

    engine.prepare (bench::sampleRate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto from = bench::settling (phrase);
    const auto end = from + static_cast<long long> (seconds * bench::sampleRate);
    long long voiceSamples = 0, frames = 0;

    for (long long t = 0; t < end; t += blockSize)
    {
        const auto length = static_cast<int> (std::min<long long> (blockSize, end - t));
        juce::MidiBuffer midi;
        bench::addEvents (phrase, t, length, midi);
        buffer.setSize (2, length, false, false, true);

        const bool measured = t >= from;

        if (measured)
            CALLGRIND_START_INSTRUMENTATION;

        engine.render (buffer, midi);

        if (measured)
        {
            CALLGRIND_STOP_INSTRUMENTATION;
            frames += length;

            for (int v = 0; v < engine.synth.getNumVoices(); ++v)
                voiceSamples += engine.synth.getVoice (v)->isVoiceActive() ? length : 0;
        }
    }

    std::printf ("voice-samples %lld\nframes %lld\n", voiceSamples, frames);
    return 0;
}
