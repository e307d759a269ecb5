#include "Parameters.h"

namespace Params
{
    // Values are truncated for display, but a value snapped to the parameter grid can
    // land a rounding error below its decimal (0.3 is stored as 0.29999998), which
    // plain truncation would show one unit low. The nudge is far below one grid step
    // in each displayed unit, so only float noise is absorbed.
    static int truncateForDisplay (float scaled)
    {
        return static_cast<int> (scaled + 0.001f);
    }

    juce::String formatSeconds (float value, int)
    {
        if (value < 1.0f)
            return juce::String (truncateForDisplay (value * 1000.0f)) + " ms";

        return juce::String (static_cast<double> (value), 2) + " s";
    }

    juce::String formatPercent (float value, int)
    {
        return juce::String (truncateForDisplay (value * 100.0f)) + " %";
    }

    juce::String formatHertz (float value, int)
    {
        if (value < 1000.0f)
            return juce::String (truncateForDisplay (value)) + " Hz";

        return juce::String (static_cast<double> (value / 1000.0f), 2) + " kHz";
    }

    juce::String formatDecibels (float value, int)
    {
        return juce::String (static_cast<double> (value), 1) + " dB";
    }

    juce::NormalisableRange<float> Definition::range() const noexcept
    {
        return { min, max, isChoice() ? 1.0f : interval, skew };
    }

    float Definition::legalValue (float plainValue) const noexcept
    {
        // The framework's parameters convert to the normalised range and back whenever a
        // value is set and again when it is read; every step snaps.
        const auto r = range();
        const auto toNormalised = [&] (float v) { return r.convertTo0to1 (r.snapToLegalValue (v)); };
        const auto fromNormalised = [&] (float v)
        { return r.snapToLegalValue (r.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v))); };

        return fromNormalised (toNormalised (fromNormalised (toNormalised (plainValue))));
    }

    float Definition::initialValue() const noexcept
    {
        const auto r = range();
        return r.convertFrom0to1 (r.convertTo0to1 (r.snapToLegalValue (defaultValue)));
    }

    const Definition* find (const juce::String& id) noexcept
    {
        for (const auto& definition : all)
            if (id == definition.id)
                return &definition;

        return nullptr;
    }
}
