#pragma once

// The per-sample arithmetic a voice shares with the voice lanes, written once for a
// scalar (float, double) or a lane type (tiv/syn/Lanes.h). The expressions fix the
// order of every operation, so a lane's result is the scalar's to the bit.
namespace tiv::syn
{
    // The linear trapezoidal state-variable low-pass: a1, a2 and a3 from
    // g = tan (pi fc / fs) and the damping k = 1 / Q.
    template <typename F>
    inline __attribute__ ((always_inline)) void tptCoefficients (F g, F k, F& a1, F& a2, F& a3) noexcept
    {
        a1 = 1.0f / ((k + g) * g + 1.0f);
        a2 = a1 * g;
        a3 = g * a2;
    }

    // One sample through that low-pass; ic1eq and ic2eq are its integrators' states.
    template <typename F>
    inline __attribute__ ((always_inline)) F tptLowpass (F input, F& ic1eq, F& ic2eq, F a1, F a2, F a3) noexcept
    {
        const F s1 = ic1eq;
        const F s2 = ic2eq;
        const F d = input - s2;
        const F bp = a1 * s1 + a2 * d;
        const F lp = a3 * d + (a2 * s1 + s2);
        ic1eq = 2.0f * bp - s1;
        ic2eq = 2.0f * lp - s2;
        return lp;
    }

    // A sine and cosine pair turned on by a fixed angle, given as its sine and cosine.
    template <typename D>
    inline __attribute__ ((always_inline)) void rotate (D& sinPhase, D& cosPhase, D sinStep, D cosStep) noexcept
    {
        const D nextSin = sinPhase * cosStep + cosPhase * sinStep;
        cosPhase = cosPhase * cosStep - sinPhase * sinStep;
        sinPhase = nextSin;
    }
}
