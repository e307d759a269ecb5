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
// same messages at the same positions, after the host's, with a key dropped that was
// played over half a second before a later one. The host's notes reach the keyboard
// state when the message thread shows them, as the framework's merge would have left it.
TEST (KeyboardLink, MergesAsTheFrameworkDoes)
{
    // A state merged the framework's way takes the same calls at the same moments; the
    // millisecond counter may tick between the two calls of a pair, so a few tries.
    bool same = false;

    for (int attempt = 0; attempt < 5 && ! same; ++attempt)
    {
        juce::MidiKeyboardState framework, linked;
        KeyboardLink link (linked);

        const auto play = [&] (const std::function<void (juce::MidiKeyboardState&)>& call)
        {
            call (framework);
            call (linked);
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
        same = sameEvents (merged, expected);

        if (attempt == 4)
        {
            EXPECT_TRUE (same) << "framework:\n" << describe (expected) << "link:\n" << describe (merged);
        }

        // The host's notes, once shown; the keys played on screen are in both already.
        EXPECT_FALSE (linked.isNoteOn (3, 41));
        link.showHostNotes();

        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 0; note < 128; ++note)
                ASSERT_EQ (linked.isNoteOn (channel, note), framework.isNoteOn (channel, note))
                    << "channel " << channel << ", note " << note;
    }

    EXPECT_TRUE (same);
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
