#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
    struct ParamRow
    {
        const char* id;
        const char* name;
        float min, max, skew, def;
        const char* defaultText;
        const char* caption; // the editor's
    };

    // The parameter set as the host sees it, in host order: the one place the tests say
    // what it is. Every other test reads the plug-in's own table, checked against this.
    // clang-format off
    const ParamRow paramTable[] = {
        { "shape",    "Shape",      0.0f,   3.0f,     1.0f,  0.0f,    "Saw",      "SHAPE" },
        { "pw",       "PW",         0.05f,  0.95f,    1.0f,  0.5f,    "50 %",     "PW" },
        { "sub",      "Sub",        0.0f,   1.0f,     1.0f,  0.3f,    "30 %",     "SUB" },
        { "cutoff",   "Cutoff",     20.0f,  20000.0f, 0.28f, 3000.0f, "3.00 kHz", "CUTOFF" },
        { "reso",     "Resonance",  0.0f,   1.0f,     1.0f,  0.2f,    "20 %",     "RESO" },
        { "envamt",   "Env Amount", 0.0f,   1.0f,     1.0f,  0.5f,    "50 %",     "ENV" },
        { "keytrack", "Key Track",  0.0f,   1.0f,     1.0f,  0.3f,    "30 %",     "KEYTRK" },
        { "attack",   "Attack",     0.001f, 5.0f,     0.3f,  0.005f,  "5 ms",     "ATK" },
        { "decay",    "Decay",      0.001f, 5.0f,     0.3f,  0.3f,    "300 ms",   "DEC" },
        { "sustain",  "Sustain",    0.0f,   1.0f,     1.0f,  0.7f,    "70 %",     "SUS" },
        { "release",  "Release",    0.001f, 8.0f,     0.3f,  0.3f,    "300 ms",   "REL" },
        { "glide",    "Glide",      0.0f,   1.0f,     1.0f,  0.0f,    "0 %",      "GLIDE" },
        { "drive",    "Drive",      0.0f,   1.0f,     1.0f,  0.15f,   "15 %",     "DRIVE" },
        { "volume",   "Volume",     -60.0f, 6.0f,     2.5f,  -8.0f,   "-8.0 dB",  "VOLUME" },
    };
    // clang-format on

    juce::RangedAudioParameter& param (KeloProcessor& p, const char* id)
    {
        auto* result = p.apvts.getParameter (id);
        EXPECT_NE (result, nullptr) << id;
        return *result;
    }
}

TEST (Parameters, LayoutMatchesTableInHostOrder)
{
    KeloProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 14);

    for (int i = 0; i < 14; ++i)
    {
        const auto& row = paramTable[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_FLOAT_EQ (range.interval, i == 0 ? 1.0f : 0.0001f);

        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.def, 1.0e-6f);
        EXPECT_NEAR (p.apvts.getRawParameterValue (row.id)->load(), row.def, 1.0e-6f);
        EXPECT_EQ (ranged->getCurrentValueAsText(), row.defaultText);
        EXPECT_STREQ (Params::all[static_cast<size_t> (i)].caption, row.caption);
    }
}

TEST (Parameters, ShapeIsAFourWayChoice)
{
    KeloProcessor p;
    auto* shape = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("shape"));
    ASSERT_NE (shape, nullptr);
    EXPECT_EQ (shape->choices, (juce::StringArray { "Saw", "Pulse", "Triangle", "Sine" }));
    EXPECT_EQ (shape->getIndex(), 0);

    const juce::AudioProcessorParameter& asHostSeesIt = *shape;
    EXPECT_EQ (asHostSeesIt.getNumSteps(), 4);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (asHostSeesIt.getText (shape->convertTo0to1 ((float) i), 100), shape->choices[i]);
        EXPECT_NEAR (asHostSeesIt.getValueForText (shape->choices[i]), shape->convertTo0to1 ((float) i), 1.0e-6f);
    }
}

