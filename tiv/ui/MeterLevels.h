#pragma once

#include <atomic>

// What the level meter reads: written by the renderer on the audio thread, polled by
// the meter on the message thread; relaxed loads and stores only.
struct MeterLevels
{
    std::atomic<float> level { 0.0f };
    std::atomic<float> peak { 0.0f };
    std::atomic<float> aux { 0.0f };
};
