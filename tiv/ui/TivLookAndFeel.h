#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's look-and-feel: theme colours for the stock widgets, and the knob drawing.
class TivLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Where the parts of a knob go. Kept apart from the drawing so the arithmetic can
    // be checked on its own; angles are radians clockwise from 12 o'clock.
    struct KnobGeometry
    {
        juce::Rectangle<float> bounds;
        juce::Point<float> centre;
        float radius = 0.0f;
        float lineWidth = 0.0f;
        float arcRadius = 0.0f;
        float valueAngle = 0.0f;
        float knobRadius = 0.0f;

        // The pointer bar standing upright above the origin, before rotation.
        juce::Rectangle<float> pointer;
        float pointerCorner = 0.0f;

        static KnobGeometry compute (int x, int y, int width, int height, float sliderPosProportional,
                                     float rotaryStartAngle, float rotaryEndAngle, float lineRatio);
    };

    TivLookAndFeel();
    ~TivLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};
