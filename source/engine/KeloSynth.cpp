#include "KeloSynth.h"

#include <algorithm>
#include <iterator>

namespace
{
    // A statement the compiler may neither move nor drop. Placed after a call that ends
    // a function, it keeps that call from becoming a jump, so the function keeps a frame
    // of its own under whatever the call reaches.
    inline void keepFrame() noexcept
    {
        asm volatile("" ::: "memory");
    }
}

void KeloSynth::render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample, int numSamples)
{
    const bool typedInOrder = refreshTypedVoices();

    if (lanes == Lanes::none || buffer.getNumChannels() <= 0 || ! typedInOrder || ! allKeloVoices)
    {
        renderEachVoiceAlone (buffer, midi, startSample, numSamples);
        return;
    }

    // The framework's loop, step for step (renderNextBlock with its default smallest
    // sub-block of 32 samples, not strict): where it would render up to an event and
    // handle it, a markable event is marked instead, and the render call goes on.
    constexpr int smallestSubBlock = 32;
    auto midiIterator = midi.findNextSamplePosition (startSample);
    bool firstEvent = true;
    int callStart = startSample;
    marks.clear();

    // The synthesiser's lock, released on every way out of the call.
    struct Held
    {
        const KeloSynth& synth;
        explicit Held (const KeloSynth& s)
            : synth (s)
        {
            synth.lockVoices();
        }
        ~Held() { synth.unlockVoices(); }
    } const held { *this };

    // Renders from the call's start to end, then hands the marked events to the
    // framework's handler in order.
    const auto endCall = [&] (int end)
    {
        if (end > callStart)
            renderCall (buffer, callStart, end - callStart, &marks, true);

        for (int e = 0; e < marks.numEvents; ++e)
            handleEvent (marks.events[e].metadata.getMessage());

        marks.clear();
        callStart = end;
    };

    // An event handled at position: marked where a call has begun before it, else
    // handled once the call up to it is rendered.
    const auto handleAt = [&] (const juce::MidiMessageMetadata& metadata, int position)
    {
        // A markable event is a short channel message; a longer one (system exclusive)
        // is not made into a message here, which could allocate.
        if (position > callStart && metadata.numBytes <= 3 && isMarkable (metadata.getMessage())
            && mark (metadata, position - callStart))
            return;

        endCall (position);
        handleEvent (metadata.getMessage());
    };

    for (; numSamples > 0; ++midiIterator)
    {
        if (midiIterator == midi.cend())
        {
            endCall (startSample + numSamples);
            return;
        }

        const auto metadata = *midiIterator;
        const int samplesToNextMidiMessage = metadata.samplePosition - startSample;

        if (samplesToNextMidiMessage >= numSamples)
        {
            endCall (startSample + numSamples);
            handleEvent (metadata.getMessage());
            break;
        }

        if (samplesToNextMidiMessage < (firstEvent ? 1 : smallestSubBlock))
        {
            handleAt (metadata, startSample);
            continue;
        }

        firstEvent = false;
        handleAt (metadata, startSample + samplesToNextMidiMessage);
        startSample += samplesToNextMidiMessage;
        numSamples -= samplesToNextMidiMessage;
    }

    endCall (callStart);

    std::for_each (midiIterator, midi.cend(),
                   [&] (const juce::MidiMessageMetadata& meta) { handleEvent (meta.getMessage()); });
}

void KeloSynth::lockVoices() const noexcept
{
    lock.enter();
    keepFrame();
}

void KeloSynth::unlockVoices() const noexcept
{
    lock.exit();
    keepFrame();
}

void KeloSynth::handleEvent (const juce::MidiMessage& message)
{
    handleMidiEvent (message);
    keepFrame();
}

void KeloSynth::renderEachVoiceAlone (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample,
                                      int numSamples)
{
    renderNextBlock (buffer, midi, startSample, numSamples);
    keepFrame();
}

bool KeloSynth::mark (const juce::MidiMessageMetadata& metadata, int offset) noexcept
{
    const bool newMark = marks.numMarks == 0 || marks.marks[marks.numMarks - 1].offset != offset;

    if (marks.numEvents == EventMarks::mostEvents || (newMark && marks.numMarks == EventMarks::mostMarks))
        return false;

    if (newMark)
        marks.marks[marks.numMarks++] = { offset, marks.numEvents, 0 };

    const auto message = metadata.getMessage();
    auto& event = marks.events[marks.numEvents++];
    event.metadata = metadata;
    event.wheelChannel = message.isPitchWheel() ? message.getChannel() : 0;
    event.wheelValue = message.isPitchWheel() ? message.getPitchWheelValue() : 0;
    ++marks.marks[marks.numMarks - 1].numEvents;
    return true;
}

bool KeloSynth::isMarkable (const juce::MidiMessage& message) noexcept
{
    return message.isPitchWheel() || message.isAftertouch() || message.isChannelPressure() || message.isProgramChange()
           || (message.isController() && ! actsOnController (message.getControllerNumber()));
}

void KeloSynth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    renderCall (buffer, startSample, numSamples, nullptr, refreshTypedVoices());
}

