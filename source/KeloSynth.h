#pragma once

#include "KeloVoice.h"

// The voice manager. The framework allocates, steals and releases the voices as
// always; only the rendering differs: voices that sound the same waveform and do not
// glide are rendered side by side, one per SIMD lane (up to eight at a time, four in
// the narrow form), with the arithmetic of KeloVoice::renderSamples operation for
// operation, so the result is the same to the bit. A gliding voice, or any voice that
// is not a KeloVoice, renders alone. Each voice adds into the buffer in voice order,
// as the framework's own loop would.
class KeloSynth : public juce::Synthesiser
{
public:
    enum class Lanes
    {
        none,     // every voice renders alone, as the framework's own loop would have it
        narrow,   // four lanes in 16-byte vectors: SSE2 or NEON
        wide,     // up to eight lanes in 32-byte vectors: AVX2
        widest    // eight lanes, the doubles in 64-byte vectors: AVX-512 with VBMI
    };

    // What the processor offers (x86-64 builds with GCC only; false elsewhere).
    static bool cpuHasAvx2() noexcept;
    static bool cpuHasAvx512() noexcept;
    static Lanes widestLanes() noexcept;

    // The widest form the processor has, picked when the synthesiser is made; tests
    // and benchmarks pick the others to compare them on one machine.
    Lanes lanes = widestLanes();

protected:
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
};

// The most voices one call of renderVoiceLanes takes in a lane form: 4 for the narrow
// form, 8 for the others.
int maxLanes (KeloSynth::Lanes form) noexcept;

// Renders numSamples of 1 to maxLanes (form) voices whose beginRender returned true with
// the same shape and no glide, adding them into left and right (either may be null).
// The wide form needs AVX2, the widest AVX-512.
void renderVoiceLanes (KeloVoice* const* voices, int count, float* left, float* right, int numSamples,
                       KeloSynth::Lanes form) noexcept;
