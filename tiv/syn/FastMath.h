#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tiv::syn
{

    // Polynomial forms of the library functions for the ranges the engine uses. Their
    // error stays far below the rounding of the single-precision samples and filter
    // coefficients they feed, at a fraction of the library's cost. A resonant filter
    // followed by the drive can lift a one-bit difference in a sample well into the
    // audible range, so the bounds are kept near double precision, not float.

    // sin (x) and cos (x) for x in [0, pi/2] by their Taylor series to x^17 and x^18;
    // absolute error below 5e-14 and 1e-14. The sine is written once for doubles and for
    // vectors of them (see Lanes.h).
    template <typename Double>
    inline __attribute__ ((always_inline)) Double sinQuadrantOf (Double x) noexcept
    {
        const Double z = x * x;
        // clang-format off
        return x * (1.0 + z * (-1.6666666666666666e-1 + z * (8.3333333333333333e-3
                  + z * (-1.9841269841269841e-4 + z * (2.7557319223985891e-6
                  + z * (-2.5052108385441719e-8 + z * (1.6059043836821615e-10
                  + z * (-7.6471637318198165e-13 + z * 2.8114572543455208e-15))))))));
        // clang-format on
    }

    inline double sinQuadrant (double x) noexcept
    {
        return sinQuadrantOf (x);
    }

    inline double cosQuadrant (double x) noexcept
    {
        const double z = x * x;
        // clang-format off
        return 1.0 + z * (-0.5 + z * (4.1666666666666667e-2 + z * (-1.3888888888888889e-3
                   + z * (2.4801587301587302e-5 + z * (-2.7557319223985891e-7
                   + z * (2.0876756987868099e-9 + z * (-1.1470745597729725e-11
                   + z * (4.7794773323873853e-14 + z * -1.5619206968586225e-16))))))));
        // clang-format on
    }

    // sin (2 pi p) for a phase p in [0, 1).
    inline double sinTwoPi (double p) noexcept
    {
        // Fold onto [0, 1/4] by the sine's symmetries; each step is exact.
        const double sign = p < 0.5 ? 1.0 : -1.0;
        const double half = p < 0.5 ? p : p - 0.5;
        const double quarter = half <= 0.25 ? half : 0.5 - half;
        return sign * sinQuadrant (6.283185307179586 * quarter);
    }

    // cos (2 pi p) for a phase p in [0, 1), as the sine a quarter turn on.
    inline double cosTwoPi (double p) noexcept
    {
        const double q = p + 0.25;
        return sinTwoPi (q < 1.0 ? q : q - 1.0);
    }

    // tan (x) for x in [0, pi/2); relative error below 2e-13. A [7/6] Pade form on
    // [0, pi/4], and above that the reciprocal of the form at pi/2 - x.
    inline double tanBelowHalfPi (double x) noexcept
    {
        const bool upper = x > 0.7853981633974483;
        const double y = upper ? 1.5707963267948966 - x : x;
        const double z = y * y;
        const double n = y * (135135.0 + z * (-17325.0 + z * (378.0 - z)));
        const double d = 135135.0 + z * (-62370.0 + z * (3150.0 - 28.0 * z));
        return upper ? d / n : n / d;
    }

    // 2^(k/32) for k = 0..31, shared by the scalar and the lane forms of exp2.
    inline constexpr double exp2Table[32] = {
        0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0, 0x1.172b83c7d517bp+0,
        0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0, 0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0,
        0x1.3dea64c123422p+0, 0x1.44e086061892dp+0, 0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0,
        0x1.6247eb03a5585p+0, 0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
        0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0, 0x1.ae89f995ad3adp+0,
        0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0, 0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0,
        0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
    };

    // 2^x in single precision for the moderate arguments of the cutoff path (|x| well
    // below 100): 2^(k/32) from a table times a cubic in the remainder, evaluated in
    // double, as the C library's exp2f does; within one unit in the last place.
    inline float exp2Float (float x) noexcept
    {
        const double shift = 0x1.8p+52 / 32.0; // rounds x * 32 to an integer in the low bits
        const double xd = static_cast<double> (x);
        const double kd = xd + shift;
        std::uint64_t ki;
        std::memcpy (&ki, &kd, sizeof (ki));
        const double r = xd - (kd - shift);

        std::uint64_t bits;
        std::memcpy (&bits, &exp2Table[ki % 32], sizeof (bits));
        bits += (ki >> 5) << 52; // the wrap-around of the unsigned shift adds negative exponents too
        double scale;
        std::memcpy (&scale, &bits, sizeof (scale));

        const double z = 0x1.c6af84b912394p-5 * r + 0x1.ebfce50fac4f3p-3;
        const double y = z * (r * r) + (0x1.62e42ff0c52d6p-1 * r + 1.0);
        return static_cast<float> (y * scale);
    }

    // e^x for x in [-700, 700]; within one unit in the last place. The reduction to
    // r = x - k ln 2 in two parts and the rational form of e^r on |r| <= ln 2 / 2 are the
    // classic ones; no table and no branch, so a loop over it vectorises.
    inline double expModerate (double x) noexcept
    {
        const double shift = 0x1.8p+52;                  // rounds x / ln 2 to an integer in the low bits
        const double ln2Hi = 6.93147180369123816490e-01; // low 21 bits zero: k * ln2Hi is exact
        const double ln2Lo = 1.90821492927058770002e-10;

        const double kd = x * 1.44269504088896338700e+00 + shift;
        const double k = kd - shift;
        const double hi = x - k * ln2Hi;
        const double lo = k * ln2Lo;
        const double r = hi - lo;

        const double z = r * r;
        // clang-format off
        const double c = r - z * (1.66666666666666019037e-01 + z * (-2.77777777770155933842e-03
                       + z * (6.61375632143793436117e-05 + z * (-1.65339022054652515390e-06
                       + z * 4.13813679705723846039e-08))));
        // clang-format on
        const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);

        // 2^k from the integer in kd's low bits; the shift drops the constant's own bits.
        std::uint64_t bits;
        std::memcpy (&bits, &kd, sizeof (bits));
        bits = (bits + 1023) << 52;
        double scale;
        std::memcpy (&scale, &bits, sizeof (scale));
        return y * scale;
    }

    // ln (1 + t) for t in [0, 1]; within one unit in the last place, and exactly t where
    // t is below the rounding of 1 + t. 1 + t is split into its rounded value and the
    // rounding error, the rounded value scaled into [sqrt 2 / 2, sqrt 2], and the
    // logarithm of that taken by the classic series in s = f / (2 + f).
    inline double log1pUnit (double t) noexcept
    {
        const double ln2Hi = 6.93147180369123816490e-01;
        const double ln2Lo = 1.90821492927058770002e-10;

        const double sum = 1.0 + t;
        const double err = t - (sum - 1.0); // exact: sum - 1 and the difference both are
        const bool upper = sum > 1.4142135623730951;
        const double k = upper ? 1.0 : 0.0;
        const double m = upper ? sum * 0.5 : sum;
        const double f = m - 1.0; // exact, m being within a factor of two of 1
        const double c = err / sum;

        const double hfsq = 0.5 * f * f;
        const double s = f / (2.0 + f);
        const double z = s * s;
        // clang-format off
        const double r = z * (6.666666666666735130e-01 + z * (3.999999999940941908e-01
                       + z * (2.857142874366239149e-01 + z * (2.222219843214978396e-01
                       + z * (1.818357216161805012e-01 + z * (1.531383769920937332e-01
                       + z * 1.479819860511658591e-01))))));
        // clang-format on
        return k * ln2Hi - ((hfsq - (s * (hfsq + r) + (k * ln2Lo + c))) - f);
    }

    // ln (cosh (u)) as |u| + ln (1 + e^(-2|u|)) - ln 2, which cannot overflow, rounded in
    // the same order as that form with the library's exp and log1p. Beyond |u| = 40 the
    // middle term is far below the last place of |u|, so ln (1 + e^-80) stands in for it; that
    // also keeps infinities and NaN away from the exponential, which sees -80 for them.
    // The selects here vectorise only where the compiler may evaluate both arms, which GCC
    // does under -fno-trapping-math.
    inline double logCosh (double u) noexcept
    {
        const double a = std::abs (u);
        const double x = -2.0 * a;
        return a + log1pUnit (expModerate (x > -80.0 ? x : -80.0)) - 0.69314718055994530942;
    }

} // namespace tiv::syn
