// A window of the framework's with nothing to draw leaves the message thread asleep
// (framework fix 17): its peer polled for the vertical blank at the display's rate,
// 100 Hz on this virtual display, for as long as it existed. Every wake-up is counted
// where a host's run loop would see it (ScreenSupport.h).
#include "ScreenSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
    using std::chrono::milliseconds;

    // The framework's release of the image it paints through, 3 s after the last paint,
    // is one wake-up; one more is allowed for anything the display sends late.
    constexpr milliseconds idlePeriod { 1000 };
    constexpr int idleWakeUpsAllowed = 2;

    struct PlainWindow : juce::Component
    {
        PlainWindow()
        {
            setOpaque (true);
            setSize (240, 120);
        }

        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (juce::Colours::darkgrey);
        }

        int paints = 0;
    };

    struct IdleWindow : ::testing::Test
    {
        std::unique_ptr<PlainWindow> window;

        void SetUp() override
        {
            screentest::letXErrorsPass();
            ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
                << "no display: run under xvfb-run";

            window = std::make_unique<PlainWindow>();
            window->addToDesktop (0);
            window->setVisible (true);
            ASSERT_TRUE (paintedAgain (0)) << "the window never painted";
        }

        // Serves the queue until the window has painted more than it had; false if it
        // never does. Then until what the display sends about it has come in: a while
        // with nothing at all, or as long as a window that never sleeps is given.
        bool paintedAgain (int paintsBefore)
        {
            screentest::serveMessageQueue (milliseconds (3000), [&] { return window->paints > paintsBefore; });

            for (int i = 0; i < 10 && screentest::serveMessageQueue (milliseconds (300)) > 0; ++i)
            {
            }

            return window->paints > paintsBefore;
        }
    };
}

TEST_F (IdleWindow, SleepsAndStillPaintsARepaint)
{
    EXPECT_LE (screentest::serveMessageQueue (idlePeriod), idleWakeUpsAllowed)
        << "a window with nothing to paint woke the message thread";

    // A repaint long after the last one still reaches the display, and the window
    // falls asleep again after it.
    const auto paints = window->paints;
    window->repaint();
    EXPECT_TRUE (paintedAgain (paints));
    EXPECT_LE (screentest::serveMessageQueue (idlePeriod), idleWakeUpsAllowed);
}

// A listener that waits for the vertical blank of an idle window is called at the
// display's rate until it goes.
TEST_F (IdleWindow, CallsAVBlankListenerWhileItListens)
{
    int calls = 0;
    std::optional<juce::VBlankAttachment> attachment;
    attachment.emplace (window.get(), [&calls] { ++calls; });

    screentest::serveMessageQueue (milliseconds (3000), [&calls] { return calls >= 5; });
    EXPECT_GE (calls, 5);

    attachment.reset();
    screentest::serveMessageQueue (milliseconds (100));
    EXPECT_LE (screentest::serveMessageQueue (idlePeriod), idleWakeUpsAllowed);
}
