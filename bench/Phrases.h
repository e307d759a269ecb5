#pragma once

// The phrases the benchmarks play, placed by absolute sample position so that a phrase
// is the same whatever block size renders it, at 48 kHz:
//   held   eight keys (36 43 48 52 55 59 62 64) at velocity 100, held throughout;
//   short  sixteen notes a second, each held half a second, so eight voices sound and
//          their envelopes never rest;
//   dense  the short phrase with the pitch wheel moving every millisecond, which cuts
//          every block into pieces at the wheel's events;
//   idle   one short note, then silence: what is measured starts once the note, its
//          release, and the drive stage and volume behind it have come to rest.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstring>

namespace bench
{
    enum class Phrase
    {
        held,
        shortNotes,
        dense,
        idle
    };

    inline constexpr double sampleRate = 48000.0;
    inline constexpr const char* phraseNames[] = { "held", "short", "dense", "idle" };

    // The phrase with that name; held for anything else.
    inline Phrase phraseNamed (const char* name)
    {
        for (int p = 0; p < 4; ++p)
            if (std::strcmp (name, phraseNames[p]) == 0)
                return static_cast<Phrase> (p);

        return Phrase::held;
    }

    // Samples played before the measurement starts: for the idle phrase, the note and
    // everything it leaves behind settle in two seconds.
    inline long long settling (Phrase phrase)
    {
        return phrase == Phrase::idle ? static_cast<long long> (12.0 * sampleRate) : 0;
    }

    // Adds the phrase's events for samples [start, start + length) to midi, at positions
    // relative to start.
    inline void addEvents (Phrase phrase, long long start, int length, juce::MidiBuffer& midi)
    {
        static constexpr int keys[] = { 36, 43, 48, 52, 55, 59, 62, 64 };
        constexpr long long noteSpacing = 3000; // sixteen notes a second, each held for eight
        constexpr long long wheelSpacing = 48;  // every millisecond

        for (long long t = start; t < start + length; ++t)
        {
            const auto at = static_cast<int> (t - start);

            switch (phrase)
            {
                case Phrase::held:
                    if (t == 0)
                        for (int key : keys)
                            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), at);
                    break;

                case Phrase::idle:
                    if (t == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), at);
                    if (t == 4800)
                        midi.addEvent (juce::MidiMessage::noteOff (1, 60), at);
                    break;

                case Phrase::shortNotes:
                case Phrase::dense:
                    if (t % noteSpacing == 0)
                    {
                        const auto step = static_cast<int> (t / noteSpacing);
                        if (step >= 8)
                            midi.addEvent (juce::MidiMessage::noteOff (1, keys[(step - 8) % 8]), at);
                        midi.addEvent (juce::MidiMessage::noteOn (1, keys[step % 8], (juce::uint8) 100), at);
                    }

                    if (phrase == Phrase::dense && t % wheelSpacing == 0)
                    {
                        const auto value =
                            8192 + static_cast<int> (4000.0 * std::sin (static_cast<double> (t) * 1.0e-4));
                        midi.addEvent (juce::MidiMessage::pitchWheel (1, value), at);
                    }
                    break;
            }
        }
    }
}
