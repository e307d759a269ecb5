/*
 * Checks the custom look-and-feel in three layers: the colour ids it overrides against the theme
 * and those it leaves to the stock LookAndFeel_V4 scheme, the pure KnobGeometry arithmetic on
 * fixed rectangles, and real rendering, where drawRotarySlider paints into an image that is then
 * sampled at the radii and angles the geometry reports. Because the drawing tests sample where
 * geometry() says each part lies, with the same angles passed to drawRotarySlider, they pass only
 * where the two agree.
 */
#include "UiTestHelpers.h"
#include "tiv/ui/Theme.h"
#include "tiv/ui/TivLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // The rotary range runs clockwise from 1.2 pi to 2.8 pi, a span of 1.6 pi; the 0.4 pi left out
    // is centred on pi, the bottom of the knob.
    constexpr float startAngle = 1.2f * pi;
    constexpr float endAngle = 2.8f * pi;

    using Geometry = TivLookAndFeel::KnobGeometry;

    // Uses the file's angles and a 0.16 line-width ratio, the value the theme tests expect for
    // knobLineRatio; pos defaults to 0, the start of the range.
    Geometry geometry (int x, int y, int w, int h, float pos = 0.0f)
    {
        return Geometry::compute (x, y, w, h, pos, startAngle, endAngle, 0.16f);
    }

    const tiv::ui::Theme& theme()
    {
        return tiv::ui::mutableTheme();
    }
}

