#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

#include "TptLowpass.h"
#include "VoiceParams.h"
#include "tiv/syn/Envelope.h"
#include "tiv/syn/PolyBlepOsc.h"

// The one sound: every note on every channel.
class KeloSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;
};

// The events inside a render call that change no note (the pitch wheel, pressure, the
// controllers the synthesiser ignores), each kept at the sample where the framework's
// own loop would have handled it, cutting the call there. The voices take the wheel's
// moves at those samples and go on from each as the next render call would have; the
// synthesiser hands the events to the framework's handler once the call is rendered.
struct EventMarks
{
    static constexpr int mostMarks = 128, mostEvents = 256;

    struct Event
    {
        juce::MidiMessageMetadata metadata;
        int wheelChannel = 0; // 1 to 16 for a move of the pitch wheel, else 0
        int wheelValue = 0;
    };

    // A sample where events are handled: after the call's first, no later than its end
    // (where they come after the call, before the event that ends it).
    struct Mark
    {
        int offset = 0;
        int firstEvent = 0, numEvents = 0;
    };

    Mark marks[mostMarks];
    Event events[mostEvents];
    int numMarks = 0, numEvents = 0;

    void clear() noexcept { numMarks = numEvents = 0; }
};

class KeloVoice : public juce::SynthesiserVoice
{
public:
    explicit KeloVoice (VoiceParams& voiceParams);

    // Sets every sample rate the voice keeps and clears the filter; notes are left alone.
    void prepare (double sampleRate);

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                    int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void setCurrentPlaybackSampleRate (double newRate) override;
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    // What the filter's g is worked out from besides the envelope's level; laid out
    // without padding, so that two can be compared as bytes.
    struct FilterInputs
    {
        float cutoff = 0.0f;
        float envAmount = 0.0f;
        float keyOctaves = 0.0f;
        float nyquistLimit = 0.0f;
        double radiansPerHz = 0.0;
    };

    static_assert (sizeof (FilterInputs) == 4 * sizeof (float) + sizeof (double));

    // What one render call works with, read at its start.
    struct Setup
    {
        int shape = tiv::syn::PolyBlepOsc::saw;
        float subLevel = 0.0f;
        FilterInputs filter;
        float damping = 1.0f;
        double glideCoeff = 1.0;
        bool gliding = false; // the pitch moves during this call
    };

    // What a render call reads from the parameters, and what follows from those values
    // and the sample rates alone: the same for every voice that reads the same
    // parameters, so the synthesiser reads them once for all of its voices.
    struct Reading
    {
        const VoiceParams* source = nullptr;
        float shape = 0.0f, pw = 0.0f, sub = 0.0f, cutoff = 0.0f, reso = 0.0f, envamt = 0.0f, keytrack = 0.0f;
        float attack = 0.0f, decay = 0.0f, sustain = 0.0f, release = 0.0f, glide = 0.0f;
        double sampleRate = 0.0, filterRate = 0.0;

        float pulseWidth = 0.0f;

        // Every voice's set-up but its key tracking, which depends on its note.
        Setup common;

        // Count the updates that changed a value or a rate, and those that changed the
        // envelope's times or sustain level.
        std::uint64_t generation = 0, envelopeGeneration = 0;

        // Loads every value from params; works the rest out again only when a value or
        // a rate differs from the last time.
        void update (const VoiceParams& params, double voiceRate, double filterSampleRate) noexcept;

        // Whether it was taken from the parameters and rates this voice reads.
        bool suits (const KeloVoice& voice) const noexcept
        {
            return source == voice.params && sampleRate == voice.getSampleRate()
                   && filterRate == voice.filter.sampleRate;
        }
    };

    // A render call in three steps, so the synthesiser can render several voices side
    // by side between the first and the last (see VoiceLanes.h). beginRender reads
    // the parameters into `setup` (or takes them from a reading that suits the voice)
    // and returns false when the voice is idle; endRender frees the voice once its
    // envelope has ended.
    bool beginRender() noexcept;
    bool beginRender (const Reading& reading) noexcept;
    void renderSamples (float* left, float* right, int numSamples, const EventMarks* marks = nullptr) noexcept;
    void endRender() noexcept;

    // The wheel's moves at a mark, taken as the framework hands them to a voice; then
    // the bend ratio for the new position.
    void takeMark (const EventMarks& marks, const EventMarks::Mark& mark) noexcept;

    // bendRatio for bendSemitones, worked out again only when the wheel has moved; from
    // a voice already bent as far, when given one.
    void refreshBendRatio (const KeloVoice* bentAsFar = nullptr) noexcept;

    // Cutoff in Hz after both clamps: the audible range, then below Nyquist.
    static float clampCutoff (float cutoffHz, double sampleRate) noexcept;

    static float clampCutoff (float cutoffHz, float nyquistLimit) noexcept
    {
        const float audible = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, 20000.0f);
        return audible < 20.0f ? 20.0f : std::min (audible, nyquistLimit);
    }

    VoiceParams* params;
    tiv::syn::PolyBlepOsc osc;
    tiv::syn::PolyBlepOsc subOsc;
    TptLowpass filter;
    tiv::syn::Envelope adsr;
    int noteNumber = 60;
    float velocityGain = 1.0f;
    double bendSemitones = 0.0;
    double currentFrequency = 0.0; // 0: the voice has never sounded
    double targetFrequency = 440.0;

    // Release bookkeeping: the envelope's setParameters would re-derive a running
    // release from the sustain level.
    bool released = false;
    float envelopeLevel = 0.0f; // the envelope's last output

    // The envelope ended the last render call at a fixed point: every step returns the
    // level it holds until a note starts or stops or its parameters change, so it need
    // not be stepped to know the levels of the next call.
    bool envelopeAtRest = false;

    Setup setup;

    // What filter.g was last worked out from by the voice lanes: it holds while these
    // are the same to the bit (the same inputs give the same g). A level of -1 matches
    // no envelope level.
    FilterInputs gInputs;
    float gLevel = -1.0f;

    // 2^(bendSemitones / 12), kept until the wheel moves
    double cachedBendSemitones = 0.0;
    double bendRatio = 1.0;

    // The sine and cosine of the sub-oscillator's turn per sample at an increment, by
    // which its sine rotates while the pitch holds.
    void rotationStep (double subIncrement, double& sinStep, double& cosStep) noexcept;

    // Move on whenever the voice's state changes other than in the voice lanes, and
    // when the lanes store theirs back; and whenever it is set up again: lanes kept from
    // an earlier call hold the voice's state, and what its set-up gives them, only
    // while these are the ones they recorded (see LaneCache).
    std::uint64_t laneStamp = 0, setupStamp = 0;

    // Moves on whenever what the synthesiser's plan of a render call rests on may have
    // changed: whether the voice sounds, its note, pitch, bend, glide or sample rate (see
    // KeloSynth::Plan). The parameters the voice reads are the reading's business.
    std::uint64_t planStamp = 0;

private:
    void refreshEnvelope (float attack, float decay, float sustain, float release) noexcept;

    // The reading, and its generation, that `setup`, the oscillators' shape and the
    // envelope's parameters were last taken from; none after a note starts or stops.
    const Reading* setupFrom = nullptr;
    std::uint64_t setupGeneration = 0, envelopeGeneration = 0;

    // renderSamples between two marks: what one render call of that length does.
    void renderRun (float* left, float* right, int numSamples) noexcept;

    double cachedSubIncrement = -1.0;
    double cachedSinStep = 0.0, cachedCosStep = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloVoice)
};
