/*
 * Turns the text of --set into a parameter value and describes parameters for listing. A parameter
 * counts as a choice when it is discrete with 2 to 128 steps. Step i of n sits at normalised
 * i/(n-1), and its name is the plug-in's text for that value. Other parameters go through the
 * plug-in's own text parser, and a probe near the ends of the range tells a value outside it from
 * one inside.
 */
#include "ParameterValue.h"

#include "HostSupport.h"
#include "NumberText.h"

#include <cmath>

namespace kelo::render
{
    namespace
    {
        bool isChoice (const juce::AudioProcessorParameter& parameter)
        {
            const auto steps = parameter.getNumSteps();
            // A discrete parameter with more than 128 steps takes the numeric path and the "from
            // to" range text.
            return parameter.isDiscrete() && steps > 1 && steps <= 128;
        }

        float stepValue (int index, int steps)
        {
            // Example: with 4 steps, indices 0 to 3 give 0, 1/3, 2/3 and 1. The callers guarantee
            // steps > 1, so there is no division by zero.
            return static_cast<float> (index) / static_cast<float> (steps - 1);
        }
    }

    juce::StringArray choiceTexts (const juce::AudioProcessorParameter& parameter)
    {
        juce::StringArray texts;

        if (isChoice (parameter))
        {
            const auto steps = parameter.getNumSteps();

            for (int i = 0; i < steps; ++i)
                texts.add (parameter.getText (stepValue (i, steps), 256));
        }

        return texts;
    }

    juce::String rangeText (const juce::AudioProcessorParameter& parameter)
    {
        if (isChoice (parameter))
            return choiceTexts (parameter).joinIntoString (" | ");

        // The texts at the two ends of the normalised range.
        return parameter.getText (0.0f, 256) + " to " + parameter.getText (1.0f, 256);
    }

    std::optional<ResolvedValue> resolveValue (juce::AudioPluginInstance& instance, const juce::String& id,
                                               const juce::String& value, juce::String& error)
    {
        auto* parameter = kelo::host::findParameter (instance, id);

        if (parameter == nullptr)
        {
            error = "unknown parameter ID '" + id + "' (--list shows the IDs)";
            return std::nullopt;
        }

        const auto prefix = "--set " + id + "=" + value + ": ";

        if (isChoice (*parameter))
        {
            const auto texts = choiceTexts (*parameter);
            const auto steps = texts.size();

            // Names are tried before indices, so a choice named "2" matches its name rather than
            // index 2.
            for (int i = 0; i < steps; ++i)
                if (texts[i].equalsIgnoreCase (value.trim()))
                    return ResolvedValue { parameter, stepValue (i, steps) };

            // An index in 0 to steps - 1, as accepted by parseInteger.
            if (const auto index = parseInteger (value, 0, steps - 1))
                return ResolvedValue { parameter, stepValue (*index, steps) };

            error = prefix + "'" + value + "' is not one of " + texts.joinIntoString (", ");
            return std::nullopt;
        }

        const auto number = parseNumber (value);

        if (! number.has_value())
        {
            error = prefix + "'" + value + "' is not a number";
            return std::nullopt;
        }

        // The plug-in reads the number in the parameter's plain unit, clamps it into
        // the range and snaps it to the grid. Clamping hides typos such as 50 for 50 %,
        // so a value that is still at an end of the range after a small step inwards
        // lies outside it.
        auto toNormalised = [parameter] (double plain) { return parameter->getValueForText (juce::String (plain, 9)); };

        const auto normalised = toNormalised (*number);
        // Example: a 0 to 1 percentage set to 50 clamps to 1, and 50 - 0.05 still clamps to 1, so
        // it is rejected as above the range. Set to 1, the probe at 0.999 falls below 1, so it is
        // accepted.
        const auto nudge = 1.0e-3 * std::max (1.0, std::abs (*number));
        const bool below = normalised <= 0.0f && toNormalised (*number + nudge) <= 0.0f;
        const bool above = normalised >= 1.0f && toNormalised (*number - nudge) >= 1.0f;

        if (below || above)
        {
            error = prefix + juce::String (*number) + " is outside the range of " + parameter->getName (100) + " ("
                    + rangeText (*parameter) + ")";

            if (parameter->getText (1.0f, 256).endsWithChar ('%'))
                error << "; percentages are given as fractions, 0 to 1";

            return std::nullopt;
        }

        // Keeps the result inside 0 to 1 even if the plug-in returns a value past the ends.
        return ResolvedValue { parameter, juce::jlimit (0.0f, 1.0f, normalised) };
    }
}
