#pragma once

// What the processor offers, for picking a code path at run time (x86-64 only; false
// elsewhere).
namespace tiv::syn::cpu
{

    inline bool hasAvx2() noexcept
    {
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
#else
        return false;
#endif
    }

    // AVX-512 where it comes with VBMI (Ice Lake, Zen 4 and later): the first AVX-512
    // processors lower their clock for 512-bit arithmetic, which would slow the whole host,
    // not just the code that uses it.
    inline bool hasQuickAvx512() noexcept
    {
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") != 0 && __builtin_cpu_supports ("avx512vbmi") != 0;
#else
        return false;
#endif
    }

} // namespace tiv::syn::cpu
