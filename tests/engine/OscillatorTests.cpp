#include "tiv/syn/PolyBlepOsc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using tiv::syn::PolyBlepOsc;

namespace
{
    constexpr double twoPi = 6.283185307179586;

    PolyBlepOsc makeOsc (int waveform, double phase, double increment, float pulseWidth = 0.5f)
    {
        PolyBlepOsc osc;
        osc.waveform = waveform;
        osc.phase = phase;
        osc.increment = increment;
        osc.pulseWidth = pulseWidth;
        return osc;
    }

    std::vector<float> render (PolyBlepOsc osc, int numSamples)
    {
        std::vector<float> out;

        for (int i = 0; i < numSamples; ++i)
            out.push_back (osc.next());

        return out;
    }

    // Power of each DFT bin 0..n/2 of a record of n samples.
    std::vector<double> powerSpectrum (const std::vector<float>& x)
    {
        const auto n = x.size();
        std::vector<double> power (n / 2 + 1);

        for (size_t bin = 0; bin < power.size(); ++bin)
        {
            std::complex<double> sum;

            for (size_t i = 0; i < n; ++i)
                sum += static_cast<double> (x[i])
                       * std::polar (1.0, -twoPi * static_cast<double> (bin * i % n) / static_cast<double> (n));

            power[bin] = std::norm (sum);
        }

        return power;
    }
}

TEST (PolyBlepOsc, DefaultsMatchTheDocumentedRecord)
{
    const PolyBlepOsc osc;
    EXPECT_EQ (osc.sampleRate, 44100.0);
    EXPECT_EQ (osc.phase, 0.0);
    EXPECT_EQ (osc.increment, 0.0);
    EXPECT_EQ (osc.pulseWidth, 0.5f);
    EXPECT_EQ (osc.waveform, PolyBlepOsc::saw);
    EXPECT_EQ (static_cast<int> (PolyBlepOsc::saw), 0);
    EXPECT_EQ (static_cast<int> (PolyBlepOsc::pulse), 1);
    EXPECT_EQ (static_cast<int> (PolyBlepOsc::triangle), 2);
    EXPECT_EQ (static_cast<int> (PolyBlepOsc::sine), 3);
}

TEST (PolyBlepOsc, ValuesPerWaveform)
{
    // Increment 0.01 throughout: a residual acts only within 0.01 of an edge.
    struct Case
    {
        int waveform;
        float width;
        double phase;
        double expected;
    };
    const Case cases[] = {
        // The residual at an edge lands halfway between the two levels.
        { PolyBlepOsc::saw, 0.5f, 0.0, 0.0 },
        { PolyBlepOsc::pulse, 0.5f, 0.0, 0.0 },
        { PolyBlepOsc::pulse, 0.25f, 0.0, 0.5 },  // levels 1.5 and -0.5
        { PolyBlepOsc::pulse, 0.25f, 0.25, 0.5 }, // the falling edge
        { PolyBlepOsc::triangle, 0.5f, 0.0, -1.0 },
        { PolyBlepOsc::sine, 0.5f, 0.0, 0.0 },

        // Saw: 2p - 1 away from the wrap; near it u = p / dt (after) or (p - 1) / dt (before).
        { PolyBlepOsc::saw, 0.5f, 0.25, -0.5 },
        { PolyBlepOsc::saw, 0.5f, 0.5, 0.0 },
        { PolyBlepOsc::saw, 0.5f, 0.0025, -0.995 + 0.5625 }, // u = 0.25: residual -0.5625
        { PolyBlepOsc::saw, 0.5f, 0.9975, 0.995 - 0.5625 },  // u = -0.25: residual 0.5625

        // Pulse levels are 2 - 2w and -2w between the corrected samples.
        { PolyBlepOsc::pulse, 0.25f, 0.1, 1.5 },
        { PolyBlepOsc::pulse, 0.25f, 0.5, -0.5 },
        { PolyBlepOsc::pulse, 0.25f, 0.9, -0.5 },
        { PolyBlepOsc::pulse, 0.5f, 0.25, 1.0 },
        { PolyBlepOsc::pulse, 0.5f, 0.75, -1.0 },

        { PolyBlepOsc::triangle, 0.5f, 0.25, 0.0 },
        { PolyBlepOsc::triangle, 0.5f, 0.5, 1.0 },
        { PolyBlepOsc::triangle, 0.5f, 0.75, 0.0 },
        { PolyBlepOsc::triangle, 0.5f, 0.125, -0.5 },

        { PolyBlepOsc::sine, 0.5f, 0.25, 1.0 },
        { PolyBlepOsc::sine, 0.5f, 0.75, -1.0 },

        // Every value outside 0..2 plays the sine.
        { 7, 0.5f, 0.125, std::sqrt (0.5) },
        { -1, 0.5f, 0.625, -std::sqrt (0.5) },
    };

    for (const auto& c : cases)
    {
        auto osc = makeOsc (c.waveform, c.phase, 0.01, c.width);
        EXPECT_NEAR (osc.next(), c.expected, 1.0e-6)
            << "waveform " << c.waveform << ", width " << c.width << ", phase " << c.phase;
    }
}

TEST (PolyBlepOsc, PulseLevelsAtNarrowWidth)
{
    // At width 0.05 the levels are 1.9 and -0.1: the mean, not the midpoint, is removed.
    auto osc = makeOsc (PolyBlepOsc::pulse, 0.0, 1.0 / 1000.0, 0.05f);
    const auto out = render (osc, 1000);

    for (size_t i = 2; i < 1000; ++i)
    {
        if (i >= 48 && i <= 52)
            continue; // the falling edge's corrected samples

        EXPECT_NEAR (out[i], i < 50 ? 1.9 : -0.1, 1.0e-5) << "sample " << i;
    }
}

