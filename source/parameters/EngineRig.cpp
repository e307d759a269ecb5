/*
 * Runs the engine on the rig's own parameter values. The constructor starts each value at its
 * initial plain value, points the voices' parameter fields at those values and sets up the render
 * path. Setting by ID or by factory program clamps and snaps each value, and every render reads
 * drive and volume fresh.
 */
#include "EngineRig.h"
#include "Presets.h"

namespace
{
    size_t indexOf (const juce::String& id)
    {
        for (size_t i = 0; i < Params::all.size(); ++i)
            if (id == Params::all[i].id)
                return i;

        // Returns the table's size when no ID matches, so callers test the index against that
        // size.
        return Params::all.size();
    }
}

EngineRig::EngineRig()
{
    for (size_t i = 0; i < Params::all.size(); ++i)
    {
        const auto& p = Params::all[i];
        values[i] = p.initialValue();

        // Only parameters the voices read get a field, so drive and volume stay unbound here.
        if (p.voiceField != nullptr)
            voiceParams.*(p.voiceField) = &values[i];
    }

    drive = &value (Params::ID::drive);
    volume = &value (Params::ID::volume);
    RenderPath::setUp (synth, voiceParams);
}

void EngineRig::prepare (double sampleRate)
{
    RenderPath::prepare (synth, driveStage, outputGain, sampleRate);
}

void EngineRig::set (const juce::String& id, float plainValue)
{
    const auto i = indexOf (id);

    if (i < Params::all.size())
        values[i] = Params::all[i].legalValue (plainValue);
}

void EngineRig::applyProgram (int index)
{
    const auto& presets = Presets::getFactoryPresets();

    if (index < 0 || index >= static_cast<int> (presets.size()))
        return;

    for (const auto& [id, plainValue] : presets[static_cast<size_t> (index)].values)
        set (id, plainValue);
}

std::atomic<float>& EngineRig::value (const juce::String& id)
{
    const auto i = indexOf (id);
    jassert (i < Params::all.size());
    // An unknown ID asserts in debug builds; in release builds it falls back to the table's last
    // entry.
    return values[std::min (i, Params::all.size() - 1)];
}

float EngineRig::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    bool idle = false;

    const auto peak = RenderPath::renderBlock (synth, driveStage, outputGain, buffer, midi, buffer.getNumChannels(),
                                               drive->load (std::memory_order_relaxed),
                                               volume->load (std::memory_order_relaxed), skipIdle, &idle);
    idleBlocks += idle ? 1 : 0;
    return peak;
}
