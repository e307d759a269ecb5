#pragma once

#include "FastMath.h"

#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// Voices side by side, one per lane, four or eight at a time. Each lane does exactly
// the arithmetic of the scalar form, operation for operation, so the lanes' results
// are the scalar results bit for bit. Nothing here may be contracted into fused multiply-adds: no FMA
// instruction set is enabled anywhere.
//
// Three forms, each a float type and a double type of the same number of lanes:
//  - four lanes in 16-byte vectors (Float, DoublePair), which every x86-64 (SSE2) and
//    ARM (NEON) target holds in registers;
//  - four lanes with the doubles in one 32-byte vector (Float, Double4), and
//  - eight lanes in 32-byte vectors (Float8, Double8), both for code compiled for AVX2
//    only. Without AVX the compiler would split their comparisons into scalar code;
//  - eight lanes with the doubles in one 64-byte vector (Float8, Double8z), for code
//    compiled for AVX-512 only.
// The lane functions are templates over the double form and always inlined, so they
// take the instruction set of the function they are inlined into.

#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wpsabi" // wide vectors only ever travel inside AVX2 or AVX-512 code
#endif

#define TIV_LANES_INLINE inline __attribute__ ((always_inline))

namespace tiv::syn::lanes
{

    constexpr int width = 4;
    constexpr int maxWidth = 8;

    using Float = float __attribute__ ((vector_size (16)));
    using Mask32 = std::int32_t __attribute__ ((vector_size (16)));

    using Double2 = double __attribute__ ((vector_size (16)));
    using Mask2 = std::int64_t __attribute__ ((vector_size (16)));

    struct DoublePair
    {
        Double2 lo, hi;
    };

    struct MaskPair
    {
        Mask2 lo, hi;
    };

    using Double4 = double __attribute__ ((vector_size (32)));
    using Mask4 = std::int64_t __attribute__ ((vector_size (32)));

    using Float8 = float __attribute__ ((vector_size (32)));
    using Mask8 = std::int32_t __attribute__ ((vector_size (32)));

    struct Double8
    {
        Double4 lo, hi;
    };

    struct Mask8x64
    {
        Mask4 lo, hi;
    };

    using Double8z = double __attribute__ ((vector_size (64)));

    //==============================================================================
    // The pair form's arithmetic.

    TIV_LANES_INLINE DoublePair pairOf (double x) noexcept
    {
        return { Double2 { x, x }, Double2 { x, x } };
    }

#define TIV_LANES_PAIR_OPERATOR(op)                                            \
 TIV_LANES_INLINE DoublePair operator op (DoublePair a, DoublePair b) noexcept \
 {                                                                             \
  return { a.lo op b.lo, a.hi op b.hi };                                       \
 }                                                                             \
 TIV_LANES_INLINE DoublePair operator op (double a, DoublePair b) noexcept     \
 {                                                                             \
  return pairOf (a) op b;                                                      \
 }                                                                             \
 TIV_LANES_INLINE DoublePair operator op (DoublePair a, double b) noexcept     \
 {                                                                             \
  return a op pairOf (b);                                                      \
 }

    TIV_LANES_PAIR_OPERATOR (+)
    TIV_LANES_PAIR_OPERATOR (-)
    TIV_LANES_PAIR_OPERATOR (*)
    TIV_LANES_PAIR_OPERATOR (/)
#undef TIV_LANES_PAIR_OPERATOR

// On SSE2 the comparisons are spelled as instructions: the generic form of a mask that
// is combined with another is lowered through scalar code.
#if defined(__SSE2__)
 #define TIV_LANES_PAIR_COMPARISON(op, instruction)                               \
  TIV_LANES_INLINE MaskPair operator op (DoublePair a, DoublePair b) noexcept     \
  {                                                                               \
   return { (Mask2) instruction (a.lo, b.lo), (Mask2) instruction (a.hi, b.hi) }; \
  }
#else
 #define TIV_LANES_PAIR_COMPARISON(op, instruction)                           \
  TIV_LANES_INLINE MaskPair operator op (DoublePair a, DoublePair b) noexcept \
  {                                                                           \
   return { a.lo op b.lo, a.hi op b.hi };                                     \
  }
#endif

    TIV_LANES_PAIR_COMPARISON (<, _mm_cmplt_pd)
    TIV_LANES_PAIR_COMPARISON (>, _mm_cmpgt_pd)
    TIV_LANES_PAIR_COMPARISON (<=, _mm_cmple_pd)
    TIV_LANES_PAIR_COMPARISON (>=, _mm_cmpge_pd)
#undef TIV_LANES_PAIR_COMPARISON

