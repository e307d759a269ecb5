#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tiv::ui
{
    // The editor's palette, knob stroke ratio and type scale. Every colour the editor
    // draws comes from here; translucent or lighter variants are derived where used.
    struct Theme
    {
        juce::Colour bg;
        juce::Colour panel;
        juce::Colour surface;
        juce::Colour track;
        juce::Colour outline;
        juce::Colour accent;
        juce::Colour accentBright;
        juce::Colour accentDim;
        juce::Colour ember;
        juce::Colour teal;
        juce::Colour tealBright;
        juce::Colour text;
        juce::Colour textDim;
        juce::Colour textFaint;
        juce::Colour red;
        juce::Colour green;

        float metricL;
        float knobLineRatio;
        float metricS;
        float fontXL;
        float fontL;
        float fontM;
        float fontS;
        float fontXS;
    };

    Theme obsidianTheme();

    // The one process-wide record, set to the obsidian values on first use. Readers
    // fetch it at the moment they need a value rather than keeping a pointer.
    Theme& mutableTheme();

    // The platform's default monospaced face, always bold; the flag is kept only so
    // both factories are called alike.
    juce::Font monoFont (float height, bool bold = true);

    // The platform's default sans-serif face.
    juce::Font sansFont (float height, bool bold);
}