TEST (Parameters, ValueTexts)
{
    struct Case
    {
        juce::String (*fn) (float, int);
        float value;
        const char* text;
    };
    const Case cases[] = {
        // truncation, never rounding
        { Params::formatPercent, 0.125f, "12 %" },
        { Params::formatPercent, 0.999f, "99 %" },
        { Params::formatPercent, 1.0f, "100 %" },
        { Params::formatSeconds, 0.0625f, "62 ms" },
        { Params::formatHertz, 999.5f, "999 Hz" },
        // unit switches at strict less-than
        { Params::formatSeconds, 0.25f, "250 ms" },
        { Params::formatSeconds, 1.0f, "1.00 s" },
        { Params::formatSeconds, 1.5f, "1.50 s" },
        { Params::formatSeconds, 0.001f, "1 ms" },
        { Params::formatHertz, 20.0f, "20 Hz" },
        { Params::formatHertz, 1000.0f, "1.00 kHz" },
        { Params::formatHertz, 20000.0f, "20.00 kHz" },
        { Params::formatDecibels, -60.0f, "-60.0 dB" },
        { Params::formatDecibels, 6.0f, "6.0 dB" },
        { Params::formatDecibels, -0.04f, "-0.0 dB" },
        // grid-snapped values a rounding error below their decimal
        { Params::formatPercent, 0.29999998f, "30 %" },
        { Params::formatPercent, 0.79999995f, "80 %" },
        { Params::formatSeconds, 0.2999999f, "300 ms" },
        { Params::formatHertz, 699.99994f, "700 Hz" },
        { Params::formatPercent, 0.1299f, "12 %" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.fn (c.value, 2), c.text) << c.value;
}

TEST (Parameters, SkewedMidpoints)
{
    struct Case
    {
        const char* id;
        float mid;
        float tolerance;
        const char* text;
    };
    const Case cases[] = {
        { "cutoff", 1700.7f, 0.1f, "1.70 kHz" }, { "release", 0.7946f, 0.0002f, "794 ms" },
        { "volume", -9.98f, 0.01f, "-10.0 dB" }, { "attack", 0.4970f, 0.0002f, "497 ms" },
        { "pw", 0.5f, 1.0e-6f, "50 %" },         { "sub", 0.5f, 1.0e-6f, "50 %" },
    };

    KeloProcessor p;
    for (const auto& c : cases)
    {
        auto& prm = param (p, c.id);
        EXPECT_NEAR (prm.convertFrom0to1 (0.5f), c.mid, c.tolerance) << c.id;
        EXPECT_EQ (prm.getText (0.5f, 100), c.text) << c.id;
    }
}

TEST (Parameters, TypedTextIsReadInPlainUnitsAndClamped)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float plain;
    };
    const Case cases[] = {
        { "attack", "250", 5.0f },                                 // read as seconds, clamped to the top
        { "attack", "0.25", 0.25f },      { "sub", "50 %", 1.0f }, // unit words are not interpreted
        { "cutoff", "1200 Hz", 1200.0f }, { "volume", "-100", -60.0f },
    };

    KeloProcessor p;
    for (const auto& c : cases)
    {
        auto& prm = param (p, c.id);
        EXPECT_NEAR (prm.convertFrom0to1 (prm.getValueForText (c.typed)), c.plain, 1.0e-4f) << c.id << " " << c.typed;
    }
}

TEST (Parameters, SetValuesAreSnappedToTheGridAndClamped)
{
    KeloProcessor p;
    auto& pw = param (p, "pw");
    pw.setValueNotifyingHost (pw.convertTo0to1 (0.123456f));
    EXPECT_NEAR (p.apvts.getRawParameterValue ("pw")->load(), 0.1235f, 1.0e-6f);

    auto& cutoff = param (p, "cutoff");
    cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (50000.0f));
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("cutoff")->load(), 20000.0f);
    cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (-5.0f));
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("cutoff")->load(), 20.0f);
}

// Once set, a parameter on an unskewed range holds a value of its grid, and converting
// any of them to the normalised range and back gives the same bits; the processor then
// renders with the held value as it is, without converting it. (A new parameter's
// default may lie off the grid, and does for several; that one is converted.)
TEST (Parameters, UnskewedValuesConvertBackToTheirOwnBits)
{
    KeloProcessor p;

    for (const auto& definition : Params::all)
    {
        if (! Params::keepsItsBits (definition))
            continue;

        const auto& parameter = param (p, definition.id);
        const auto range = parameter.getNormalisableRange();
        const auto steps = static_cast<int> (std::ceil ((range.end - range.start) / range.interval));
        long differ = 0;

        const auto check = [&] (float held)
        {
            const auto back = parameter.convertFrom0to1 (parameter.convertTo0to1 (held));

            if (! juce::exactlyEqual (back, held) && ++differ <= 3)
                ADD_FAILURE() << definition.id << ": " << held << " comes back as " << back;
        };

        // Every value a set can leave behind: a step of the grid, clamped to the range.
        for (int k = 0; k <= steps; ++k)
            check (juce::jlimit (range.start, range.end, range.start + range.interval * static_cast<float> (k)));

        EXPECT_EQ (differ, 0) << definition.id;
    }
}
