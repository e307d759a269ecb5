/*
 * Builds the obsidian colours and type sizes into one Theme that the whole process shares,
 * creating it on first use, and makes the mono and sans fonts the editor draws text with.
 */
#include "Theme.h"

namespace tiv::ui
{
    Theme obsidianTheme()
    {
        Theme t;
        t.bg = juce::Colour (0xff0c0c0e);
        t.panel = juce::Colour (0xff141417);
        t.surface = juce::Colour (0xff1a1a1e);
        t.track = juce::Colour (0xff26262b);
        t.outline = juce::Colour (0xff34343b);
        t.accent = juce::Colour (0xffe8b24c);
        t.accentBright = juce::Colour (0xfff3d38a);
        t.accentDim = juce::Colour (0xffc9922f);
        t.ember = juce::Colour (0xff8a2f1c);
        t.teal = juce::Colour (0xff37b9a8);
        t.tealBright = juce::Colour (0xff7fe6d6);
        t.text = juce::Colour (0xffeceae6);
        t.textDim = juce::Colour (0xffa6988a);
        t.textFaint = juce::Colour (0xff6f6357);
        t.red = juce::Colour (0xffff5c4d);
        t.green = juce::Colour (0xff8fcb6e);

        t.metricL = 12.0f;
        t.knobLineRatio = 0.16f;
        t.metricS = 6.0f;
        t.fontXL = 22.0f;
        t.fontL = 15.0f;
        t.fontM = 12.0f;
        t.fontS = 11.0f;
        t.fontXS = 10.0f;
        return t;
    }

    Theme& mutableTheme()
    {
        // A function-local static is created once, on the first call, and that creation is
        // thread-safe in C++11 and later; every caller gets the same record, so a value changed
        // through it is seen by all later readers.
        static Theme theme = obsidianTheme();
        return theme;
    }

    juce::Font monoFont (float height, bool)
    {
        return juce::Font (juce::FontOptions()
                               .withName (juce::Font::getDefaultMonospacedFontName())
                               .withHeight (height)
                               .withStyle ("Bold"));
    }

    juce::Font sansFont (float height, bool bold)
    {
        // The bold flag picks the style, unlike monoFont, which always asks for the "Bold" style.
        return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
    }
}
