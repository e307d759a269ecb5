#include "DriveStage.h"

#include "tiv/syn/CpuFeatures.h"
#include "tiv/syn/FastMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

float DriveStage::normFor (float gain) noexcept
{
    if (gain != normGain)
    {
        normGain = gain;
        norm = normalisation (gain);
    }

    return norm;
}

namespace
{
    // 1 / tanh (gain) as (1 + e) / (1 - e) with e = exp (-2 gain): one exponential instead
    // of the library tanh's expm1 and division, and the same float for every gain from 0.5
    // to 32 (the drive's reach is 1 to 24), as a test shows for each one. The exponential
    // has no branch, so a ramp's gains are normalised in a loop that vectorises.
    inline __attribute__ ((always_inline)) float normalisationOf (float gain) noexcept
    {
        const double e = tiv::syn::expModerate (-2.0 * static_cast<double> (gain));
        return static_cast<float> ((1.0 + e) / (1.0 - e));
    }
}

float DriveStage::normalisation (float gain) noexcept
{
    return normalisationOf (gain);
}

double DriveStage::logCosh (double u) noexcept
{
    return tiv::syn::logCosh (u);
}

namespace
{
    // The bias's tanh must be bit-identical to the run-time tanh of the midpoint branch,
    // or settled silence would leave a residue; a constant folded at compile time may
    // round differently from the library, so the bias is read at run time.
    volatile float runTimeBias = DriveStage::bias;

    // Worked out as the library loads rather than on first use: a function's static is
    // first reached on the audio thread, behind a guard that waits when two instances
    // start together.
    const double tanhOfBias = std::tanh (static_cast<double> (runTimeBias));

    // Silence enters as the bias; a sample equal to the last one takes the midpoint
    // branch, whose tanh the bias compensation cancels to zero, and stores the same
    // history again.
    const double restInput = static_cast<double> (runTimeBias);
    const double restAntiderivative = DriveStage::logCosh (restInput);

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

bool DriveStage::isAtRestOnSilence() const noexcept
{
    // Right after preparation the history is not there yet.
    return ! drive.isSmoothing() && prevInput[0] == restInput && prevAntiderivative[0] == restAntiderivative;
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
    const double tanhB = tanhOfBias;
    float* const* channels = buffer.getArrayOfWritePointers();

    if (numChannels == 1)
    {
        // The processor's usual case: one channel shaped here, the other copied.
        processMono (channels[0], numSamples, b, tanhB);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float gd = drive.getNextValue();
        const double gain = static_cast<double> (gd);
        const float normalisation = normFor (gd);

        const float first = channels[0][i];
        const bool slotsInStep = prevInput[1] == prevInput[0] && prevAntiderivative[1] == prevAntiderivative[0];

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
            sample = normalisation * static_cast<float> (y - tanhB);
        }
    }
}

namespace
{
    // The chunk's antiderivatives and difference quotients, u[1..n] against u[0..n-1],
    // into x[0..n-1]; irregular[i] marks a frame whose step is tiny or not finite, for
    // which the quotient means nothing. Returns whether any frame is marked. Inlined
    // into one function per instruction set below.
    inline __attribute__ ((always_inline)) bool shapeChunkLoops (const double* u, double* f, double* irregular,
                                                                 const float* gains, float* norms, float* x, int n,
                                                                 double tanhB) noexcept
    {
        // While the drive ramps, each frame's gain is normalised here; settled, the
        // caller has filled norms with the one normalisation.
        if (gains != nullptr)
            for (int i = 0; i < n; ++i)
                norms[i] = normalisationOf (gains[i]);

        for (int i = 1; i <= n; ++i)
            f[i] = tiv::syn::logCosh (u[i]);

        // The marks are doubles: an integer from a double comparison stops the vectoriser.
        constexpr double largest = std::numeric_limits<double>::max();

        for (int i = 0; i < n; ++i)
        {
            const double delta = u[i + 1] - u[i];
            const double size = std::abs (delta);
            irregular[i] = ((size >= 1.0e-6) & (size <= largest)) ? 0.0 : 1.0;
            x[i] = norms[i] * static_cast<float> ((f[i + 1] - f[i]) / delta - tanhB);
        }

        // The marks' bits or-ed together, which vectorises where a search would not.
        std::uint64_t anyIrregular = 0;

        for (int i = 0; i < n; ++i)
        {
            std::uint64_t bits;
            std::memcpy (&bits, irregular + i, sizeof (bits));
            anyIrregular |= bits;
        }

        return anyIrregular != 0;
    }

