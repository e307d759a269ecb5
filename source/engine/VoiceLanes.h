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

// Renders numSamples of 1 to maxLanes (form) voices whose beginRender returned true with
// the same shape and no glide, adding them into left and right (either may be null), in
// voice order; the voices take the marks, if any, at their samples. form must be
// available and not none.
void renderVoiceLanes (KeloVoice* const* voices, int count, float* left, float* right, int numSamples, LaneForm form,
                       const EventMarks* marks = nullptr) noexcept;
