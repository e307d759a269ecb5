#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "tiv/syn/PolyBlepOsc.h"

#include <atomic>

// Raw (plain) values of the voice parameters, owned by the parameter tree and read by
// every voice at note start and at the start of each render call.
struct VoiceParams
{
    std::atomic<float>* shape = nullptr;
    std::atomic<float>* pw = nullptr;
    std::atomic<float>* sub = nullptr;
    std::atomic<float>* cutoff = nullptr;
    std::atomic<float>* reso = nullptr;
    std::atomic<float>* envamt = nullptr;
    std::atomic<float>* keytrack = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* decay = nullptr;
    std::atomic<float>* sustain = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* glide = nullptr;
};

// Linear trapezoidal state-variable filter; only the low-pass output is used.
struct TptLowpass
{
    double sampleRate = 44100.0;
    float g = 0.0f;
    float k = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    // cutoffHz must lie below half the sample rate; damping = 1 / Q.
    void setCoefficients (float cutoffHz, float damping) noexcept
    {
        g = static_cast<float> (std::tan (static_cast<double> (cutoffHz) * juce::MathConstants<double>::pi / sampleRate));
        k = damping;
        a1 = 1.0f / ((k + g) * g + 1.0f);
        a2 = a1 * g;
        a3 = g * a2;
    }

    float processLowpass (float input) noexcept
    {
        const float s1 = ic1eq;
        const float s2 = ic2eq;
        const float d = input - s2;
        const float bp = a1 * s1 + a2 * d;
        const float lp = a3 * d + (a2 * s1 + s2);
        ic1eq = 2.0f * bp - s1;
        ic2eq = 2.0f * lp - s2;
        return lp;
    }

    void clearState() noexcept
    {
        ic1eq = 0.0f;
        ic2eq = 0.0f;
    }
};

// The one sound: every note on every channel.
class KeloSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;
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
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    // A render call in three steps, so the synthesiser can render several voices side
    // by side between the first and the last (see VoiceLanes.h). beginRender reads
    // the parameters into `setup` and returns false when the voice is idle; endRender
    // frees the voice once its envelope has ended.
    bool beginRender() noexcept;
    void renderSamples (float* left, float* right, int numSamples) noexcept;
    void endRender() noexcept;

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
    juce::ADSR adsr;
    int noteNumber = 60;
    float velocityGain = 1.0f;
    double bendSemitones = 0.0;
    double currentFrequency = 0.0;   // 0: the voice has never sounded
    double targetFrequency = 440.0;

    // Release bookkeeping: juce::ADSR hides its level, and its setParameters would
    // re-derive a running release from the sustain level.
    bool released = false;
    float envelopeLevel = 0.0f;      // the envelope's last output

    // What one render call works with, read at its start.
    struct Setup
    {
        int shape = tiv::syn::PolyBlepOsc::saw;
        float subLevel = 0.0f;
        float cutoff = 0.0f;
        float envAmount = 0.0f;
        float keyOctaves = 0.0f;
        float damping = 1.0f;
        float nyquistLimit = 0.0f;
        double radiansPerHz = 0.0;
        double glideCoeff = 1.0;
        bool gliding = false;   // the pitch moves during this call
    };

    Setup setup;

    // 2^(bendSemitones / 12), kept until the wheel moves
    double cachedBendSemitones = 0.0;
    double bendRatio = 1.0;

private:
    void refreshEnvelope() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloVoice)
};
