#pragma once

#include "KeloVoice.h"

// The voices' render loop for several voices at once, one per SIMD lane. Each lane does
// the arithmetic of KeloVoice::renderSamples operation for operation, with no fused
// multiply-adds, so the lanes give the bits of the voices rendered one by one.
enum class LaneForm
{
    none,   // every voice renders alone, as the framework's own loop would have it
    narrow, // four lanes in 16-byte vectors: SSE2 or NEON
    wide,   // up to eight lanes in 32-byte vectors: AVX2
    widest  // eight lanes, the doubles in 64-byte vectors: AVX-512 with VBMI
};

// Whether this build and processor can run a form (the wide ones are built for x86-64
// with GCC); and the widest that they can.
bool isAvailable (LaneForm form) noexcept;
LaneForm widestAvailable() noexcept;

// The most voices one call of renderVoiceLanes takes in a form: 4 for the narrow form,
// mostLanes for the others.
constexpr int mostLanes = 8;
int maxLanes (LaneForm form) noexcept;

// The lanes' state, one element per lane: what a render call loads from its voices,
// works with and stores back into them.
struct LaneData
{
    alignas (32) double frequency[mostLanes]; // the pitch the increments and the rotation were seeded from
    alignas (32) double phase[mostLanes], increment[mostLanes], subPhase[mostLanes], subIncrement[mostLanes];
    alignas (32) double sinPhase[mostLanes], cosPhase[mostLanes], sinStep[mostLanes], cosStep[mostLanes];
    alignas (32) double pulseWidth[mostLanes], radiansPerHz[mostLanes];
    alignas (32) float ic1eq[mostLanes], ic2eq[mostLanes], g[mostLanes], a1[mostLanes], a2[mostLanes], a3[mostLanes];
    alignas (32) float lastLevel[mostLanes], gain[mostLanes], subLevel[mostLanes], cutoff[mostLanes];
    alignas (32) float envAmount[mostLanes], keyOctaves[mostLanes], damping[mostLanes], nyquistLimit[mostLanes];
};

// The lanes as one render call left them, kept for the next: a lane whose voice is the
// same and has changed nothing since it was stored back (its laneStamp is the one
// recorded here) holds that voice's state already, and is not loaded again; nor is
// what the voice's set-up gives it, unless that has been set up again since.
struct LaneCache
{
    LaneData data;
    const KeloVoice* voices[mostLanes] {}; // null where a lane holds no voice's state
    std::uint64_t stamps[mostLanes] {}, setupStamps[mostLanes] {};
    LaneForm form = LaneForm::none;
    int lanes = 0;
};

// What a caller of renderVoiceLanes knows of the lanes a cache holds for its voices.
enum class LaneStart
{
    check,     // nothing: each lane is checked, and loaded unless it holds its voice
    asLeft,    // the voices are the ones the cache's last call rendered, in its order, and
               // nothing in them has moved since but what that call stored back: no lane
               // is checked or loaded
    setUpAgain // as asLeft, but each voice has been set up again since: every lane takes
               // what the set-up gives it, and only that
};

// Renders numSamples of 1 to maxLanes (form) voices whose beginRender returned true with
// the same shape and no glide, adding them into left and right (either may be null), in
// voice order; the voices take the marks, if any, at their samples. form must be
// available and not none. With a cache, lanes it holds for the same voices unchanged
// start from it, as laneStart allows, and it is left holding this call's.
void renderVoiceLanes (KeloVoice* const* voices, int count, float* left, float* right, int numSamples, LaneForm form,
                       const EventMarks* marks = nullptr, LaneCache* cache = nullptr,
                       LaneStart laneStart = LaneStart::check) noexcept;
