#include "DriveStage.h"

#include <cmath>

void DriveStage::prepare (double sampleRate) noexcept
{
    for (int s = 0; s < 2; ++s)
    {
        prevInput[s] = 0.0;
        prevAntiderivative[s] = 0.0;
    }

    drive.reset (sampleRate, 0.02);
}

void DriveStage::setDrive (float driveParam) noexcept
{
    // Through the percentage: the round trip can move the last bit, and the target is
    // kept bit-exact with the percent-based formula.
    drive.setTargetValue (1.0f + 23.0f * ((driveParam * 100.0f) / 100.0f));
}

double DriveStage::logCosh (double u) noexcept
{
    const double a = std::abs (u);
    return a + std::log1p (std::exp (-2.0 * a)) - 0.69314718055994530942;
}

namespace
{
    // The bias's tanh must be bit-identical to the run-time tanh of the midpoint branch,
    // or settled silence would leave a residue; a constant folded at compile time may
    // round differently from the library, so the bias is read at run time.
    volatile float runTimeBias = DriveStage::bias;

    // One antiderivative step of tanh against a channel's history; returns the shaped
    // value before bias removal and normalisation.
    inline double antiderivativeStep (double u, double& prevU, double& prevF) noexcept
    {
        const double f = DriveStage::logCosh (u);
        const double delta = u - prevU;
        double y;

        if (std::abs (delta) < 1.0e-6)
            y = std::tanh ((prevU + u) * 0.5);
        else if (std::isfinite (delta))
            y = (f - prevF) / delta;
        else
            y = std::tanh (u); // an infinite input: the limit of the difference quotient

        prevU = u;
        prevF = f;
        return y;
    }
}

void DriveStage::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int numChannels = buffer.getNumChannels();

    if (numChannels <= 0)
    {
        drive.skip (juce::jmax (0, numSamples));
        return;
    }

    const double b = static_cast<double> (runTimeBias);
    const double tanhB = std::tanh (b);
    float* const* channels = buffer.getArrayOfWritePointers();

    if (numChannels == 1)
    {
        // The processor's usual case: one channel shaped here, the other copied.
        float* const samples = channels[0];
        double prevU = prevInput[0], prevF = prevAntiderivative[0];

        for (int i = 0; i < numSamples; ++i)
        {
            const float gd = drive.getNextValue();

            if (gd != normGain)
            {
                normGain = gd;
                norm = static_cast<float> (1.0 / std::tanh (static_cast<double> (gd)));
            }

            const double u = static_cast<double> (samples[i]) * static_cast<double> (gd) + b;
            samples[i] = norm * static_cast<float> (antiderivativeStep (u, prevU, prevF) - tanhB);
        }

        prevInput[0] = prevU;
        prevAntiderivative[0] = prevF;

        // Slot 1 keeps in step, so a later stereo block starts with equal channels.
        if (numSamples > 0)
        {
            prevInput[1] = prevU;
            prevAntiderivative[1] = prevF;
        }

        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float gd = drive.getNextValue();
        const double gain = static_cast<double> (gd);

        // The normalisation only moves while the drive ramps.
        if (gd != normGain)
        {
            normGain = gd;
            norm = static_cast<float> (1.0 / std::tanh (gain));
        }

        const float first = channels[0][i];
        const bool slotsInStep = prevInput[1] == prevInput[0]
                              && prevAntiderivative[1] == prevAntiderivative[0];

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float& sample = channels[ch][i];

            // The voices write one signal to both channels; with equal history the
            // second channel's result is the first one's, so it is copied, not recomputed.
            if (ch == 1 && slotsInStep && sample == first)
            {
                sample = channels[0][i];
                prevInput[1] = prevInput[0];
                prevAntiderivative[1] = prevAntiderivative[0];
                continue;
            }

            const int s = ch == 0 ? 0 : 1;
            const double u = static_cast<double> (sample) * gain + b;
            const double y = antiderivativeStep (u, prevInput[s], prevAntiderivative[s]);
            sample = norm * static_cast<float> (y - tanhB);
        }
    }
}
