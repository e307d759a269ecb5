#pragma once

#include "VoiceLanes.h"

// The voice manager. The framework allocates, steals and releases the voices as
// always; only the rendering differs: voices that sound the same waveform and do not
// glide are rendered side by side by renderVoiceLanes, one per SIMD lane (up to eight
// at a time, four in the narrow form), with the result of rendering them alone to the
// bit. A gliding voice, or any voice that is not a KeloVoice, renders alone. Each voice
// adds into the buffer in voice order, as the framework's own loop would.
class KeloSynth : public juce::Synthesiser
{
public:
    using Lanes = LaneForm;

    // The widest form this build and processor can run, picked when the synthesiser
    // is made; tests and benchmarks pick the others to compare them on one machine.
    Lanes lanes = widestAvailable();

    // Whether any voice plays a note; without the framework's lock, which getVoice takes
    // and the render path, inside the framework's own render call or not, can do without.
    bool isAnyVoiceActive() const noexcept;

    // Renders a block as renderNextBlock does: the same events handled at the same
    // samples, the same voices sounding, the same bits. But an event that changes no
    // note (see isMarkable) no longer cuts the block into render calls of its own: the
    // voices take it at its sample inside their loops. With every voice a KeloVoice and
    // lanes to render them in; otherwise this is renderNextBlock.
    void render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample, int numSamples);

    // Besides notes, what the synthesiser acts on is the pitch wheel and the controllers
    // for which this is true: sustain, sostenuto, all sound off and all notes off, which
    // the framework's synthesiser handles. The voices ignore every other controller and
    // any pressure, so the plug-in asks hosts to send no others.
    static bool actsOnController (int controllerNumber) noexcept;

    // An event whose handling moves at most the pitch wheel: every voice's note, envelope
    // and pedals stay as they are.
    static bool isMarkable (const juce::MidiMessage& message) noexcept;

protected:
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

private:
    // The voices as KeloVoice (null for any other kind), worked out again only when the
    // framework's list of voices changes, not every render call.
    static constexpr int mostTypedVoices = 32;
    juce::SynthesiserVoice* typedFrom[mostTypedVoices] {};
    KeloVoice* typed[mostTypedVoices] {};
    int numTyped = -1;
    bool allKeloVoices = false; // every one of them a KeloVoice

    // The voices' parameters as last read, with what follows from them.
    KeloVoice::Reading reading;

    // The marks of the render call being gathered.
    EventMarks marks;

    // The lanes each group of a render call left, for the same group's next call.
    LaneCache laneCaches[2];

    // How the last render call rendered its voices: the sounding ones in voice order, in
    // groups side by side. While no voice's planStamp has moved and the lanes' form is
    // the same, the next call renders the same groups without going through the voices
    // again: each would set up nothing new, glide no more than before and keep its bend;
    // after a moved parameter, each is set up again first. Kept only from a call in which
    // every voice that sounded went into a group and took the shared reading.
    struct Plan
    {
        bool valid = false;
        Lanes lanes = Lanes::none;
        std::uint64_t generation = 0;
        std::uint64_t stamps[mostTypedVoices] {};
        KeloVoice* voices[mostTypedVoices] {};
        int groupEnds[mostTypedVoices] {};
        int numVoices = 0, numGroups = 0;
    };

    Plan plan;

    enum class PlanCheck
    {
        stale,       // a voice's stamp or the lanes' form moved: the voices are gone through
        holds,       // the last call's groups, as the cache left them
        readingMoved // the same groups, once every voice is set up from the new reading
    };

    // Reads the parameters, unless the plan is stale.
    PlanCheck checkPlan() noexcept;

    bool refreshTypedVoices() noexcept;

    // One render call of every voice, from startSample; the voices take the marks. With
    // typedInOrder, the typed list is up to date.
    void renderCall (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, const EventMarks* callMarks,
                     bool typedInOrder);

    // Keeps an event for a mark at offset from the call's start; false when full.
    bool mark (const juce::MidiMessageMetadata& metadata, int offset) noexcept;

    // Where the audio thread takes and releases the framework's lock, never inlined: the
    // real-time check allows a lock by the function it is taken in, so each function
    // it names does nothing else, and a lock taken anywhere else fails it. The framework
    // releases its lock as the last act of its event handlers and of its own render
    // loop, and such a release shows the frame that called them; hence the event and the
    // fallback are handed over here too.
    __attribute__ ((noinline)) void lockVoices() const noexcept;
    __attribute__ ((noinline)) void unlockVoices() const noexcept;
    __attribute__ ((noinline)) void handleEvent (const juce::MidiMessage& message);
    __attribute__ ((noinline)) void renderEachVoiceAlone (juce::AudioBuffer<float>& buffer,
                                                          const juce::MidiBuffer& midi, int startSample,
                                                          int numSamples);
};
