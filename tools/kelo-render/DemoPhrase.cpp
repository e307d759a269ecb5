#include "DemoPhrase.h"

namespace kelo::render
{
    namespace
    {
        constexpr int channel = 1;
        constexpr double beat = 0.5; // 120 bpm

        void addNote (Performance& p, int note, double startBeats, double lengthBeats, float velocity)
        {
            p.midi.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), startBeats * beat);
            p.midi.addEvent (juce::MidiMessage::noteOff (channel, note), (startBeats + lengthBeats) * beat);
        }
    }

    Performance makeDemoPhrase()
    {
        Performance p;

        // Bars 1-2: a bass line in A minor, eighth notes, accents on the beat.
        const int bassLine[] = { 33, 33, 45, 33, 36, 33, 38, 40, 33, 33, 45, 43, 40, 38, 36, 31 };
        for (int i = 0; i < 16; ++i)
            addNote (p, bassLine[i], i * 0.5, 0.4, i % 2 == 0 ? 0.9f : 0.65f);

        // Bar 3 onwards: Am9 held for five beats, then a beat of release.
        for (const int note : { 45, 57, 60, 64, 67, 71 })
            addNote (p, note, 9.0, 5.0, 0.75f);

        // From beat 16: one voice at a time, each note held 1.2 beats and left to fade
        // for 1.2 beats, longer than any factory program's release at that level.
        p.automation.push_back ({ 15.4 * beat, "glide", "0.5" });
        const int glideLine[] = { 57, 64, 60, 69, 62 };
        for (int i = 0; i < 5; ++i)
            addNote (p, glideLine[i], 16.0 + i * 2.4, 1.2, 0.85f);

        p.midi.updateMatchedPairs();
        return p;
    }
}
