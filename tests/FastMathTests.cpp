#include "tiv/syn/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>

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
