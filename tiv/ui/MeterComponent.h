#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct MeterLevels;

namespace tiv::ui
{
    // A vertical bar meter with a caption under it, polling one field of a MeterLevels
    // record on its own timer while its bar moves. Mode 0 shows the first field and mode 2
    // the third; any other mode shows the peak. Modes 0 and 1 are in decibels, mode 2 is
    // linear 0 to 18.
    //
    // Once the bar has settled on the reading the timer stops, so a meter at rest wakes
    // nothing; its owner calls wake() on a tick of its own, which starts it again when
    // the reading moves.
    class MeterComponent : public juce::Component, public juce::Timer
    {
    public:
        // Rectangles of the caption strip, the trough and the bar for a w × h meter.
        struct Layout
        {
            juce::Rectangle<int> caption;
            juce::Rectangle<float> trough;
            juce::Rectangle<float> bar;

            static Layout compute (int width, int height, float level);
        };

        // The source must outlive the meter.
        MeterComponent (const MeterLevels& levelsToRead, int meterMode, juce::String caption);
        ~MeterComponent() override;

        void paint (juce::Graphics& g) override;

        // One metering step: read, map, apply the ballistics, and repaint if the bar moved
        // or changed colour. Stops the timer once the level has settled on the reading.
        void timerCallback() override;

        // Message thread: a step now, and the timer started again, if the reading is not
        // what the resting meter shows.
        void wake();

        float getLevel() const noexcept { return level; }

        // The bar height, 0 to 1, that a raw reading asks for in the given mode.
        static float targetFor (int meterMode, float value) noexcept;

        static juce::Colour barColour (int meterMode, float displayedLevel);

    private:
        float reading() const noexcept;

        const MeterLevels* source;
        int mode;
        juce::String label;
        float level = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
    };
}