void KeloSynth::renderCall (juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                            const EventMarks* callMarks, bool typedInOrder)
{
    if (numSamples <= 0 || lanes == Lanes::none)
    {
        plan.valid = false;
        juce::Synthesiser::renderVoices (buffer, startSample, numSamples);
        return;
    }

    const int numChannels = buffer.getNumChannels();
    float* const left = numChannels > 0 ? buffer.getWritePointer (0, startSample) : nullptr;
    float* const right = numChannels > 1 ? buffer.getWritePointer (1, startSample) : nullptr;

    const auto renderGroup = [&] (KeloVoice* const* group, int count, int index, LaneStart start)
    {
        auto* cache = index < static_cast<int> (std::size (laneCaches)) ? &laneCaches[index] : nullptr;
        renderVoiceLanes (group, count, left, right, numSamples, lanes, callMarks, cache, start);

        for (int j = 0; j < count; ++j)
            group[j]->endRender();
    };

    const auto check = typedInOrder ? checkPlan() : PlanCheck::stale;

    if (check != PlanCheck::stale)
    {
        // A moved parameter sets every voice up again; the groups stay, unless a voice now
        // reads other parameters or glides (a new glide time may move a pitch that had
        // come to rest within its last place).
        const bool setUpAgain = check == PlanCheck::readingMoved;
        bool regroup = false;

        for (int i = 0; i < plan.numVoices && setUpAgain && ! regroup; ++i)
        {
            auto* voice = plan.voices[i];
            regroup = ! reading.suits (*voice) || ! voice->beginRender (reading) || voice->setup.gliding;
        }

        if (! regroup)
        {
            for (int g = 0, first = 0; g < plan.numGroups; first = plan.groupEnds[g++])
                renderGroup (plan.voices + first, plan.groupEnds[g] - first, g,
                             setUpAgain ? LaneStart::setUpAgain : LaneStart::asLeft);

            plan.generation = reading.generation;
            return;
        }
    }

    KeloVoice* group[mostLanes] {};
    const int capacity = maxLanes (lanes);
    int count = 0, groups = 0;

    // The plan is made afresh as the voices are gone through, and kept only if nothing
    // renders outside a group. The stamps are taken before anything renders: a voice
    // that ends in this call, or takes a mark, moves its stamp on and so plans the next.
    bool planned = typedInOrder;
    plan.numVoices = plan.numGroups = 0;

    for (int i = 0; planned && i < numTyped; ++i)
        plan.stamps[i] = typed[i] != nullptr ? typed[i]->planStamp : 0;

    const auto flush = [&]
    {
        if (count == 0)
            return;

        if (planned)
        {
            std::copy (group, group + count, plan.voices + plan.numVoices);
            plan.numVoices += count;
            plan.groupEnds[plan.numGroups++] = plan.numVoices;
        }

        renderGroup (group, count, groups++, LaneStart::check);
        count = 0;
    };

    // The plan's check has read the parameters already, for the first voice that sounds.
    bool read = check != PlanCheck::stale;

    for (int i = 0; i < voices.size(); ++i)
    {
        auto* base = voices.getUnchecked (i);
        auto* voice = typedInOrder ? typed[i] : dynamic_cast<KeloVoice*> (base);

        if (voice == nullptr)
        {
            planned = false;
            flush();
            base->renderNextBlock (buffer, startSample, numSamples);
            continue;
        }

        if (! voice->adsr.isActive())
            continue;

        // The parameters are read once a call, by the first voice that sounds, for every
        // voice that reads the same ones at the same rates.
        if (! read)
        {
            reading.update (*voice->params, voice->getSampleRate(), voice->filter.sampleRate);
            read = true;
        }

        const bool suits = reading.suits (*voice);
        planned = planned && suits;

        if (! (suits ? voice->beginRender (reading) : voice->beginRender()))
            continue;

        if (voice->setup.gliding)
        {
            planned = false;
            flush();
            voice->renderSamples (left, right, numSamples, callMarks);
            voice->endRender();
            continue;
        }

        if (count > 0 && voice->setup.shape != group[0]->setup.shape)
            flush();

        group[count++] = voice;

        if (count == capacity)
            flush();
    }

    flush();

    plan.valid = planned;
    plan.lanes = lanes;
    plan.generation = reading.generation;
}

KeloSynth::PlanCheck KeloSynth::checkPlan() noexcept
{
    if (! plan.valid || plan.lanes != lanes)
        return PlanCheck::stale;

    for (int i = 0; i < numTyped; ++i)
        if (typed[i]->planStamp != plan.stamps[i])
            return PlanCheck::stale;

    // The parameters are read as the call would read them: for its first sounding voice.
    if (plan.numVoices > 0)
    {
        const auto& first = *plan.voices[0];
        reading.update (*first.params, first.getSampleRate(), first.filter.sampleRate);
    }

    return reading.generation == plan.generation ? PlanCheck::holds : PlanCheck::readingMoved;
}

bool KeloSynth::refreshTypedVoices() noexcept
{
    const bool tooMany = voices.size() > mostTypedVoices;
    bool same = ! tooMany && numTyped == voices.size();

    for (int i = 0; i < voices.size() && same; ++i)
        same = typedFrom[i] == voices.getUnchecked (i);

    if (same)
        return true;

    // A voice made where a removed one lay must not take the lanes that one left, nor
    // its place in the plan.
    for (auto& cache : laneCaches)
        cache = {};

    plan.valid = false;

    numTyped = -1;
    allKeloVoices = false;

    if (tooMany)
        return false;

    numTyped = voices.size();
    allKeloVoices = true;

    for (int i = 0; i < numTyped; ++i)
    {
        typedFrom[i] = voices.getUnchecked (i);
        typed[i] = dynamic_cast<KeloVoice*> (typedFrom[i]);
        allKeloVoices = allKeloVoices && typed[i] != nullptr;
    }

    return true;
}

bool KeloSynth::isAnyVoiceActive() const noexcept
{
    for (auto* voice : voices)
        if (voice->isVoiceActive())
            return true;

    return false;
}

bool KeloSynth::actsOnController (int controllerNumber) noexcept
{
    switch (controllerNumber)
    {
        case 0x40: // sustain pedal
        case 0x42: // sostenuto pedal
        case 0x78: // all sound off
        case 0x7b: // all notes off
            return true;
        default: return false;
    }
}
