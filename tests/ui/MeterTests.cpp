#include "UiTestHelpers.h"
#include "tiv/ui/MeterComponent.h"
#include "tiv/ui/MeterLevels.h"
#include "tiv/ui/Theme.h"

#include <cmath>
#include <limits>

using tiv::ui::MeterComponent;

namespace
{
    const tiv::ui::Theme& theme()
    {
        return tiv::ui::mutableTheme();
    }

    // Level after one metering step that reads value.
    float stepWith (MeterComponent& m, std::atomic<float>& field, float value)
    {
        field.store (value);
        m.timerCallback();
        return m.getLevel();
    }
}

TEST (Meter, DecibelAndLinearScales)
{
    struct Case
    {
        int mode;
        float value;
        float target;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();

    const Case cases[] {
        { 1, 1.0f, 1.0f },           // 0 dB
        { 1, 4.0f, 1.0f },           // above full scale: full bar
        { 1, 0.1f, 40.0f / 60.0f },  // -20 dB
        { 1, 0.01f, 20.0f / 60.0f }, // -40 dB
        { 1, 0.5011872f, 0.9f },     // -6 dB
        { 1, 0.001f, 0.0f },         // -60 dB
        { 1, 1.0e-5f, 0.0f },        // below -60 dB
        { 1, 0.0f, 0.0f },           { 1, -0.5f, 0.0f }, { 1, nan, 0.0f },   { 0, 0.1f, 40.0f / 60.0f },
        { 7, 0.1f, 40.0f / 60.0f }, // unknown modes read as decibels
        { 2, 9.0f, 0.5f },           { 2, 18.0f, 1.0f }, { 2, 40.0f, 1.0f }, { 2, -3.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (MeterComponent::targetFor (c.mode, c.value), c.target, 1.0e-5f) << c.mode << " " << c.value;
}

TEST (Meter, EachModeReadsItsOwnField)
{
    MeterLevels levels;
    levels.level.store (0.1f); // -20 dB
    levels.peak.store (0.01f); // -40 dB
    levels.aux.store (9.0f);

    struct Case
    {
        int mode;
        float expected;
    };

    for (const auto& c :
         { Case { 0, 40.0f / 60.0f }, Case { 1, 20.0f / 60.0f }, Case { 2, 0.5f }, Case { -1, 20.0f / 60.0f } })
    {
        MeterComponent m (levels, c.mode, "X");
        EXPECT_FLOAT_EQ (m.getLevel(), 0.0f);
        m.timerCallback();
        EXPECT_NEAR (m.getLevel(), c.expected, 1.0e-5f) << c.mode;
    }
}

TEST (Meter, RisesAtOnceAndFallsByAFifthPerStep)
{
    MeterLevels levels;
    MeterComponent m (levels, 1, "OUT");

    EXPECT_FLOAT_EQ (stepWith (m, levels.peak, 1.0f), 1.0f);
    EXPECT_EQ (MeterComponent::barColour (1, m.getLevel()), theme().red);

    // Each step closes 20 % of the remaining gap to silence.
    float expected = 1.0f;
    for (int step = 1; step <= 6; ++step)
    {
        expected *= 0.8f;
        EXPECT_NEAR (stepWith (m, levels.peak, 0.0f), expected, 1.0e-6f) << step;
        // The first fall already leaves the red zone.
        EXPECT_EQ (MeterComponent::barColour (1, m.getLevel()), theme().accent) << step;
    }

    // Falling towards a nonzero target approaches it without overshoot.
    const float risen = stepWith (m, levels.peak, 0.1f); // target 2/3 lies above 0.8^6: instant rise
    EXPECT_NEAR (risen, 40.0f / 60.0f, 1.0e-6f);
    EXPECT_NEAR (stepWith (m, levels.peak, 0.01f), 40.0f / 60.0f - 0.2f * (20.0f / 60.0f), 1.0e-6f);
}

TEST (Meter, BarColourByModeAndThreshold)
{
    struct Case
    {
        int mode;
        float level;
        juce::Colour colour;
    };

    const Case cases[] {
        { 1, 0.5f, theme().accent },    { 1, 0.92f, theme().accent }, // the threshold itself is not red
        { 1, 0.93f, theme().red },      { 0, 0.5f, theme().teal },      { 0, 0.95f, theme().red },
        { 2, 0.5f, theme().accentDim }, { 2, 1.0f, theme().accentDim }, // the linear mode never turns red
        { 9, 0.5f, theme().accent },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MeterComponent::barColour (c.mode, c.level), c.colour) << c.mode << " " << c.level;
}

TEST (Meter, LayoutOfTheEditorsMeter)
{
    struct Case
    {
        float level;
        juce::Rectangle<float> bar;
    };

    const Case cases[] {
        { 1.0f, { 2.0f, 2.0f, 48.0f, 25.0f } },
        { 0.5f, { 2.0f, 14.5f, 48.0f, 12.5f } },
        { 0.0f, { 2.0f, 27.0f, 48.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        const auto l = MeterComponent::Layout::compute (52, 44, c.level);
        EXPECT_EQ (l.caption, juce::Rectangle<int> (0, 29, 52, 15));
        EXPECT_EQ (l.trough, juce::Rectangle<float> (2.0f, 2.0f, 48.0f, 25.0f));
        EXPECT_EQ (l.bar, c.bar) << c.level;
    }
}

TEST (Meter, ShortOrNarrowMetersCollapse)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> caption;
        juce::Rectangle<float> trough;
    };

    const Case cases[] {
        { 52, 10, { 0, 0, 52, 10 }, { 2.0f, 2.0f, 48.0f, 0.0f } },
        { 52, 15, { 0, 0, 52, 15 }, { 2.0f, 2.0f, 48.0f, 0.0f } },
        { 3, 44, { 0, 29, 3, 15 }, { 2.0f, 2.0f, 0.0f, 25.0f } },
    };

    for (const auto& c : cases)
    {
        const auto l = MeterComponent::Layout::compute (c.w, c.h, 1.0f);
        EXPECT_EQ (l.caption, c.caption) << c.w << "x" << c.h;
        EXPECT_EQ (l.trough, c.trough) << c.w << "x" << c.h;
        EXPECT_LE (l.bar.getHeight(), l.trough.getHeight());
    }
}

// Paints a half-full meter of each colour mode and looks at the bar, the empty trough
// above it, the transparent margin and the caption.
TEST (Meter, PaintsCaptionTroughAndBar)
{
    struct Case
    {
        int mode;
        float value;
        juce::Colour bar;
    };

    for (const auto& c : { Case { 0, 0.0316228f, theme().teal }, // -30 dB: half bar
                           Case { 1, 0.0316228f, theme().accent }, Case { 2, 9.0f, theme().accentDim } })
    {
        SCOPED_TRACE (c.mode);
        MeterLevels levels;
        levels.level.store (c.value);
        levels.peak.store (c.value);
        levels.aux.store (c.value);

        MeterComponent m (levels, c.mode, "OUT");
        m.setSize (52, 44);
        m.timerCallback();
        ASSERT_NEAR (m.getLevel(), 0.5f, 1.0e-4f);

        const auto image = m.createComponentSnapshot (m.getLocalBounds());
        const auto l = MeterComponent::Layout::compute (52, 44, m.getLevel());

        EXPECT_TRUE (uitest::coloursMatch (uitest::pixelAt (image, l.bar.getCentre()), c.bar));
        EXPECT_TRUE (uitest::coloursMatch (uitest::pixelAt (image, { l.trough.getCentreX(), l.trough.getY() + 4.0f }),
                                           theme().track));
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (51, 28).getAlpha(), 0);

        // The caption's glyphs: faint-coloured pixels inside the strip and near its centre.
        int inked = 0;
        for (int y = l.caption.getY(); y < l.caption.getBottom(); ++y)
            for (int x = 0; x < 52; ++x)
                if (uitest::coloursMatch (image.getPixelAt (x, y), theme().textFaint, 8))
                {
                    ++inked;
                    EXPECT_NEAR (x, 26, 14);
                }

        EXPECT_GT (inked, 5);
    }
}

// A tick repaints the meter only when the bar it would draw moves or changes colour: a
// silent or settled meter asks for no drawing at all.
TEST (Meter, RepaintsOnlyWhenTheBarChanges)
{
    // Counts the repaints that reach the meter.
    struct CountingImage : juce::CachedComponentImage
    {
        int repaints = 0;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { return ++repaints > 0; }
        bool invalidate (const juce::Rectangle<int>&) override { return ++repaints > 0; }
        void releaseResources() override {}
    };

    MeterLevels levels;
    MeterComponent m (levels, 1, "OUT");
    m.setSize (52, 44);
    m.setVisible (true);
    auto* counting = new CountingImage();
    m.setCachedComponentImage (counting);

    const auto ticksWith = [&] (float peak, int ticks)
    {
        counting->repaints = 0;
        for (int i = 0; i < ticks; ++i)
            stepWith (m, levels.peak, peak);
        return counting->repaints;
    };

    EXPECT_EQ (ticksWith (0.0f, 10), 0) << "silence";
    EXPECT_EQ (ticksWith (1.0f, 1), 1) << "the rise";
    EXPECT_EQ (ticksWith (1.0f, 10), 0) << "held at full scale";

    // Falling, the bar moves on every tick until the level settles on the reading, a
    // fraction of a pixel short of it; from there on nothing moves.
    const int falling = ticksWith (0.0f, 400);
    EXPECT_GT (falling, 20);
    EXPECT_LT (falling, 200);
    EXPECT_EQ (m.getLevel(), 0.0f);
    EXPECT_EQ (ticksWith (0.0f, 10), 0);
}

// The meter ticks only while its bar moves: the timer stops once the level has settled
// on the reading, and wake() starts it again when the reading moves, with the rise shown
// at once; a reading the resting meter already shows starts nothing.
TEST (Meter, RestsOnceSettledAndWakesWhenTheReadingMoves)
{
    MeterLevels levels;
    MeterComponent m (levels, 1, "OUT");
    m.setSize (52, 44);

    m.timerCallback();
    EXPECT_FALSE (m.isTimerRunning()) << "silent and settled, yet ticking";

    m.wake();
    EXPECT_FALSE (m.isTimerRunning()) << "woken by a reading it already shows";

    // The rise shows at once, and settles there at once.
    levels.peak.store (0.5f);
    m.wake();
    EXPECT_FLOAT_EQ (m.getLevel(), MeterComponent::targetFor (1, 0.5f)) << "the rise waits for a tick";
    EXPECT_FALSE (m.isTimerRunning());

    // Released, it falls back tick by tick and rests at zero, the last fraction of its
    // way settled in one step.
    levels.peak.store (0.0f);
    m.wake();
    EXPECT_TRUE (m.isTimerRunning()) << "a falling meter is not ticking";
    int ticks = 1;
    for (; m.isTimerRunning() && ticks < 1000; ++ticks)
        m.timerCallback();
    EXPECT_FALSE (m.isTimerRunning());
    EXPECT_EQ (m.getLevel(), 0.0f);
    EXPECT_GT (ticks, 20) << "the fall was cut short";
    EXPECT_LT (ticks, 60) << "the fall crawls on past what it shows";
}

TEST (MeterLevels, StartsAtZeroAndIsLockFree)
{
    const MeterLevels levels;
    EXPECT_TRUE (levels.level.is_lock_free() && levels.peak.is_lock_free() && levels.aux.is_lock_free());
    EXPECT_EQ (levels.level.load(), 0.0f);
    EXPECT_EQ (levels.peak.load(), 0.0f);
    EXPECT_EQ (levels.aux.load(), 0.0f);
}
