#pragma once

#include <juce_core/juce_core.h>

namespace kelo::render
{
    // A one-line progress bar on standard error, redrawn at most ten times a second
    // and erased when done. Drawn only on a terminal, and only for inputs long enough
    // for the wait to be noticed.
    class ProgressBar
    {
    public:
        explicit ProgressBar (double inputSeconds);
        ~ProgressBar();

        void update (double renderedSeconds);

        static constexpr double shortestShownSeconds = 5.0;

    private:
        void draw (double renderedSeconds);

        double inputSeconds;
        bool visible;
        juce::uint32 lastDraw = 0;

        JUCE_DECLARE_NON_COPYABLE (ProgressBar)
    };
}
