/*
 * Pins the theme's palette and metrics to the obsidian values, checks that the shared mutable
 * theme is a single record holding them, and checks the two font helpers. Tables of pointers to
 * members let one loop check each listed field by name, so expectObsidian serves both
 * obsidianTheme() and the shared record.
 */
#include "UiTestHelpers.h"
#include "tiv/ui/Theme.h"

using tiv::ui::Theme;

namespace
{
    struct ColourField
    {
        const char* name;
        // Pointer to a Theme colour member; t.*field reads it from any instance.
        juce::Colour Theme::*field;
        juce::uint32 argb;
    };

    // ColoursAreOpaque walks this same table, so a Theme colour missing from it is checked by
    // neither test.
    const ColourField colourFields[] {
        { "bg", &Theme::bg, 0xff0c0c0e },
        { "panel", &Theme::panel, 0xff141417 },
        { "surface", &Theme::surface, 0xff1a1a1e },
        { "track", &Theme::track, 0xff26262b },
        { "outline", &Theme::outline, 0xff34343b },
        { "accent", &Theme::accent, 0xffe8b24c },
        { "accentBright", &Theme::accentBright, 0xfff3d38a },
        { "accentDim", &Theme::accentDim, 0xffc9922f },
        { "ember", &Theme::ember, 0xff8a2f1c },
        { "teal", &Theme::teal, 0xff37b9a8 },
        { "tealBright", &Theme::tealBright, 0xff7fe6d6 },
        { "text", &Theme::text, 0xffeceae6 },
        { "textDim", &Theme::textDim, 0xffa6988a },
        { "textFaint", &Theme::textFaint, 0xff6f6357 },
        { "red", &Theme::red, 0xffff5c4d },
        { "green", &Theme::green, 0xff8fcb6e },
    };

    struct FloatField
    {
        const char* name;
        float Theme::*field;
        float value;
    };

    const FloatField floatFields[] {
        { "metricL", &Theme::metricL, 12.0f }, { "knobLineRatio", &Theme::knobLineRatio, 0.16f },
        { "metricS", &Theme::metricS, 6.0f },  { "fontXL", &Theme::fontXL, 22.0f },
        { "fontL", &Theme::fontL, 15.0f },     { "fontM", &Theme::fontM, 12.0f },
        { "fontS", &Theme::fontS, 11.0f },     { "fontXS", &Theme::fontXS, 10.0f },
    };

    // Colours compare as packed ARGB and floats compare exactly, so a one-unit channel change or a
    // rounded metric fails and names its field.
    void expectObsidian (const Theme& t)
    {
        for (const auto& f : colourFields)
            EXPECT_EQ ((t.*f.field).getARGB(), f.argb) << f.name;

        for (const auto& f : floatFields)
            EXPECT_EQ (t.*f.field, f.value) << f.name;
    }

    float textWidth (const juce::Font& font, const juce::String& text)
    {
        // Laid-out width of the string, used to compare a run of narrow glyphs with a run of wide
        // ones.
        return juce::GlyphArrangement::getStringWidth (font, text);
    }
}

TEST (Theme, ObsidianHoldsEveryFieldOfThePalette)
{
    expectObsidian (tiv::ui::obsidianTheme());
}

TEST (Theme, ColoursAreOpaque)
{
    const auto t = tiv::ui::obsidianTheme();
    for (const auto& f : colourFields)
        EXPECT_TRUE ((t.*f.field).isOpaque()) << f.name;
}

TEST (Theme, OneSharedRecordWithTheObsidianValues)
{
    auto& first = tiv::ui::mutableTheme();
    auto& second = tiv::ui::mutableTheme();

    // Equal addresses mean an edit through one reference is seen by every caller.
    EXPECT_EQ (&first, &second);
    expectObsidian (first);
}

TEST (Fonts, MonoIsAlwaysBoldAndMonospaced)
{
    const auto plainAsked = tiv::ui::monoFont (12.0f, false);
    const auto boldAsked = tiv::ui::monoFont (12.0f, true);

    // The bold flag is ignored: both requests give equal fonts, and each is bold.
    EXPECT_EQ (plainAsked, boldAsked);

    for (const auto& font : { plainAsked, boldAsked })
    {
        EXPECT_TRUE (font.isBold());
        EXPECT_EQ (font.getTypefaceStyle(), "Bold");
        EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
        // The placeholder must resolve to a real fixed-pitch face on this system.
        EXPECT_NEAR (textWidth (font, "iiiiiiii"), textWidth (font, "WWWWWWWW"), 0.01f);
    }

    // A one-argument call uses the default bold flag and passes the height through unchanged.
    EXPECT_FLOAT_EQ (tiv::ui::monoFont (10.0f).getHeight(), 10.0f);
}

TEST (Fonts, SansFollowsTheBoldFlag)
{
    struct Case
    {
        float height;
        bool bold;
    };

    // Covers one bold large size and one plain small size; neither may be italic, and both use the
    // default sans-serif face.
    for (const auto& c : { Case { 22.0f, true }, Case { 11.0f, false } })
    {
        const auto font = tiv::ui::sansFont (c.height, c.bold);
        EXPECT_EQ (font.isBold(), c.bold) << c.height;
        EXPECT_FALSE (font.isItalic());
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        // Proportional, unlike the monospaced face.
        EXPECT_LT (textWidth (font, "iiiiiiii"), textWidth (font, "WWWWWWWW"));
    }
}
