#include "KeyboardLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace
{
    bool sameEvents (const juce::MidiBuffer& a, const juce::MidiBuffer& b)
    {
        auto i = a.begin(), j = b.begin();

        for (; i != a.end() && j != b.end(); ++i, ++j)
        {
            const auto x = *i, y = *j;
            if (x.samplePosition != y.samplePosition || x.numBytes != y.numBytes
                || std::memcmp (x.data, y.data, (size_t) x.numBytes) != 0)
                return false;
        }

        return i == a.end() && j == b.end();
    }

    juce::String describe (const juce::MidiBuffer& midi)
    {
        juce::String text;
        for (const auto event : midi)
            text << event.samplePosition << ": " << event.getMessage().getDescription() << "\n";
        return text;
    }

    void pause (int milliseconds)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    }
}

// The keys played on screen reach the block as the framework's own merge puts them: the
// same messages at the same positions, after the host's, with a key press dropped that
// was played over half a second before a later one. The host's notes reach the keyboard
// state when the message thread shows them, as the framework's merge would have left it.
TEST (KeyboardLink, MergesAsTheFrameworkDoes)
{
    // A state merged the framework's way takes the same calls at the same moments. Both
    // read the millisecond counter; an attempt in which it moves between the two calls
    // of a pair proves nothing and is made again.
    bool undisturbed = false;

    for (int attempt = 0; attempt < 20 && ! undisturbed; ++attempt)
    {
        juce::MidiKeyboardState framework, linked;
        KeyboardLink link (linked);
        undisturbed = true;

        const auto play = [&] (const std::function<void (juce::MidiKeyboardState&)>& call)
        {
            const auto before = juce::Time::getMillisecondCounter();
            call (framework);
            call (linked);
            undisturbed = undisturbed && juce::Time::getMillisecondCounter() == before;
        };

        play ([] (auto& s) { s.noteOn (1, 48, 0.4f); });
        pause (520);
        play ([] (auto& s) { s.noteOn (1, 60, 0.5f); });
        pause (3);
        play ([] (auto& s) { s.noteOn (2, 64, 1.0f); });
        play ([] (auto& s) { s.noteOff (1, 60, 0.7f); });
        pause (2);
        play ([] (auto& s) { s.noteOn (2, 67, 0.25f); });
        play ([] (auto& s) { s.allNotesOff (2); });
        play ([] (auto& s) { s.noteOff (5, 70, 0.0f); }); // not down: nothing

        juce::MidiBuffer host;
        host.addEvent (juce::MidiMessage::noteOn (3, 40, 0.9f), 0);
        host.addEvent (juce::MidiMessage::noteOn (3, 41, 0.9f), 5);
        host.addEvent (juce::MidiMessage::noteOff (3, 40), 9);
        host.addEvent (juce::MidiMessage::noteOn (4, 72, 0.6f), 20);
        host.addEvent (juce::MidiMessage::allNotesOff (4), 30);

        auto expected = host, merged = host;
        framework.processNextMidiBuffer (expected, 0, 64, true);
        link.mergeInto (merged, 64);

        if (undisturbed)
        {
            EXPECT_TRUE (sameEvents (merged, expected)) << "framework:\n"
                                                        << describe (expected) << "link:\n"
                                                        << describe (merged);
        }

        // The host's notes, once shown; the keys played on screen are in both already.
        EXPECT_FALSE (linked.isNoteOn (3, 41));
        link.showHostNotes();

        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 0; note < 128; ++note)
                ASSERT_EQ (linked.isNoteOn (channel, note), framework.isNoteOn (channel, note))
                    << "channel " << channel << ", note " << note;
    }

    EXPECT_TRUE (undisturbed) << "no attempt ran with the counter still within each pair of calls";
}

// A block of no samples has no place for the keys: they wait for the next, and the
// host's notes in it still count.
TEST (KeyboardLink, KeysWaitThroughABlockOfNoSamples)
{
    juce::MidiKeyboardState state;
    KeyboardLink link (state);
    state.noteOn (1, 60, 0.5f);

    juce::MidiBuffer empty;
    empty.addEvent (juce::MidiMessage::noteOn (1, 50, 0.5f), 0);
    link.mergeInto (empty, 0);
    EXPECT_EQ (empty.getNumEvents(), 1);
    link.showHostNotes();
    EXPECT_TRUE (state.isNoteOn (1, 50));

    juce::MidiBuffer next;
    link.mergeInto (next, 32);
    ASSERT_EQ (next.getNumEvents(), 1);
    EXPECT_TRUE ((*next.begin()).getMessage().isNoteOn());
    EXPECT_EQ ((*next.begin()).getMessage().getNoteNumber(), 60);
}

// A host that stops calling process while keys are played: whatever the gap between the
// keys and however many there are, every key the synthesiser heard go down is let go
// in the block after the host wakes, and none sounds that is up on screen.
TEST (KeyboardLink, NoKeyHangsWhileTheHostPauses)
{
    const struct
    {
        const char* name;
        std::function<void (juce::MidiKeyboardState&)> playWhilePaused;
    } cases[] = {
        { "released, another key over half a second later",
          [] (auto& s)
          {
              s.noteOff (1, 60, 0.0f);
              pause (520);
              s.noteOn (1, 62, 0.5f);
              s.noteOff (1, 62, 0.0f);
          } },
        { "released once the queue is full",
          [] (auto& s)
          {
              for (int i = 0; i < KeyboardLink::queueSize; ++i)
                  i % 2 == 0 ? s.noteOn (3, 40 + i % 80, 0.5f) : s.noteOff (3, 40 + (i - 1) % 80, 0.0f);

              s.noteOn (4, 70, 0.5f); // dropped: the queue is full
              s.noteOff (1, 60, 0.0f);
              s.noteOff (4, 70, 0.0f);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MidiKeyboardState state;
        KeyboardLink link (state);

        // Which keys sound, as the synthesiser hears them.
        bool sounding[17][128] {};
        const auto hear = [&] (int numSamples)
        {
            juce::MidiBuffer midi;
            link.mergeInto (midi, numSamples);

            for (const auto event : midi)
            {
                const auto m = event.getMessage();
                if (m.isNoteOnOrOff())
                    sounding[m.getChannel()][m.getNoteNumber()] = m.isNoteOn();
            }
        };

        state.noteOn (1, 60, 0.8f);
        hear (64);
        ASSERT_TRUE (sounding[1][60]);

        c.playWhilePaused (state);
        hear (64);

        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 0; note < 128; ++note)
                EXPECT_EQ (sounding[channel][note], state.isNoteOn (channel, note))
                    << "channel " << channel << ", note " << note;
    }
}
