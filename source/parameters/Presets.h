#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace Presets
{
    // One factory program: the parameters it sets, by ID, in plain units and in the
    // order they are applied. Parameters a preset leaves out keep their values.
    struct Preset
    {
        juce::String name;
        std::vector<std::pair<juce::String, float>> values;
    };

    // The five factory programs, built once and never changed.
    const std::vector<Preset>& getFactoryPresets();
}