    TIV_LANES_INLINE Double2 select (Mask2 mask, Double2 whenTrue, Double2 whenFalse) noexcept
    {
        return (Double2) ((mask & (Mask2) whenTrue) | (~mask & (Mask2) whenFalse));
    }

    TIV_LANES_INLINE DoublePair select (MaskPair mask, DoublePair whenTrue, DoublePair whenFalse) noexcept
    {
        return { select (mask.lo, whenTrue.lo, whenFalse.lo), select (mask.hi, whenTrue.hi, whenFalse.hi) };
    }

    TIV_LANES_INLINE bool any (MaskPair mask) noexcept
    {
#if defined(__SSE2__)
        return (_mm_movemask_pd ((Double2) mask.lo) | _mm_movemask_pd ((Double2) mask.hi)) != 0;
#else
        const Mask2 both = mask.lo | mask.hi;
        return (both[0] | both[1]) != 0;
#endif
    }

    TIV_LANES_INLINE Float toFloat (DoublePair x) noexcept
    {
#if defined(__SSE2__)
        return _mm_movelh_ps (_mm_cvtpd_ps (x.lo), _mm_cvtpd_ps (x.hi));
#else
        return Float { (float) x.lo[0], (float) x.lo[1], (float) x.hi[0], (float) x.hi[1] };
#endif
    }

    TIV_LANES_INLINE void convert (Float x, DoublePair& out) noexcept
    {
#if defined(__SSE2__)
        out = { _mm_cvtps_pd (x), _mm_cvtps_pd (_mm_movehl_ps (x, x)) };
#else
        out = { Double2 { (double) x[0], (double) x[1] }, Double2 { (double) x[2], (double) x[3] } };
#endif
    }

    TIV_LANES_INLINE DoublePair abs (DoublePair x) noexcept
    {
        constexpr std::int64_t magnitude = 0x7fffffffffffffffll;
        const Mask2 bits { magnitude, magnitude };
        return { (Double2) ((Mask2) x.lo & bits), (Double2) ((Mask2) x.hi & bits) };
    }

    TIV_LANES_INLINE void load (const double* from, DoublePair& to) noexcept
    {
        to = { Double2 { from[0], from[1] }, Double2 { from[2], from[3] } };
    }

    TIV_LANES_INLINE void store (DoublePair from, double* to) noexcept
    {
        to[0] = from.lo[0];
        to[1] = from.lo[1];
        to[2] = from.hi[0];
        to[3] = from.hi[1];
    }

    // 2^(k/32) scaled by 2^(k div 32), from the bits of k in the shifted argument.
    TIV_LANES_INLINE Double2 exp2Scale (Double2 shifted) noexcept
    {
        using Bits2 = std::uint64_t __attribute__ ((vector_size (16)));
        const Bits2 ki = (Bits2) shifted;
        const Bits2 index = ki % 32;
        return (Double2) ((Bits2) Double2 { exp2Table[index[0]], exp2Table[index[1]] } + ((ki >> 5) << 52));
    }

    TIV_LANES_INLINE DoublePair exp2Scale (DoublePair shifted) noexcept
    {
        return { exp2Scale (shifted.lo), exp2Scale (shifted.hi) };
    }

    //==============================================================================
    // The 32-byte form: built-in operators, and no intrinsics, so that these compile in
    // any function and take AVX2 from the function they are inlined into.

    TIV_LANES_INLINE Double4 select (Mask4 mask, Double4 whenTrue, Double4 whenFalse) noexcept
    {
        return (Double4) ((mask & (Mask4) whenTrue) | (~mask & (Mask4) whenFalse));
    }

    TIV_LANES_INLINE bool any (Mask4 mask) noexcept
    {
        const Mask2 both = __builtin_shufflevector (mask, mask, 0, 1) | __builtin_shufflevector (mask, mask, 2, 3);
#if defined(__SSE2__)
        return _mm_movemask_pd ((Double2) both) != 0;
#else
        return (both[0] | both[1]) != 0;
#endif
    }

    TIV_LANES_INLINE Float toFloat (Double4 x) noexcept
    {
        return __builtin_convertvector(x, Float);
    }
    // Widened through eight lanes: the compiler splits a conversion of four singles into
    // pairs, one of eight into the two instructions it takes.
    TIV_LANES_INLINE void convert (Float x, Double4& out) noexcept
    {
        const auto w = __builtin_convertvector(__builtin_shufflevector (x, x, 0, 1, 2, 3, 0, 1, 2, 3), Double8z);
        out = __builtin_shufflevector (w, w, 0, 1, 2, 3);
    }

