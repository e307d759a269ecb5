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

    // Besides notes, what the synthesiser acts on is the pitch wheel and the controllers
    // for which this is true: sustain, sostenuto, all sound off and all notes off, which
    // the framework's synthesiser handles. The voices ignore every other controller and
    // any pressure, so the plug-in asks hosts to send no others.
    static bool actsOnController (int controllerNumber) noexcept;

protected:
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

private:
    // The voices as KeloVoice (null for any other kind), worked out again only when the
    // framework's list of voices changes, not every render call.
    static constexpr int mostTypedVoices = 32;
    juce::SynthesiserVoice* typedFrom[mostTypedVoices] {};
    KeloVoice* typed[mostTypedVoices] {};
    int numTyped = -1;

    // The voices' parameters as last read, with what follows from them.
    KeloVoice::Reading reading;

    bool refreshTypedVoices() noexcept;
};
