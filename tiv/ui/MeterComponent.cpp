#include "MeterComponent.h"
#include "Theme.h"

#include "MeterLevels.h"

#include <cmath>

namespace tiv::ui
{
    namespace
    {
        constexpr int captionStrip = 15;
        constexpr float cornerSize = 3.0f;
        constexpr float redThreshold = 0.92f;
        constexpr float linearFullScale = 18.0f;
        constexpr int stepMs = 33;
        // A fall closer than this to the reading settles on it: a fraction of a pixel on
        // any meter shorter than 4,096 pixels, reached 1.2 s after a fall from full scale
        // (the geometric fall would take seconds more to reach it to the bit).
        constexpr float settleDistance = 1.0f / 4096.0f;
    }

    MeterComponent::Layout MeterComponent::Layout::compute (int width, int height, float displayedLevel)
    {
        const int strip = juce::jmin (captionStrip, height);

        Layout l;
        l.caption = { 0, height - strip, width, strip };
        l.trough = juce::Rectangle<int> (0, 0, width, height - strip).reduced (2).toFloat();
        l.bar = l.trough.withTop (l.trough.getBottom() - displayedLevel * l.trough.getHeight());
        return l;
    }

    MeterComponent::MeterComponent (const MeterLevels& levelsToRead, int meterMode, juce::String caption)
        : source (&levelsToRead),
          mode (meterMode),
          label (std::move (caption))
    {
        startTimer (stepMs);
    }

    MeterComponent::~MeterComponent()
    {
        stopTimer();
    }

    float MeterComponent::targetFor (int meterMode, float value) noexcept
    {
        float f = 0.0f;

        if (meterMode == 2)
            f = value / linearFullScale;
        else if (value > 0.0f) // false for NaN too
            f = (juce::jmax (20.0f * std::log10 (value), -60.0f) + 60.0f) / 60.0f;

        return f < 0.0f ? 0.0f : juce::jmin (f, 1.0f);
    }

    juce::Colour MeterComponent::barColour (int meterMode, float displayedLevel)
    {
        const auto& theme = mutableTheme();

        if (meterMode == 2)
            return theme.accentDim;

        if (displayedLevel > redThreshold)
            return theme.red;

        return meterMode == 0 ? theme.teal : theme.accent;
    }

    float MeterComponent::reading() const noexcept
    {
        const auto& field = mode == 0 ? source->level : (mode == 2 ? source->aux : source->peak);
        return targetFor (mode, field.load (std::memory_order_relaxed));
    }

    void MeterComponent::wake()
    {
        if (isTimerRunning() || juce::exactlyEqual (reading(), level))
            return;

        startTimer (stepMs);
        timerCallback();
    }

    void MeterComponent::timerCallback()
    {
        const float target = reading();
        const float shownLevel = level;

        // Instant rise; the fall closes a fifth of the gap per tick and cannot overshoot.
        if (level < target)
            level = target;
        else
            level += (target - level) * 0.2f;

        if (std::abs (level - target) < settleDistance)
            level = target;

        if (juce::exactlyEqual (level, target))
            stopTimer();

        // The level shows only as the bar's rectangle and colour: while both stay as they
        // are, to the last bit, a repaint would draw the same pixels. So a settled or
        // silent meter costs no drawing.
        const auto bar = [this] (float l) { return Layout::compute (getWidth(), getHeight(), l).bar; };

        if (bar (level) != bar (shownLevel) || barColour (mode, level) != barColour (mode, shownLevel))
            repaint();
    }

    void MeterComponent::paint (juce::Graphics& g)
    {
        const auto& theme = mutableTheme();
        const auto l = Layout::compute (getWidth(), getHeight(), level);

        g.setColour (theme.textFaint);
        g.setFont (monoFont (theme.fontXS));
        g.drawText (label, l.caption, juce::Justification::centred, true);

        g.setColour (theme.track);
        g.fillRoundedRectangle (l.trough, cornerSize);

        g.setColour (barColour (mode, level));
        g.fillRoundedRectangle (l.bar, cornerSize);
    }
}
