#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Biased tanh saturator with first-order antiderivative anti-aliasing. The bias is
// compensated so silence maps to zero, and the gain normalised by 1 / tanh(drive).
struct DriveStage
{
    double prevInput[2] { 0.0, 0.0 };
    double prevAntiderivative[2] { 0.0, 0.0 };
    juce::SmoothedValue<float> drive { 1.0f };

    // 1 / tanh (drive) for the drive value it was computed at
    float normGain = 0.0f;
    float norm = 0.0f;

    // Clears the history and settles the drive at its target with a 20 ms ramp length.
    void prepare (double sampleRate) noexcept;

    // 1 / tanh (gain), the gain's normalisation, as the float the double-precision
    // library tanh gives.
    static float normalisation (float gain) noexcept;

    // driveParam in 0..1 maps to a gain of 1..24.
    void setDrive (float driveParam) noexcept;

    // Shapes samples 0..numSamples-1 of every channel in place. Channel 0 uses history
    // slot 0, every other channel slot 1; the drive advances once per sample frame.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // True when shaping silence on the first channel would give silence and leave every
    // state as it is: the drive settled, and the history at silence's fixed point.
    bool isAtRestOnSilence() const noexcept;

    // ln (cosh (u)) in a form that cannot overflow: within a unit or two in the last
    // place where the library form is finite, about |u| - ln 2 beyond.
    static double logCosh (double u) noexcept;

    static constexpr float bias = 0.3f;

private:
    void processMono (float* samples, int numSamples, double b, double tanhB) noexcept;

    // 1 / tanh (gain), worked out again only when the gain moves: only while the drive
    // ramps.
    float normFor (float gain) noexcept;
};
