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
    // The queue first, then the note-offs that found it full: nothing entered the queue
    // after them until they are taken, and what enters now is read in the next block.
    // Most blocks find the queue empty, and are spared the reader's bookkeeping.
    int count = 0;

    if (const int ready = fifo.getNumReady(); ready > 0)
        fifo.read (ready).forEach ([&] (int index) { block[(size_t) count++] = queue[(size_t) index]; });

    // As the framework's list drops notes: a note is kept unless a later one came over
    // 500 ms after it (times before 0 are never dropped); but a note-off is always kept.
    // Kept notes move to the end, in order.
    int first = count;
    int latestLater = 0;

    for (int i = count - 1; i >= 0; --i)
    {
        const auto note = block[(size_t) i];
        const bool isLast = i == count - 1;
        const bool isNoteOff = (note.bytes[0] & 0xf0) == 0x80;

        if (isLast || isNoteOff || note.time < 0 || note.time >= latestLater - 500)
            block[(size_t) --first] = note;

        latestLater = isLast ? note.time : juce::jmax (latestLater, note.time);
    }

    if (first < count)
    {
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

    addWaitingNoteOffs (midi, numSamples - 1);
}

void KeyboardLink::addWaitingNoteOffs (juce::MidiBuffer& midi, int position) noexcept
{
    if (noteOffsTaken.load (std::memory_order_relaxed) == noteOffsWaited.load (std::memory_order_acquire))
        return;

    juce::uint32 taken = 0;

    for (size_t word = 0; word < waitingNoteOffs.size(); ++word)
    {
        for (auto bits = waitingNoteOffs[word].exchange (0, std::memory_order_acquire); bits != 0; bits &= bits - 1)
        {
            const auto bit = (int) word * 64 + juce::countNumberOfBits ((bits & (~bits + 1)) - 1);
            const juce::uint8 bytes[] = { (juce::uint8) (0x80 | (bit / 128)), (juce::uint8) (bit % 128), 0 };
            midi.addEvent (bytes, (int) sizeof (bytes), position);
            ++taken;
        }
    }

    noteOffsTaken.fetch_add (taken, std::memory_order_release);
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

    const bool offsWaiting =
        noteOffsTaken.load (std::memory_order_acquire) != noteOffsWaited.load (std::memory_order_relaxed);

    if (! offsWaiting && fifo.getFreeSpace() > 0)
    {
        fifo.write (1).forEach ([&] (int index) { queue[(size_t) index] = played; });
        return;
    }

    // Thousands of keys played while no block is rendered. A note-on may go, as with the
    // framework; a note-off waits, or its voice would never be released.
    if (message.isNoteOff())
    {
        const auto bit = (message.getChannel() - 1) * 128 + message.getNoteNumber();
        const auto mask = (juce::uint64) 1 << (bit % 64);

        if ((waitingNoteOffs[(size_t) bit / 64].fetch_or (mask, std::memory_order_release) & mask) == 0)
            noteOffsWaited.fetch_add (1, std::memory_order_release);
    }
}