TEST (PolyBlepOsc, SawIsExactlyTheRampAwayFromTheWrap)
{
    for (double p = 0.0101; p < 0.99; p += 0.0037)
    {
        auto osc = makeOsc (PolyBlepOsc::saw, p, 0.01);
        EXPECT_EQ (osc.next(), static_cast<float> (2.0 * p - 1.0)) << "phase " << p;
    }
}

TEST (PolyBlepOsc, SawResidualIsOddAboutTheWrap)
{
    // The correction pulls the samples either side of the wrap symmetrically together.
    for (double p = 0.0005; p < 0.01; p += 0.001)
    {
        auto after = makeOsc (PolyBlepOsc::saw, p, 0.01);
        auto before = makeOsc (PolyBlepOsc::saw, 1.0 - p, 0.01);
        const float a = after.next();
        const float b = before.next();

        EXPECT_NEAR (a, -b, 1.0e-6) << "phase " << p;
        EXPECT_GT (a, static_cast<float> (2.0 * p - 1.0)) << "phase " << p;
    }
}

TEST (PolyBlepOsc, PulseHasNoDcAtAnyWidth)
{
    // 37 whole cycles in 1024 samples; the dyadic increment keeps the phase exact.
    for (float width : { 0.05f, 0.25f, 0.333f, 0.5f, 0.7f, 0.95f })
    {
        const auto out = render (makeOsc (PolyBlepOsc::pulse, 0.0, 37.0 / 1024.0, width), 1024);

        double sum = 0.0;

        for (float v : out)
            sum += static_cast<double> (v);

        EXPECT_NEAR (sum / 1024.0, 0.0, 1.0e-6) << "width " << width;
    }
}

TEST (PolyBlepOsc, SawAliasesFarLessThanTheNaiveRamp)
{
    // With an increment of k / 1024 the record holds whole cycles, so the wanted
    // harmonics fall exactly on bins k * h and everything else is aliasing.
    constexpr size_t n = 1024;

    for (size_t k : { size_t (37), size_t (101) })
    {
        auto osc = makeOsc (PolyBlepOsc::saw, 0.0, static_cast<double> (k) / static_cast<double> (n));
        std::vector<float> blep, naive;

        for (size_t i = 0; i < n; ++i)
        {
            naive.push_back (static_cast<float> (2.0 * osc.phase - 1.0));
            blep.push_back (osc.next());
        }

        auto aliasToWanted = [&] (const std::vector<float>& x)
        {
            const auto power = powerSpectrum (x);
            double wanted = 0.0, alias = 0.0;

            for (size_t bin = 1; bin < power.size(); ++bin)
                (bin % k == 0 ? wanted : alias) += power[bin];

            return 10.0 * std::log10 (alias / wanted);
        };

        EXPECT_LT (aliasToWanted (blep), aliasToWanted (naive) - 12.0) << "k " << k;
    }
}

TEST (PolyBlepOsc, ZeroIncrementHoldsTheOutputAndPhase)
{
    for (int waveform : { 0, 1, 2, 3 })
    {
        auto osc = makeOsc (waveform, 0.3, 0.0, 0.25f);
        const float first = osc.next();

        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (osc.next(), first) << "waveform " << waveform;

        EXPECT_EQ (osc.phase, 0.3);
    }
}

TEST (PolyBlepOsc, PhaseAdvancesAndWrapsOnce)
{
    struct Case
    {
        double phase, increment, expected;
    };
    const Case cases[] = {
        { 0.25, 0.5, 0.75 }, { 0.75, 0.5, 0.25 }, { 0.75, 0.25, 0.0 },
        { 0.5, 1.25, 0.75 }, { 0.75, 1.25, 1.0 }, // one subtraction only: the phase leaves [0, 1)
    };

    for (const auto& c : cases)
    {
        auto osc = makeOsc (PolyBlepOsc::sine, c.phase, c.increment);
        osc.next();
        EXPECT_EQ (osc.phase, c.expected) << c.phase << " + " << c.increment;
    }
}

TEST (PolyBlepOsc, EveryWaveformStaysInItsRange)
{
    // The residual never overshoots a level: saw, triangle and sine stay in [-1, 1]
    // and the pulse in [-2w, 2 - 2w], even where the pulse's two residuals overlap.
    struct Case
    {
        int waveform;
        float width;
        double low, high;
    };
    const Case cases[] = {
        { PolyBlepOsc::saw, 0.5f, -1.0, 1.0 },    { PolyBlepOsc::triangle, 0.5f, -1.0, 1.0 },
        { PolyBlepOsc::sine, 0.5f, -1.0, 1.0 },   { PolyBlepOsc::pulse, 0.5f, -1.0, 1.0 },
        { PolyBlepOsc::pulse, 0.05f, -0.1, 1.9 }, { PolyBlepOsc::pulse, 0.95f, -1.9, 0.1 },
    };

    for (const auto& c : cases)
    {
        for (double increment : { 0.001, 0.0137, 0.32 })
        {
            const auto out = render (makeOsc (c.waveform, 0.0, increment, c.width), 4000);

            for (float v : out)
            {
                ASSERT_GE (v, c.low - 1.0e-6) << "waveform " << c.waveform << ", increment " << increment;
                ASSERT_LE (v, c.high + 1.0e-6) << "waveform " << c.waveform << ", increment " << increment;
            }
        }
    }
}