TEST (LookAndFeel, FourteenColoursComeFromTheTheme)
{
    struct Entry
    {
        int id;
        int enumerator;
        juce::uint32 argb;
    };

    const Entry entries[] {
        { 0x1005700, juce::ResizableWindow::backgroundColourId, 0xff0c0c0e },
        { 0x1001400, juce::Slider::textBoxTextColourId, 0xffeceae6 },
        { 0x1001700, juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { 0x1000281, juce::Label::textColourId, 0xffeceae6 },
        { 0x1000b00, juce::ComboBox::backgroundColourId, 0xff0c0c0e },
        { 0x1000a00, juce::ComboBox::textColourId, 0xffeceae6 },
        { 0x1000c00, juce::ComboBox::outlineColourId, 0xff34343b },
        { 0x1000e00, juce::ComboBox::arrowColourId, 0xffe8b24c },
        { 0x1000700, juce::PopupMenu::backgroundColourId, 0xff141417 },
        { 0x1000900, juce::PopupMenu::highlightedBackgroundColourId, 0x40e8b24c },
        { 0x1000100, juce::TextButton::buttonColourId, 0xff141417 },
        { 0x1000101, juce::TextButton::buttonOnColourId, 0xffe8b24c },
        { 0x1000102, juce::TextButton::textColourOffId, 0xffa6988a },
        { 0x1000103, juce::TextButton::textColourOnId, 0xff0c0c0e },
    };

    TivLookAndFeel lf;

    for (const auto& e : entries)
    {
        // Pinning the literal id to its named enumerator means a renumbering in the framework
        // fails here instead of silently checking another colour.
        EXPECT_EQ (e.id, e.enumerator);
        EXPECT_EQ (lf.findColour (e.id).getARGB(), e.argb) << std::hex << e.id;
    }
}

TEST (LookAndFeel, OtherColoursKeepTheDefaultScheme)
{
    // Each of these ids must read the same as in a fresh LookAndFeel_V4, so the custom class
    // leaves the stock scheme in place beyond its own entries.
    const int others[] {
        juce::Slider::thumbColourId,
        juce::Slider::rotarySliderFillColourId,
        juce::Label::backgroundColourId,
        juce::TextEditor::backgroundColourId,
        juce::PopupMenu::textColourId,
        juce::PopupMenu::highlightedTextColourId,
        juce::MidiKeyboardComponent::whiteNoteColourId,
        juce::MidiKeyboardComponent::keyDownOverlayColourId,
    };

    TivLookAndFeel lf;
    juce::LookAndFeel_V4 stock;

    for (int id : others)
        EXPECT_EQ (lf.findColour (id), stock.findColour (id)) << std::hex << id;
}

TEST (KnobGeometry, SeventyTwoPixelSquare)
{
    // A 6 px inset leaves 60 x 60 at (6, 6). The radius of 30 is half the smaller side, the centre
    // is (36, 36), the line width is 0.16 x 30 = 4.8, and the arc radius is 30 - 4.8 / 2 = 27.6,
    // so the stroke ends exactly on the bounds.
    const auto k = geometry (0, 0, 72, 72);

    EXPECT_EQ (k.bounds, juce::Rectangle<float> (6.0f, 6.0f, 60.0f, 60.0f));
    EXPECT_FLOAT_EQ (k.radius, 30.0f);
    EXPECT_EQ (k.centre, juce::Point<float> (36.0f, 36.0f));
    EXPECT_FLOAT_EQ (k.lineWidth, 4.8f);
    EXPECT_FLOAT_EQ (k.arcRadius, 27.6f);
    EXPECT_FLOAT_EQ (k.knobRadius, 21.84f);
    // A pointer x of -1.536, minus half its 3.072 width, centres it on the knob's vertical axis in
    // centre-relative coordinates; its corner radius equals that half width.
    EXPECT_FLOAT_EQ (k.pointer.getX(), -1.536f);
    EXPECT_FLOAT_EQ (k.pointer.getY(), -19.2192f);
    EXPECT_FLOAT_EQ (k.pointer.getWidth(), 3.072f);
    EXPECT_FLOAT_EQ (k.pointer.getHeight(), 10.57056f);
    EXPECT_FLOAT_EQ (k.pointerCorner, 1.536f);
}

TEST (KnobGeometry, SmallerSideSetsTheCircleAndTinyAreasCollapse)
{
    struct Case
    {
        int x, y, w, h;
        float radius, cx, cy;
    };

    // For 100 x 60 at (10, 20), the inset leaves 88 x 48, so the radius is 24 and the centre is
    // (60, 50). Once an inset side reaches zero the radius is zero, and 5 x 5 clamps to an empty
    // box at (6, 6), which is then its centre.
    const Case cases[] {
        { 10, 20, 100, 60, 24.0f, 60.0f, 50.0f }, // wide: height rules
        { 0, 0, 40, 90, 14.0f, 20.0f, 45.0f },    // tall: width rules
        { 0, 0, 12, 40, 0.0f, 6.0f, 20.0f },      { 0, 0, 40, 12, 0.0f, 20.0f, 6.0f },
        { 0, 0, 5, 5, 0.0f, 6.0f, 6.0f }, // sizes clamp at 0 after the 6 px inset
    };

    for (const auto& c : cases)
    {
        const auto k = geometry (c.x, c.y, c.w, c.h);
        EXPECT_FLOAT_EQ (k.radius, c.radius) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ (k.centre.x, c.cx) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ (k.centre.y, c.cy) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ (k.lineWidth, 0.16f * c.radius);
    }
}

TEST (KnobGeometry, ValueAngleSpansTheRotaryRange)
{
    // valueAngle is the start plus pos times the 1.6 pi span, so 0.25 gives 1.6 pi and 0.5 gives 2
    // pi.
    for (float pos : { 0.0f, 0.25f, 0.5f, 1.0f })
        EXPECT_FLOAT_EQ (geometry (0, 0, 72, 72, pos).valueAngle, (1.2f + 1.6f * pos) * pi) << pos;
}

// Draws one knob into a background-filled image and looks where the geometry says
// each part lies: value arc in accent up to the value, bare track beyond it, the
// pointer along the value angle and the body opposite it.
TEST (KnobDrawing, PartsLandWhereTheGeometryPutsThem)
{
    TivLookAndFeel lf;
    juce::Slider slider;
    // The body is the surface lightened by 0.1, pinned so that a change in the surface or in
    // brighter() shows here first.
    const auto bodyColour = theme().surface.brighter (0.1f);

    EXPECT_EQ (bodyColour.getARGB(), 0xff2e2e32u);

    for (float pos : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (pos);
        // Each pass gets a fresh image so an earlier position's pixels cannot pass its checks. The
        // inner block ends the Graphics before any pixel is read.
        auto image = uitest::filledImage (72, 72, theme().bg);
        {
            juce::Graphics g (image);
            lf.drawRotarySlider (g, 0, 0, 72, 72, pos, startAngle, endAngle, slider);
        }

        const auto k = geometry (0, 0, 72, 72, pos);
        auto at = [&] (float r, float angle)
        { return uitest::pixelAt (image, k.centre.getPointOnCircumference (r, angle)); };

        // At pos 0 the value arc is empty and at pos 1 the bare track is, so each check runs only
        // where its part exists; the midpoint angle keeps samples clear of the arc ends.
        if (pos > 0.0f)
        {
            EXPECT_TRUE (uitest::coloursMatch (at (k.arcRadius, (startAngle + k.valueAngle) / 2), theme().accent));
        }

        if (pos < 1.0f)
        {
            EXPECT_TRUE (uitest::coloursMatch (at (k.arcRadius, (k.valueAngle + endAngle) / 2), theme().track));
        }

        // At 72 px the pointer spans about 8.6 to 19.2 px out along the value angle, so 0.64 x
        // 21.84, about 14, lies on it; the body probe sits opposite, where the pointer does not
        // reach.
        EXPECT_TRUE (uitest::coloursMatch (at (0.64f * k.knobRadius, k.valueAngle), theme().accentBright));
        EXPECT_TRUE (uitest::coloursMatch (at (0.6f * k.knobRadius, k.valueAngle + pi), bodyColour));

        // The bottom gap of the rotary range stays bare.
        EXPECT_TRUE (uitest::coloursMatch (at (k.arcRadius, pi), theme().bg));
    }
}

TEST (KnobDrawing, TinyAreasDrawNoArc)
{
    TivLookAndFeel lf;
    juce::Slider slider;

    struct Case
    {
        int w, h;
    };

    for (const auto& c : { Case { 12, 60 }, Case { 60, 12 }, Case { 8, 8 } })
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        // ASSERT ends the case if the geometry does not collapse, since the pixel checks assume a
        // zero radius. The offset (10, 10) in an 80 px image leaves room to catch drawing outside
        // the area.
        ASSERT_EQ (geometry (10, 10, c.w, c.h).radius, 0.0f);

        auto image = uitest::filledImage (80, 80, theme().bg);
        {
            juce::Graphics g (image);
            lf.drawRotarySlider (g, 10, 10, c.w, c.h, 1.0f, startAngle, endAngle, slider);
        }

        // Whatever a zero-sized body leaves sits on the centre pixel; an arc would
        // reach further out and the accent would show.
        const auto centre = geometry (10, 10, c.w, c.h).centre;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                // No pixel may carry more red than the outline colour, a bound that holds even for
                // the few pixels left at the centre.
                EXPECT_LE (pixel.getRed(), theme().outline.getRed()) << x << "," << y;

                // Distances are taken from pixel centres, hence the half-pixel offset; ASSERT
                // stops at the first stray pixel instead of reporting thousands.
                const juce::Point<float> pixelCentre (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f);

                if (centre.getDistanceFrom (pixelCentre) > 2.0f)
                {
                    ASSERT_EQ (pixel, theme().bg) << x << "," << y;
                }
            }
    }
}