    using ShapeChunk = bool (*) (const double*, double*, double*, const float*, float*, float*, int, double) noexcept;

    bool shapeChunkBaseline (const double* u, double* f, double* irregular, const float* gains, float* norms, float* x,
                             int n, double tanhB) noexcept
    {
        return shapeChunkLoops (u, f, irregular, gains, norms, x, n, tanhB);
    }

#if defined(__x86_64__) && defined(__GNUC__)
    // The same loops built for wider vectors; they round identically, as no
    // multiply-add is fused.
    __attribute__ ((target ("avx2"))) bool shapeChunkAvx2 (const double* u, double* f, double* irregular,
                                                           const float* gains, float* norms, float* x, int n,
                                                           double tanhB) noexcept
    {
        return shapeChunkLoops (u, f, irregular, gains, norms, x, n, tanhB);
    }

    __attribute__ ((target ("avx512f"))) bool shapeChunkAvx512 (const double* u, double* f, double* irregular,
                                                                const float* gains, float* norms, float* x, int n,
                                                                double tanhB) noexcept
    {
        return shapeChunkLoops (u, f, irregular, gains, norms, x, n, tanhB);
    }
#endif

    // Picked once, when the module loads, for the processor at hand.
    const ShapeChunk shapeChunk = []() -> ShapeChunk
    {
#if defined(__x86_64__) && defined(__GNUC__)
        if (tiv::syn::cpu::hasQuickAvx512())
            return shapeChunkAvx512;

        if (tiv::syn::cpu::hasAvx2())
            return shapeChunkAvx2;
#endif

        return shapeChunkBaseline;
    }();
}

void DriveStage::processMono (float* const samples, int numSamples, double b, double tanhB) noexcept
{
    // The antiderivative of each sample depends on that sample alone, so a chunk of them
    // is taken in loops the compiler vectorises; the history carries across through
    // u[0] and f[0], and only the rare branches of the quotient go sample by sample.
    constexpr int chunk = 128;
    double u[chunk + 1], f[chunk + 1], irregular[chunk];
    float gains[chunk], norms[chunk];
    u[0] = prevInput[0];
    f[0] = prevAntiderivative[0];

    // A settled input repeats the midpoint's argument; silence repeats b itself. The
    // tanh is the library's either way, so reusing it changes no bit.
    double lastMidpoint = b, lastMidpointTanh = tanhB;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = juce::jmin (chunk, numSamples - start);
        float* const x = samples + start;

        const bool ramping = drive.isSmoothing();

        if (ramping)
        {
            for (int i = 0; i < n; ++i)
            {
                const float gd = drive.getNextValue();
                gains[i] = gd;
                u[i + 1] = static_cast<double> (x[i]) * static_cast<double> (gd) + b;
            }
        }
        else
        {
            // A settled drive returns its target without moving, so it is read once.
            const float gd = drive.getTargetValue();
            const float normalisation = normFor (gd);
            const double gain = static_cast<double> (gd);

            for (int i = 0; i < n; ++i)
            {
                norms[i] = normalisation;
                u[i + 1] = static_cast<double> (x[i]) * gain + b;
            }
        }

        const bool anyIrregular = shapeChunk (u, f, irregular, ramping ? gains : nullptr, norms, x, n, tanhB);

        for (int i = 0; anyIrregular && i < n; ++i)
        {
            if (irregular[i] == 0.0)
                continue;

            double y;

            if (std::abs (u[i + 1] - u[i]) < 1.0e-6)
            {
                const double midpoint = (u[i] + u[i + 1]) * 0.5;

                if (midpoint != lastMidpoint)
                {
                    lastMidpoint = midpoint;
                    lastMidpointTanh = std::tanh (midpoint);
                }

                y = lastMidpointTanh;
            }
            else
            {
                y = std::tanh (u[i + 1]); // an infinite input: the limit of the difference quotient
            }

            x[i] = norms[i] * static_cast<float> (y - tanhB);
        }

        u[0] = u[n];
        f[0] = f[n];
    }

    prevInput[0] = u[0];
    prevAntiderivative[0] = f[0];

    // Slot 1 keeps in step, so a later stereo block starts with equal channels.
    if (numSamples > 0)
    {
        prevInput[1] = u[0];
        prevAntiderivative[1] = f[0];
    }
}
