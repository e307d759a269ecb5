#include "KeyboardLink.h"

KeyboardLink::KeyboardLink (juce::MidiKeyboardState& stateToFollow)
    : state (stateToFollow)
{
    state.addListener (this);
}

KeyboardLink::~KeyboardLink()
{
    state.removeListener (this);
}

void KeyboardLink::mergeInto (juce::MidiBuffer& midi, int numSamples) noexcept
{
    // The host's notes first: the keys played on screen are added after them.
    noteHostEvents (midi);

    if (numSamples > 0)
        addPlayedNotes (midi, numSamples);
}

void KeyboardLink::noteHostEvents (const juce::MidiBuffer& midi) noexcept
{
    // What the framework's keyboard state records of a message, read from its bytes:
    // making a message object of each event would allocate for a long one.
    for (const auto event : midi)
    {
        if (event.numBytes < 2)
            continue;

        const auto* data = event.data;
        const int type = data[0] & 0xf0;
        const auto channel = static_cast<juce::uint16> (1 << (data[0] & 0x0f));

        if ((type == 0x90 || type == 0x80) && event.numBytes >= 3 && data[1] < 128)
        {
            auto& held = hostNotes[data[1]];
            const auto was = held.load (std::memory_order_relaxed);
            const bool on = type == 0x90 && data[2] != 0;
            held.store (static_cast<juce::uint16> (on ? was | channel : was & ~channel), std::memory_order_relaxed);
        }
        else if (type == 0xb0 && event.numBytes >= 2 && data[1] == 123)
        {
            for (auto& held : hostNotes)
                held.store (static_cast<juce::uint16> (held.load (std::memory_order_relaxed) & ~channel),
                            std::memory_order_relaxed);
        }
    }
}

void KeyboardLink::addPlayedNotes (juce::MidiBuffer& midi, int numSamples) noexcept
{
    int count = 0;
    fifo.read (fifo.getNumReady()).forEach ([&] (int index) { block[(size_t) count++] = queue[(size_t) index]; });

    // Each key played drops the notes played more than half a second before it from the
    // framework's list, as it is made: a note is kept unless a later one came over 500 ms
    // after it (times before 0 are never dropped). Kept notes move to the end, in order.
    int first = count;
    int latestLater = 0;

    for (int i = count - 1; i >= 0; --i)
    {
        const auto note = block[(size_t) i];
        const bool isLast = i == count - 1;

        if (isLast || note.time < 0 || note.time >= latestLater - 500)
            block[(size_t) --first] = note;

        latestLater = isLast ? note.time : juce::jmax (latestLater, note.time);
    }

    if (first == count)
        return;

    // The list is kept in time order, a note after those of the same time.
    for (int i = first + 1; i < count; ++i)
    {
        const auto note = block[(size_t) i];
        int j = i;

        for (; j > first && block[(size_t) j - 1].time > note.time; --j)
            block[(size_t) j] = block[(size_t) j - 1];

        block[(size_t) j] = note;
    }

    // Spread over the block by their times, with the framework's arithmetic.
    const int firstTime = block[(size_t) first].time;
    const double scale = numSamples / (double) (block[(size_t) count - 1].time + 1 - firstTime);

    for (int i = first; i < count; ++i)
    {
        const auto& note = block[(size_t) i];
        const auto position = juce::jlimit (0, numSamples - 1, juce::roundToInt ((note.time - firstTime) * scale));
        midi.addEvent (note.bytes, (int) sizeof (note.bytes), position);
    }
}

void KeyboardLink::showHostNotes()
{
    const juce::ScopedValueSetter<bool> showing (showingHostNotes, true);

    for (int note = 0; note < 128; ++note)
    {
        const auto held = hostNotes[(size_t) note].load (std::memory_order_relaxed);
        const auto changed = held ^ shownHostNotes[(size_t) note];
        shownHostNotes[(size_t) note] = held;

        for (int channel = 1; channel <= 16; ++channel)
        {
            const auto bit = 1 << (channel - 1);

            if ((changed & bit) != 0)
                state.processNextMidiEvent ((held & bit) != 0 ? juce::MidiMessage::noteOn (channel, note, 1.0f)
                                                              : juce::MidiMessage::noteOff (channel, note));
        }
    }
}

void KeyboardLink::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (! showingHostNotes)
        push (juce::MidiMessage::noteOn (channel, note, velocity));
}

void KeyboardLink::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float)
{
    // The framework's list holds a note-off without its velocity.
    if (! showingHostNotes)
        push (juce::MidiMessage::noteOff (channel, note));
}

void KeyboardLink::push (const juce::MidiMessage& message)
{
    Played played;
    played.time = (int) juce::Time::getMillisecondCounter();
    std::copy (message.getRawData(), message.getRawData() + sizeof (played.bytes), played.bytes);

    // A full queue, which takes thousands of keys played while no block is rendered,
    // drops the note.
    fifo.write (1).forEach ([&] (int index) { queue[(size_t) index] = played; });
}
