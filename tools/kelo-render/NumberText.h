#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kelo::render
{
    // A finite decimal number and nothing else ("1200", "-12.5", "2e3"). The
    // framework's own conversions read the number at the start of any text and
    // treat the rest, or an empty text, as 0; a typo must not become a value.
    std::optional<double> parseNumber (const juce::String& text);

    // A whole number within [minimum, maximum].
    std::optional<int> parseInteger (const juce::String& text, int minimum, int maximum);
}
