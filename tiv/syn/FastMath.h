#pragma once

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
// absolute error below 5e-14 and 1e-14.
inline double sinQuadrant (double x) noexcept
{
    const double z = x * x;
    return x * (1.0 + z * (-1.6666666666666666e-1 + z * (8.3333333333333333e-3
              + z * (-1.9841269841269841e-4 + z * (2.7557319223985891e-6
              + z * (-2.5052108385441719e-8 + z * (1.6059043836821615e-10
              + z * (-7.6471637318198165e-13 + z * 2.8114572543455208e-15))))))));
}

inline double cosQuadrant (double x) noexcept
{
    const double z = x * x;
    return 1.0 + z * (-0.5 + z * (4.1666666666666667e-2 + z * (-1.3888888888888889e-3
               + z * (2.4801587301587302e-5 + z * (-2.7557319223985891e-7
               + z * (2.0876756987868099e-9 + z * (-1.1470745597729725e-11
               + z * (4.7794773323873853e-14 + z * -1.5619206968586225e-16))))))));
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
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// 2^x in single precision for the moderate arguments of the cutoff path (|x| well
// below 100): 2^(k/32) from a table times a cubic in the remainder, evaluated in
// double, as the C library's exp2f does; within one unit in the last place.
inline float exp2Float (float x) noexcept
{
    const double shift = 0x1.8p+52 / 32.0;   // rounds x * 32 to an integer in the low bits
    const double xd = static_cast<double> (x);
    const double kd = xd + shift;
    std::uint64_t ki;
    std::memcpy (&ki, &kd, sizeof (ki));
    const double r = xd - (kd - shift);

    std::uint64_t bits;
    std::memcpy (&bits, &exp2Table[ki % 32], sizeof (bits));
    bits += (ki >> 5) << 52;   // the wrap-around of the unsigned shift adds negative exponents too
    double scale;
    std::memcpy (&scale, &bits, sizeof (scale));

    const double z = 0x1.c6af84b912394p-5 * r + 0x1.ebfce50fac4f3p-3;
    const double y = z * (r * r) + (0x1.62e42ff0c52d6p-1 * r + 1.0);
    return static_cast<float> (y * scale);
}

} // namespace tiv::syn
