#pragma once

#include "Parameters.h"
#include "RenderPath.h"

#include <array>

// The engine with parameter values of its own, as the plug-in's processor runs it from
// its parameter tree: every parameter at its default until set, each value held as the
// framework's parameter would hold it. For rendering the engine without the plug-in.
class EngineRig
{
public:
    EngineRig();

    void prepare (double sampleRate);

    // Sets a parameter by ID to a plain value, clamped and snapped as the plug-in's
    // parameter would be; an unknown ID changes nothing.
    void set (const juce::String& id, float plainValue);

    // Applies a factory program's values, as selecting the program in the plug-in does.
    void applyProgram (int index);

    std::atomic<float>& value (const juce::String& id);

    // One block with its MIDI; returns the block's peak magnitude.
    float render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

    // Whether idle blocks are left as silence without rendering, as the plug-in does; and
    // how many blocks were idle.
    bool skipIdle = true;
    long long idleBlocks = 0;

    std::array<std::atomic<float>, Params::all.size()> values;
    VoiceParams voiceParams;
    KeloSynth synth;
    DriveStage driveStage;
    RenderPath::OutputGain outputGain { 1.0f };

private:
    std::atomic<float>* drive = nullptr;
    std::atomic<float>* volume = nullptr;
};
