#include "tiv/syn/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The polynomial forms against the library over the ranges the engine feeds them.
TEST (FastMath, SineAndCosineOfAPhase)
{
    double worstSin = 0.0, worstCos = 0.0;
    for (int i = 0; i < 200000; ++i)
    {
        const double p = i / 200000.0;
        worstSin = std::max (worstSin, std::abs (tiv::syn::sinTwoPi (p) - std::sin (6.283185307179586 * p)));
        worstCos = std::max (worstCos, std::abs (tiv::syn::cosTwoPi (p) - std::cos (6.283185307179586 * p)));
    }
    EXPECT_LT (worstSin, 1.0e-13);
    EXPECT_LT (worstCos, 1.0e-13);
}

TEST (FastMath, TangentUpToTheNyquistLimit)
{
    double worst = 0.0;
    for (int i = 1; i <= 200000; ++i)
    {
        const double x = 0.49 * 3.141592653589793 * i / 200000.0;
        worst = std::max (worst, std::abs (tiv::syn::tanBelowHalfPi (x) / std::tan (x) - 1.0));
    }
    EXPECT_LT (worst, 1.0e-12);
}

TEST (FastMath, Exp2MatchesTheLibraryToTheBit)
{
    int differ = 0, checked = 0;
    for (float x = -12.0f; x < 12.0f; x += 0.000731f, ++checked)
        differ += tiv::syn::exp2Float (x) != std::exp2 (x) ? 1 : 0;

    for (float x : { 0.0f, 1.0f, -1.0f, 5.0f, -5.0f, 10.583333f, 0.5f, -0.03125f })
        EXPECT_EQ (tiv::syn::exp2Float (x), std::exp2 (x)) << x;

    EXPECT_GT (checked, 30000);
    EXPECT_EQ (differ, 0);
}

TEST (FastMath, ExpLog1pAndLogCoshAgainstTheLibrary)
{
    // Relative error in units of the last place, over log-spaced and uniform samples.
    struct Range
    {
        double low, high;
    };
    const auto ulps = [] (double value, double reference)
    { return reference == 0.0 ? std::abs (value) : std::abs (value - reference) / (std::abs (reference) * 0x1p-52); };

    double worstExp = 0.0, worstLog = 0.0, worstCosh = 0.0;

    for (const auto& range : { Range { -80.0, 0.0 }, Range { -700.0, 700.0 }, Range { -1.0e-6, 1.0e-6 } })
        for (int i = 0; i <= 100000; ++i)
        {
            const double x = range.low + (range.high - range.low) * i / 100000.0;
            worstExp = std::max (worstExp, ulps (tiv::syn::expModerate (x), std::exp (x)));
        }

    for (int i = 0; i <= 200000; ++i)
    {
        const double uniform = i / 200000.0;
        const double logSpaced = std::pow (10.0, -300.0 + 300.0 * uniform);

        for (double t : { uniform, logSpaced })
            worstLog = std::max (worstLog, ulps (tiv::syn::log1pUnit (t), std::log1p (t)));
    }

    // ln cosh in absolute terms, as the drive's difference quotient sees it.
    for (int i = -300000; i <= 300000; ++i)
    {
        const double u = i / 6000.0;
        const double reference = std::abs (u) + std::log1p (std::exp (-2.0 * std::abs (u))) - 0.69314718055994530942;
        worstCosh = std::max (worstCosh, std::abs (tiv::syn::logCosh (u) - reference));
    }

    EXPECT_LT (worstExp, 1.0);
    EXPECT_LT (worstLog, 1.0);
    EXPECT_LT (worstCosh, 5.0e-16);

    // Far out the middle term vanishes; infinities and NaN pass through as the library form has them.
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (double u : { 40.0, -41.5, 354.0, 1.0e6, -1.0e30, 1.0e300, inf, -inf })
        EXPECT_EQ (tiv::syn::logCosh (u),
                   std::abs (u) + std::log1p (std::exp (-2.0 * std::abs (u))) - 0.69314718055994530942)
            << u;

    EXPECT_TRUE (std::isnan (tiv::syn::logCosh (std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ (tiv::syn::log1pUnit (1.0e-300), 1.0e-300);
}