    TIV_LANES_INLINE Double4 abs (Double4 x) noexcept
    {
        constexpr std::int64_t magnitude = 0x7fffffffffffffffll;
        return (Double4) ((Mask4) x & Mask4 { magnitude, magnitude, magnitude, magnitude });
    }

    TIV_LANES_INLINE void load (const double* from, Double4& to) noexcept
    {
        to = Double4 { from[0], from[1], from[2], from[3] };
    }

    TIV_LANES_INLINE void store (Double4 from, double* to) noexcept
    {
        for (int i = 0; i < width; ++i)
            to[i] = from[i];
    }

    using LongLong4 = long long __attribute__ ((vector_size (32)));

    // AVX2's gather, for the 32-byte form only: GCC inlines it into the AVX2 functions that
    // use that form, and no other code calls it.
    __attribute__ ((target ("avx2"))) inline Double4 gatherExp2Table (LongLong4 index) noexcept
    {
#if defined(__clang__)
        return __builtin_ia32_gatherq_pd256 (Double4 {}, exp2Table, index, (Double4) LongLong4 { -1, -1, -1, -1 }, 8);
#else
        return __builtin_ia32_gatherdiv4df (Double4 {}, exp2Table, index, (Double4) LongLong4 { -1, -1, -1, -1 }, 8);
#endif
    }

    TIV_LANES_INLINE Double4 exp2Scale (Double4 shifted) noexcept
    {
        using Bits4 = std::uint64_t __attribute__ ((vector_size (32)));
        const Bits4 ki = (Bits4) shifted;
        const Bits4 index = ki % 32;
        const Double4 powers = gatherExp2Table ((LongLong4) index);
        return (Double4) ((Bits4) powers + ((ki >> 5) << 52));
    }

    //==============================================================================
    // Eight lanes: pairs of 32-byte vectors for the doubles, again without intrinsics.

    TIV_LANES_INLINE Double8 eightOf (double x) noexcept
    {
        const Double4 half { x, x, x, x };
        return { half, half };
    }

#define TIV_LANES_EIGHT_OPERATOR(op)                                  \
 TIV_LANES_INLINE Double8 operator op (Double8 a, Double8 b) noexcept \
 {                                                                    \
  return { a.lo op b.lo, a.hi op b.hi };                              \
 }                                                                    \
 TIV_LANES_INLINE Double8 operator op (double a, Double8 b) noexcept  \
 {                                                                    \
  return eightOf (a) op b;                                            \
 }                                                                    \
 TIV_LANES_INLINE Double8 operator op (Double8 a, double b) noexcept  \
 {                                                                    \
  return a op eightOf (b);                                            \
 }

    TIV_LANES_EIGHT_OPERATOR (+)
    TIV_LANES_EIGHT_OPERATOR (-)
    TIV_LANES_EIGHT_OPERATOR (*)
    TIV_LANES_EIGHT_OPERATOR (/)
#undef TIV_LANES_EIGHT_OPERATOR

#define TIV_LANES_EIGHT_COMPARISON(op)                                 \
 TIV_LANES_INLINE Mask8x64 operator op (Double8 a, Double8 b) noexcept \
 {                                                                     \
  return { a.lo op b.lo, a.hi op b.hi };                               \
 }

    TIV_LANES_EIGHT_COMPARISON (<)
    TIV_LANES_EIGHT_COMPARISON (>)
    TIV_LANES_EIGHT_COMPARISON (<=)
    TIV_LANES_EIGHT_COMPARISON (>=)
#undef TIV_LANES_EIGHT_COMPARISON

    TIV_LANES_INLINE Double8 select (Mask8x64 mask, Double8 whenTrue, Double8 whenFalse) noexcept
    {
        return { select (mask.lo, whenTrue.lo, whenFalse.lo), select (mask.hi, whenTrue.hi, whenFalse.hi) };
    }

    TIV_LANES_INLINE bool any (Mask8x64 mask) noexcept
    {
        return any (Mask4 (mask.lo | mask.hi));
    }

    TIV_LANES_INLINE Float8 toFloat (Double8 x) noexcept
    {
        return __builtin_shufflevector (toFloat (x.lo), toFloat (x.hi), 0, 1, 2, 3, 4, 5, 6, 7);
    }

    TIV_LANES_INLINE void convert (Float8 x, Double8& out) noexcept
    {
        const auto w = __builtin_convertvector(x, Double8z);
        out = { __builtin_shufflevector (w, w, 0, 1, 2, 3), __builtin_shufflevector (w, w, 4, 5, 6, 7) };
    }

    TIV_LANES_INLINE Double8 abs (Double8 x) noexcept
    {
        return { abs (x.lo), abs (x.hi) };
    }

