#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

// Carries notes between the keyboard state that the on-screen keyboard plays and the
// audio thread, so that the state, with its lock and its listeners, is touched on the
// message thread alone.
//
// Keys played on screen: the state tells the link of every note it records, and the
// note goes into a fixed-size single-producer, single-consumer queue with the time it
// was played. The audio thread empties the queue into each block and spreads the notes
// over it by those times, as the framework's own merge does, but for one thing: a
// note-off is never dropped. The framework drops a key played more than half a second
// before a later one, and drops keys when its list is full; a host that stops calling
// process for a while would then lose the release of a key it had already started, and
// the voice would hang. Stale note-ons are still dropped, so that a host waking up does
// not play a burst of old keys. A note-off that finds the queue full waits in a set of
// its own, which the audio thread empties after the queue; until it has, nothing more
// goes into the queue, so that no key overtakes a release.
//
// Notes from the host: the audio thread keeps which channels hold each note in atomics,
// and the message thread applies whatever changed to the state, so that the keys light
// up. What the keys show is a state, not a history: nothing reads it while the editor
// is closed, and when the editor opens it shows what the host holds at that moment.
class KeyboardLink : private juce::MidiKeyboardState::Listener
{
public:
    explicit KeyboardLink (juce::MidiKeyboardState& stateToFollow);
    ~KeyboardLink() override;

    // Audio thread: notes the host's note-ons, note-offs and all-notes-offs in midi, then
    // adds the keys played on screen since the last call, spread over positions 0 to
    // numSamples - 1. A block of no samples has no position for them: they wait for the
    // next block.
    void mergeInto (juce::MidiBuffer& midi, int numSamples) noexcept;

    // Message thread: brings the keyboard state up to date with the notes the host holds.
    void showHostNotes();

    // Far more than anyone plays between two blocks; allNotesOff on every channel with
    // every key held is 2048 notes.
    static constexpr int queueSize = 4096;

private:
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void push (const juce::MidiMessage& message);

    void noteHostEvents (const juce::MidiBuffer& midi) noexcept;
    void addPlayedNotes (juce::MidiBuffer& midi, int numSamples) noexcept;

    // A key played on screen: its message and the millisecond counter when it was played.
    struct Played
    {
        int time = 0;
        juce::uint8 bytes[3] {};
    };

    void addWaitingNoteOffs (juce::MidiBuffer& midi, int position) noexcept;

    juce::MidiKeyboardState& state;

    juce::AbstractFifo fifo { queueSize };
    std::array<Played, queueSize> queue;
    std::array<Played, queueSize> block; // the audio thread's copy of one block's notes

    // Note-offs that found the queue full, one bit per channel and note (bit
    // (channel - 1) * 128 + note). The message thread counts the bits it sets, the audio
    // thread the bits it takes; while the two differ, the queue takes nothing.
    std::array<std::atomic<juce::uint64>, 16 * 128 / 64> waitingNoteOffs {};
    std::atomic<juce::uint32> noteOffsWaited { 0 }, noteOffsTaken { 0 };

    // For each note, the channels on which the host holds it, one bit each.
    std::array<std::atomic<juce::uint16>, 128> hostNotes {};
    std::array<juce::uint16, 128> shownHostNotes {}; // what the state was last given

    bool showingHostNotes = false;

    JUCE_DECLARE_NON_COPYABLE (KeyboardLink)
};
