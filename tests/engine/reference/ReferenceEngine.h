#pragma once

#include "KeloVoice.h"

// The engine in its plain per-sample form: every quantity evaluated every sample with
// the library's functions. The optimised engine must render the same audio.
namespace reference
{
    struct Oscillator
    {
        double phase = 0.0;
        double increment = 0.0;
        float pulseWidth = 0.5f;
        int waveform = 0;

        static double polyBlep (double t, double dt);
        float next();
    };

    class Voice : public juce::SynthesiserVoice
    {
    public:
        explicit Voice (VoiceParams& p)
            : params (p)
        {
        }

        void prepare (double sampleRate);
        bool canPlaySound (juce::SynthesiserSound* sound) override;
        void startNote (int note, float velocity, juce::SynthesiserSound*, int wheel) override;
        void stopNote (float, bool allowTailOff) override;
        void pitchWheelMoved (int wheel) override;
        void controllerMoved (int, int) override {}
        void renderNextBlock (juce::AudioBuffer<float>& buffer, int start, int num) override;
        using juce::SynthesiserVoice::renderNextBlock;

    private:
        void refreshEnvelope();

        VoiceParams& params;
        Oscillator osc, subOsc;
        double rate = 44100.0;
        float g = 0, k = 1, a1 = 0, a2 = 0, a3 = 0, ic1eq = 0, ic2eq = 0;
        juce::ADSR adsr;
        int noteNumber = 60;
        float velocityGain = 1.0f;
        double bendSemitones = 0.0, currentFrequency = 0.0, targetFrequency = 440.0;
        bool released = false;
        float envelopeLevel = 0.0f;
    };

    // Synthesiser, drive stage and output volume as the processor runs them.
    class Engine
    {
    public:
        Engine (VoiceParams& voiceParams, std::atomic<float>& drive, std::atomic<float>& volume);

        void prepare (double sampleRate);
        void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

        juce::Synthesiser synth;

    private:
        std::atomic<float>& driveParam;
        std::atomic<float>& volumeParam;
        double prevInput[2] {}, prevF[2] {};
        juce::SmoothedValue<float> drive { 1.0f }, gain { 1.0f };
    };
}
