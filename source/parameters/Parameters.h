#pragma once

#include "VoiceParams.h"

#include <juce_core/juce_core.h>

#include <array>

// The fourteen parameters, in the order the host sees them. This table is the one place
// a parameter is defined: the host's layout, the voices' binding, the editor's controls,
// the presets' checks and the tests all read it.
namespace Params
{
    // The IDs: the vocabulary of the host, the saved state and the factory presets.
    namespace ID
    {
        inline constexpr const char* shape = "shape";
        inline constexpr const char* pw = "pw";
        inline constexpr const char* sub = "sub";
        inline constexpr const char* cutoff = "cutoff";
        inline constexpr const char* reso = "reso";
        inline constexpr const char* envamt = "envamt";
        inline constexpr const char* keytrack = "keytrack";
        inline constexpr const char* attack = "attack";
        inline constexpr const char* decay = "decay";
        inline constexpr const char* sustain = "sustain";
        inline constexpr const char* release = "release";
        inline constexpr const char* glide = "glide";
        inline constexpr const char* drive = "drive";
        inline constexpr const char* volume = "volume";
    }

    // Value texts; the maximum length is ignored.
    juce::String formatSeconds (float value, int maximumLength);
    juce::String formatPercent (float value, int maximumLength);
    juce::String formatHertz (float value, int maximumLength);
    juce::String formatDecibels (float value, int maximumLength);

    // The waveform choice's names, by index.
    inline constexpr const char* shapeChoices[] = { "Saw", "Pulse", "Triangle", "Sine" };

    struct Definition
    {
        const char* id;
        const char* name;
        float min, max, defaultValue, skew;
        juce::String (*toText) (float, int);          // null for the choice, shown by its names
        const char* caption;                          // the editor's
        std::atomic<float>* VoiceParams::*voiceField; // where the voices read it; null if they do not

        bool isChoice() const noexcept { return toText == nullptr; }

        // The plain value the parameter holds once given plainValue: clamped into the range
        // and snapped to its grid, as the framework's parameters do.
        float legalValue (float plainValue) const noexcept;

        // The plain value a new instance's parameter tree holds for the default.
        float initialValue() const noexcept;

        juce::NormalisableRange<float> range() const noexcept;
    };

    // Every continuous parameter steps by this much, whatever its unit.
    inline constexpr float interval = 0.0001f;

    // clang-format off
    inline constexpr std::array<Definition, 14> all { {
        { ID::shape,    "Shape",      0.0f,   3.0f,     0.0f,    1.0f,  nullptr,        "SHAPE",  &VoiceParams::shape },
        { ID::pw,       "PW",         0.05f,  0.95f,    0.5f,    1.0f,  formatPercent,  "PW",     &VoiceParams::pw },
        { ID::sub,      "Sub",        0.0f,   1.0f,     0.3f,    1.0f,  formatPercent,  "SUB",    &VoiceParams::sub },
        { ID::cutoff,   "Cutoff",     20.0f,  20000.0f, 3000.0f, 0.28f, formatHertz,    "CUTOFF", &VoiceParams::cutoff },
        { ID::reso,     "Resonance",  0.0f,   1.0f,     0.2f,    1.0f,  formatPercent,  "RESO",   &VoiceParams::reso },
        { ID::envamt,   "Env Amount", 0.0f,   1.0f,     0.5f,    1.0f,  formatPercent,  "ENV",    &VoiceParams::envamt },
        { ID::keytrack, "Key Track",  0.0f,   1.0f,     0.3f,    1.0f,  formatPercent,  "KEYTRK", &VoiceParams::keytrack },
        { ID::attack,   "Attack",     0.001f, 5.0f,     0.005f,  0.3f,  formatSeconds,  "ATK",    &VoiceParams::attack },
        { ID::decay,    "Decay",      0.001f, 5.0f,     0.3f,    0.3f,  formatSeconds,  "DEC",    &VoiceParams::decay },
        { ID::sustain,  "Sustain",    0.0f,   1.0f,     0.7f,    1.0f,  formatPercent,  "SUS",    &VoiceParams::sustain },
        { ID::release,  "Release",    0.001f, 8.0f,     0.3f,    0.3f,  formatSeconds,  "REL",    &VoiceParams::release },
        { ID::glide,    "Glide",      0.0f,   1.0f,     0.0f,    1.0f,  formatPercent,  "GLIDE",  &VoiceParams::glide },
        { ID::drive,    "Drive",      0.0f,   1.0f,     0.15f,   1.0f,  formatPercent,  "DRIVE",  nullptr },
        { ID::volume,   "Volume",     -60.0f, 6.0f,     -8.0f,   2.5f,  formatDecibels, "VOLUME", nullptr },
    } };
    // clang-format on

    // The definition with that ID, or null.
    const Definition* find (const juce::String& id) noexcept;

    // Whether every value a set can leave in the parameter converts to the normalised
    // range and back to the same bits: so on an unskewed range, where a set leaves a
    // value of its grid (a test checks each one). Such a value is rendered as held,
    // without converting it; a new parameter's default may lie off the grid.
    constexpr bool keepsItsBits (const Definition& definition) noexcept
    {
        return definition.skew == 1.0f;
    }
}
