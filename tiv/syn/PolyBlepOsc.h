#pragma once

#include "FastMath.h"

#include <cmath>

namespace tiv::syn
{

    // Phase-accumulator oscillator; saw and pulse edges are smoothed with a two-sample
    // polyBLEP residual. The owner writes the fields and calls next() once per sample.
    struct PolyBlepOsc
    {
        enum Waveform
        {
            saw,
            pulse,
            triangle,
            sine
        };

        double sampleRate = 44100.0; // the owner's reference for increment; never read here
        double phase = 0.0;          // one cycle = 1.0
        double increment = 0.0;      // phase advance per sample
        float pulseWidth = 0.5f;     // fraction of the cycle at the high level
        int waveform = saw;          // any value outside saw..triangle plays the sine

        // Residual of a unit step at phase 0 (and 1), for a position t within the cycle.
        static double polyBlep (double t, double dt) noexcept
        {
            if (t < dt)
            {
                const double u = t / dt;
                return u + u - u * u - 1.0;
            }

            if (t > 1.0 - dt)
            {
                const double u = (t - 1.0) / dt;
                return u * u + u + u + 1.0;
            }

            return 0.0;
        }

        // The sample at the present phase, then one step forward.
        float next() noexcept
        {
            switch (waveform)
            {
                case saw: return nextOf<saw>();
                case pulse: return nextOf<pulse>();
                case triangle: return nextOf<triangle>();
                default: return nextOf<sine>();
            }
        }

        // next() for a waveform known in advance, so a render loop can pick it once.
        template <int shape>
        float nextOf() noexcept
        {
            const double p = phase;
            const double dt = increment;
            double sample;

            if constexpr (shape == saw)
            {
                sample = (2.0 * p - 1.0) - polyBlep (p, dt);
            }
            else if constexpr (shape == pulse)
            {
                const double w = static_cast<double> (pulseWidth);
                const double naive = p < w ? 1.0 : -1.0;

                double t2 = (1.0 - w) + p;

                if (t2 >= 1.0)
                    t2 -= 1.0;

                // Removing the naive wave's mean keeps every width free of DC.
                sample = ((naive + polyBlep (p, dt)) - polyBlep (t2, dt)) - (2.0 * w - 1.0);
            }
            else if constexpr (shape == triangle)
            {
                sample = std::abs (p - 0.5) * -4.0 + 1.0;
            }
            else
            {
                sample = sinTwoPi (p);
            }

            advance();
            return static_cast<float> (sample);
        }

        // One step forward; the wrap subtracts once.
        void advance() noexcept
        {
            const double advanced = phase + increment;
            phase = advanced >= 1.0 ? advanced - 1.0 : advanced;
        }
    };

} // namespace tiv::syn