    TIV_LANES_INLINE void load (const double* from, Double8& to) noexcept
    {
        load (from, to.lo);
        load (from + 4, to.hi);
    }

    TIV_LANES_INLINE void store (Double8 from, double* to) noexcept
    {
        store (from.lo, to);
        store (from.hi, to + 4);
    }

    TIV_LANES_INLINE Double8 exp2Scale (Double8 shifted) noexcept
    {
        return { exp2Scale (shifted.lo), exp2Scale (shifted.hi) };
    }

    //==============================================================================
    // Eight lanes with the doubles in one 64-byte vector: built-in operators again.

    using Mask8z = std::int64_t __attribute__ ((vector_size (64)));
    using LongLong8 = long long __attribute__ ((vector_size (64)));

    TIV_LANES_INLINE Double8z select (Mask8z mask, Double8z whenTrue, Double8z whenFalse) noexcept
    {
        return (Double8z) ((mask & (Mask8z) whenTrue) | (~mask & (Mask8z) whenFalse));
    }

    TIV_LANES_INLINE bool any (Mask8z mask) noexcept
    {
        return any (Mask4 (__builtin_shufflevector (mask, mask, 0, 1, 2, 3)
                           | __builtin_shufflevector (mask, mask, 4, 5, 6, 7)));
    }

    TIV_LANES_INLINE Float8 toFloat (Double8z x) noexcept
    {
        return __builtin_convertvector(x, Float8);
    }
    TIV_LANES_INLINE void convert (Float8 x, Double8z& out) noexcept
    {
        out = __builtin_convertvector(x, Double8z);
    }

    TIV_LANES_INLINE Double8z abs (Double8z x) noexcept
    {
        constexpr std::int64_t m = 0x7fffffffffffffffll;
        return (Double8z) ((Mask8z) x & Mask8z { m, m, m, m, m, m, m, m });
    }

    TIV_LANES_INLINE void load (const double* from, Double8z& to) noexcept
    {
        __builtin_memcpy (&to, from, sizeof (to));
    }

    TIV_LANES_INLINE void store (Double8z from, double* to) noexcept
    {
        __builtin_memcpy (to, &from, sizeof (from));
    }

    // AVX-512's gather, for the 64-byte form only, as gatherExp2Table above.
    __attribute__ ((target ("avx512f"))) inline Double8z gatherExp2Table (LongLong8 index) noexcept
    {
        return __builtin_ia32_gatherdiv8df (Double8z {}, exp2Table, index, (unsigned char) 0xff, 8);
    }

    // The same entries picked from the table held in four registers, by two permutes of
    // sixteen and a blend: the same values as the gather, in a fraction of its time.
    TIV_LANES_INLINE Double8z lookUpExp2Table (LongLong8 index) noexcept
    {
#if defined(__clang__)
        return gatherExp2Table (index);
#else
        Double8z quarters[4];
        __builtin_memcpy (quarters, exp2Table, sizeof (quarters));
        const Double8z low = __builtin_shuffle (quarters[0], quarters[1], index);
        const Double8z high = __builtin_shuffle (quarters[2], quarters[3], index);
        return select ((index & 16) != 0, high, low);
#endif
    }

    TIV_LANES_INLINE Double8z exp2Scale (Double8z shifted) noexcept
    {
        using Bits8 = std::uint64_t __attribute__ ((vector_size (64)));
        const Bits8 ki = (Bits8) shifted;
        const Bits8 index = ki % 32;
        const Double8z powers = lookUpExp2Table ((LongLong8) index);
        return (Double8z) ((Bits8) powers + ((ki >> 5) << 52));
    }

    //==============================================================================
    // Singles, four or eight.

    template <typename F>
    TIV_LANES_INLINE F fill (float x) noexcept
    {
        F f;
        for (int i = 0; i < (int) (sizeof (F) / sizeof (float)); ++i)
            f[i] = x;
        return f;
    }

    template <typename F>
    TIV_LANES_INLINE void load (const float* from, F& to) noexcept
    {
        __builtin_memcpy (&to, from, sizeof (F));
    }

    template <typename F>
    TIV_LANES_INLINE void store (F from, float* to) noexcept
    {
        __builtin_memcpy (to, &from, sizeof (F));
    }

    TIV_LANES_INLINE Float select (Mask32 mask, Float whenTrue, Float whenFalse) noexcept
    {
        return (Float) ((mask & (Mask32) whenTrue) | (~mask & (Mask32) whenFalse));
    }

