/*
 * Parses text as a finite decimal number, rejecting trailing characters, infinities, NaN and
 * hexadecimal forms, and narrows it to a bounded whole number when asked.
 */
#include "NumberText.h"

#include <cmath>
#include <cstdlib>

namespace kelo::render
{
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim().toStdString();

        if (trimmed.empty())
            return std::nullopt;

        const char* begin = trimmed.c_str();
        char* end = nullptr;
        // end marks where parsing stopped; it must reach the end of the trimmed text, so "12abc"
        // is refused.
        const auto value = std::strtod (begin, &end);

        // strtod also accepts "inf", "nan" and hexadecimal forms; none is a plain value.
        if (end != begin + trimmed.size() || ! std::isfinite (value)
            || trimmed.find_first_of ("xXnN") != std::string::npos)
            return std::nullopt;

        return value;
    }

    std::optional<int> parseInteger (const juce::String& text, int minimum, int maximum)
    {
        const auto value = parseNumber (text);

        // "2.5" fails because its floor differs; "1e3" with bounds 1 to 65536 passes as 1000.
        if (! value.has_value() || *value != std::floor (*value) || *value < minimum || *value > maximum)
            return std::nullopt;

        return static_cast<int> (*value);
    }
}
