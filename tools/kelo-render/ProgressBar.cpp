/*
 * Draws a render's progress on standard error. The constructor decides once whether the bar is
 * shown, update throttles redraws to one per 100 ms, draw builds the line, and the destructor
 * erases it. A leading carriage return and a trailing erase-to-end-of-line make each draw
 * overwrite the last.
 */
#include "ProgressBar.h"

#include <cstdio>
#include <unistd.h>

namespace kelo::render
{
    ProgressBar::ProgressBar (double seconds)
        : inputSeconds (seconds),
          visible (seconds > shortestShownSeconds && isatty (STDERR_FILENO) != 0)
    {
    }

    ProgressBar::~ProgressBar()
    {
        if (visible)
        {
            std::fputs ("\r\033[K", stderr);
            std::fflush (stderr);
        }
    }

    void ProgressBar::update (double renderedSeconds)
    {
        if (! visible)
            return;

        const auto now = juce::Time::getMillisecondCounter();

        // lastDraw of 0 means nothing has been drawn, so the first update always draws; unsigned
        // subtraction stays correct when the millisecond counter wraps.
        if (lastDraw != 0 && now - lastDraw < 100)
            return;

        lastDraw = now;
        draw (renderedSeconds);
    }

    void ProgressBar::draw (double renderedSeconds)
    {
        constexpr int cells = 40;
        // During the tail the fraction clamps to 1 and the bar stays full; 3.2 s of 8 s gives 0.4,
        // so 16 of 40 cells.
        const auto fraction = juce::jlimit (0.0, 1.0, renderedSeconds / inputSeconds);
        const auto filled = juce::roundToInt (fraction * cells);

        juce::String line ("\rrendering [");
        line << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", cells - filled)
             << "] ";

        if (renderedSeconds <= inputSeconds)
            line << juce::String (renderedSeconds, 1) << " / " << juce::String (inputSeconds, 1) << " s";
        else
            line << juce::String (inputSeconds, 1) << " s + tail " << juce::String (renderedSeconds - inputSeconds, 1)
                 << " s";

        std::fputs ((line + "\033[K").toRawUTF8(), stderr);
        std::fflush (stderr);
    }
}
