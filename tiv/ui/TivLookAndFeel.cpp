/*
 * Gives the stock widgets their theme colours and draws each rotary slider as a track arc, a value
 * arc over a wider translucent glow, an outlined body and a rotated pointer. KnobGeometry::compute
 * works out every size from the bounds and the theme's stroke ratio, so drawRotarySlider only
 * strokes and fills. Colours are read from the theme in the constructor but on every draw for
 * knobs, so later theme changes reach knobs only.
 */
#include "TivLookAndFeel.h"
#include "Theme.h"

TivLookAndFeel::KnobGeometry TivLookAndFeel::KnobGeometry::compute (int x, int y, int width, int height,
                                                                    float sliderPosProportional, float rotaryStartAngle,
                                                                    float rotaryEndAngle, float lineRatio)
{
    KnobGeometry k;
    // Example with the theme's 0.16 ratio: 100 × 100 gives bounds 88 × 88, radius 44, lineWidth
    // 7.04, arcRadius 40.48. The glow's outer edge then lies at 47.52, past the radius but inside
    // the 6-pixel inset.
    k.bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (6.0f);
    // The smaller side sets the radius, so the knob stays round and centred in bounds that are not
    // square.
    k.radius = juce::jmin (k.bounds.getWidth(), k.bounds.getHeight()) / 2.0f;
    k.centre = k.bounds.getCentre();
    k.lineWidth = k.radius * lineRatio;
    // The stroke's outer edge lands exactly on the radius.
    k.arcRadius = k.radius - k.lineWidth / 2.0f;
    k.valueAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    // Leaves a thin ring of background between the glow and the body.
    k.knobRadius = k.radius - 1.7f * k.lineWidth;

    const float pointerOuter = 0.88f * k.knobRadius;
    // Negative y is up, so at angle 0 the bar points to 12 o'clock. It is centred on x = 0 and
    // runs from 0.88 down to 0.396 of knobRadius from the centre.
    k.pointer = { -0.32f * k.lineWidth, -pointerOuter, 0.64f * k.lineWidth, 0.55f * pointerOuter };
    // Half the bar's width, so both ends are fully round.
    k.pointerCorner = 0.32f * k.lineWidth;
    return k;
}

TivLookAndFeel::TivLookAndFeel()
{
    const auto& theme = tiv::ui::mutableTheme();

    setColour (juce::ResizableWindow::backgroundColourId, theme.bg);
    setColour (juce::Slider::textBoxTextColourId, theme.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ComboBox::backgroundColourId, theme.bg);
    setColour (juce::ComboBox::textColourId, theme.text);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.accent);
    setColour (juce::PopupMenu::backgroundColourId, theme.panel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha (0.25f));
    setColour (juce::TextButton::buttonColourId, theme.panel);
    setColour (juce::TextButton::buttonOnColourId, theme.accent);
    setColour (juce::TextButton::textColourOffId, theme.textDim);
    setColour (juce::TextButton::textColourOnId, theme.bg);
}

TivLookAndFeel::~TivLookAndFeel() = default;

void TivLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                       juce::Slider&)
{
    const auto& theme = tiv::ui::mutableTheme();
    const auto k = KnobGeometry::compute (x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle,
                                          theme.knobLineRatio);
    const float cx = k.centre.x;
    const float cy = k.centre.y;

    auto stroke = [] (float w)
    { return juce::PathStrokeType (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };

    juce::Path track;
    track.addCentredArc (cx, cy, k.arcRadius, k.arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (theme.track);
    g.strokePath (track, stroke (k.lineWidth));

    juce::Path value;
    value.addCentredArc (cx, cy, k.arcRadius, k.arcRadius, 0.0f, rotaryStartAngle, k.valueAngle, true);
    g.setColour (theme.accent.withAlpha (0.25f));
    // The glow is drawn before the solid arc, so the solid arc stays on top.
    g.strokePath (value, stroke (2.0f * k.lineWidth));
    g.setColour (theme.accent);
    g.strokePath (value, stroke (k.lineWidth));

    const juce::Rectangle<float> body (cx - k.knobRadius, cy - k.knobRadius, 2.0f * k.knobRadius, 2.0f * k.knobRadius);
    g.setColour (theme.surface.brighter (0.1f));
    g.fillEllipse (body);
    g.setColour (theme.outline);
    g.drawEllipse (body, 1.0f);

    juce::Path pointer;
    pointer.addRoundedRectangle (k.pointer.getX(), k.pointer.getY(), k.pointer.getWidth(), k.pointer.getHeight(),
                                 k.pointerCorner, k.pointerCorner, true, true, true, true);
    // The bar is rotated about the origin first and then moved to the centre. In the other order
    // it would turn about the component's corner.
    pointer.applyTransform (juce::AffineTransform::rotation (k.valueAngle).translated (cx, cy));
    g.setColour (theme.accentBright);
    g.fillPath (pointer);
}
