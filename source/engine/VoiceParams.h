#pragma once

#include <atomic>

// Raw (plain) values of the voice parameters, owned by the parameter tree and read by
// every voice at note start and at the start of each render call.
struct VoiceParams
{
    std::atomic<float>* shape = nullptr;
    std::atomic<float>* pw = nullptr;
    std::atomic<float>* sub = nullptr;
    std::atomic<float>* cutoff = nullptr;
    std::atomic<float>* reso = nullptr;
    std::atomic<float>* envamt = nullptr;
    std::atomic<float>* keytrack = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* decay = nullptr;
    std::atomic<float>* sustain = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* glide = nullptr;
};