    TIV_LANES_INLINE Float8 select (Mask8 mask, Float8 whenTrue, Float8 whenFalse) noexcept
    {
        return (Float8) ((mask & (Mask8) whenTrue) | (~mask & (Mask8) whenFalse));
    }

    TIV_LANES_INLINE bool any (Mask32 mask) noexcept
    {
#if defined(__SSE2__)
        return _mm_movemask_ps ((Float) mask) != 0;
#else
        const auto halves = (std::int64_t __attribute__ ((vector_size (16)))) mask;
        return (halves[0] | halves[1]) != 0;
#endif
    }

    TIV_LANES_INLINE bool any (Mask8 mask) noexcept
    {
        return any (Mask32 (__builtin_shufflevector (mask, mask, 0, 1, 2, 3)
                            | __builtin_shufflevector (mask, mask, 4, 5, 6, 7)));
    }

    // std::min (a, b) per lane: b where b < a, else a.
    template <typename F>
    TIV_LANES_INLINE F min (F a, F b) noexcept
    {
        return select (b < a, b, a);
    }

    //==============================================================================
    // The scalar DSP forms, lane by lane, for either double form D.

    template <typename D>
    TIV_LANES_INLINE D splat (double x) noexcept
    {
        D d;
        const double xs[maxWidth] = { x, x, x, x, x, x, x, x };
        load (xs, d);
        return d;
    }

    template <typename D, typename F>
    TIV_LANES_INLINE D toDouble (F x) noexcept
    {
        D d;
        convert (x, d);
        return d;
    }

    // One oscillator step: the wrap subtracts once.
    template <typename D>
    TIV_LANES_INLINE D advance (D phase, D increment) noexcept
    {
        const D advanced = phase + increment;
        return select (advanced >= splat<D> (1.0), advanced - 1.0, advanced);
    }

    // Whether any lane's phase t lies within one step of the cycle's edge, where the
    // polyBLEP residual is not zero.
    template <typename D>
    TIV_LANES_INLINE bool nearEdge (D t, D dt) noexcept
    {
        return any (t < dt) || any (t > 1.0 - dt);
    }

    // The polyBLEP residual of a unit step at the cycle's edge.
    template <typename D>
    TIV_LANES_INLINE D polyBlep (D t, D dt) noexcept
    {
        const auto before = t < dt;
        const auto after = t > 1.0 - dt;
        const D u = select (before, t, t - 1.0) / dt;
        const D rising = u + u - u * u - 1.0;
        const D falling = u * u + u + u + 1.0;
        return select (before, rising, select (after, falling, splat<D> (0.0)));
    }

    // sin (2 pi p) for a phase p in [0, 1).
    template <typename D>
    TIV_LANES_INLINE D sinTwoPi (D p) noexcept
    {
        const auto firstHalf = p < splat<D> (0.5);
        const D sign = select (firstHalf, splat<D> (1.0), splat<D> (-1.0));
        const D half = select (firstHalf, p, p - 0.5);
        const D quarter = select (half <= splat<D> (0.25), half, 0.5 - half);
        return sign * sinQuadrantOf (6.283185307179586 * quarter);
    }

    // cos (2 pi p) for a phase p in [0, 1), as the scalar cosTwoPi.
    template <typename D>
    TIV_LANES_INLINE D cosTwoPi (D p) noexcept
    {
        const D q = p + 0.25;
        return sinTwoPi (select (q < splat<D> (1.0), q, q - 1.0));
    }

    // tan (x) for x in [0, pi/2), as the scalar Pade form.
    template <typename D>
    TIV_LANES_INLINE D tanBelowHalfPi (D x) noexcept
    {
        const auto upper = x > splat<D> (0.7853981633974483);
        const D y = select (upper, 1.5707963267948966 - x, x);
        const D z = y * y;
        const D n = y * (135135.0 + z * (-17325.0 + z * (378.0 - z)));
        const D d = 135135.0 + z * (-62370.0 + z * (3150.0 - 28.0 * z));
        return select (upper, d, n) / select (upper, n, d);
    }

    // 2^x in single precision, as the scalar exp2Float.
    template <typename D, typename F>
    TIV_LANES_INLINE F exp2Float (F x) noexcept
    {
        const double shift = 0x1.8p+52 / 32.0;
        const D xd = toDouble<D> (x);
        const D kd = xd + shift;
        const D r = xd - (kd - shift);
        const D scale = exp2Scale (kd);
        const D z = 0x1.c6af84b912394p-5 * r + 0x1.ebfce50fac4f3p-3;
        const D y = z * (r * r) + (0x1.62e42ff0c52d6p-1 * r + 1.0);
        return toFloat (y * scale);
    }

} // namespace tiv::syn::lanes

#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic pop
#endif
