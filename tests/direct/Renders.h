#pragma once

// What the direct tests know of KELO from the outside: its fourteen parameters' titles as
// the controller announces them, in the parameter table's order, how far apart two
// renders are, and whether a render is finite throughout.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace kelo::vst3
{
    inline constexpr const char* parameterTitles[] = { "Shape",      "PW",        "Sub",    "Cutoff", "Resonance",
                                                       "Env Amount", "Key Track", "Attack", "Decay",  "Sustain",
                                                       "Release",    "Glide",     "Drive",  "Volume" };

    // The largest difference between two renders, in dB of full scale; -400 when they
    // are the same. Renders of different lengths fail the test.
    inline double differenceDb (const std::vector<float>& a, const std::vector<float>& b)
    {
        EXPECT_EQ (a.size(), b.size());
        double worst = 0.0;

        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            worst = std::max (worst, std::abs (static_cast<double> (a[i]) - static_cast<double> (b[i])));

        return worst > 0.0 ? 20.0 * std::log10 (worst) : -400.0;
    }

    inline bool allFinite (const std::vector<float>& samples)
    {
        return std::all_of (samples.begin(), samples.end(), [] (float s) { return std::isfinite (s); });
    }
}
