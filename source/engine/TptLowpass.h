#pragma once

#include "tiv/syn/VoiceArithmetic.h"

#include <juce_core/juce_core.h>

#include <cmath>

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
        g = static_cast<float> (
            std::tan (static_cast<double> (cutoffHz) * juce::MathConstants<double>::pi / sampleRate));
        k = damping;
        tiv::syn::tptCoefficients (g, k, a1, a2, a3);
    }

    float processLowpass (float input) noexcept { return tiv::syn::tptLowpass (input, ic1eq, ic2eq, a1, a2, a3); }

    void clearState() noexcept
    {
        ic1eq = 0.0f;
        ic2eq = 0.0f;
    }
};
