#include "PluginEditor.h"
#include "ScreenSupport.h"
#include "UiTestHelpers.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <memory>

// Mouse events reach a component only through a window on screen, so these tests
// need a display; ctest runs them under xvfb-run.
namespace
{
    struct EditorOnScreen : ::testing::Test
    {
        static constexpr int blockSize = 512;

        KeloProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        void SetUp() override
        {
            screentest::letXErrorsPass();

            ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
                << "no display: run under xvfb-run";

            processor.prepareToPlay (48000.0, blockSize);
            editor.reset (processor.createEditor());
            editor->addToDesktop (0);
            editor->setVisible (true);
            ASSERT_NE (editor->getPeer(), nullptr);
        }

        void TearDown() override { editor.reset(); }

        // A left-button press or release at a point of the editor, delivered the way
        // the window system delivers it.
        void mouse (juce::Point<float> where, bool down)
        {
            editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where,
                                                 down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                                 juce::MouseInputSource::defaultPressure,
                                                 juce::MouseInputSource::defaultOrientation,
                                                 juce::Time::currentTimeMillis());
        }

        bool notePlaying (int note)
        {
            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                if (processor.synth.getVoice (i)->getCurrentlyPlayingNote() == note)
                    return true;

            return false;
        }
    };
}

TEST_F (EditorOnScreen, ClickingAKeySoundsInTheNextBlock)
{
    juce::MidiKeyboardComponent* keys = nullptr;
    for (auto* c : editor->getChildren())
        if (auto* k = dynamic_cast<juce::MidiKeyboardComponent*> (c))
            keys = k;
    ASSERT_NE (keys, nullptr);

    constexpr int note = 60;
    // Low on the white key, below the black keys beside it.
    const auto keyRect = keys->getRectangleForKey (note);
    const auto onKey = juce::Point<float> (keyRect.getCentreX(), keyRect.getY() + 0.85f * keyRect.getHeight());
    ASSERT_EQ (keys->getNoteAndVelocityAtPosition (onKey).note, note);
    const auto where = editor->getLocalPoint (keys, onKey);

    mouse (where, false);
    mouse (where, true);
    EXPECT_TRUE (processor.keyboardState.isNoteOn (keys->getMidiChannel(), note));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    EXPECT_TRUE (notePlaying (note));
    EXPECT_GT (buffer.getMagnitude (0, blockSize), 1.0e-3f);

    mouse (where, false);
    EXPECT_FALSE (processor.keyboardState.isNoteOn (keys->getMidiChannel(), note));
}

// A control that moves within the shown window is drawn again over the background at
// its new place; the framework invalidates nothing for a move on screen.
TEST_F (EditorOnScreen, AMovedControlIsDrawnOverItsNewPlace)
{
    auto* knob = editor->getChildComponent (13); // the last, with room to its right and below
    ASSERT_TRUE (knob->isShowing());
    editor->createComponentSnapshot (editor->getLocalBounds());

    knob->setTopLeftPosition (knob->getX() + 11, knob->getY() + 37);
    const auto kept = editor->createComponentSnapshot (editor->getLocalBounds());

    for (auto* child : editor->getChildren())
        child->setCachedComponentImage (nullptr);
    const auto inPlace = editor->createComponentSnapshot (editor->getLocalBounds());

    EXPECT_EQ (uitest::differingPixels (kept, inPlace), 0);
}

// With nothing moving, the editor's own tick is all that wakes the message thread: the
// meter at rest has stopped its timer, the keyboard does not poll, nothing is repainted,
// and the window does not poll for the vertical blank (framework fix 17). Counted where
// a host's run loop would see it.
TEST_F (EditorOnScreen, AnIdleEditorWakesOnlyForItsTick)
{
    // The first paints, and what the display sends back about them.
    screentest::serveMessageQueue (std::chrono::milliseconds (1500));

    const auto tickMs = dynamic_cast<juce::Timer&> (*editor).getTimerInterval();
    ASSERT_GT (tickMs, 0);
    constexpr int seconds = 2;
    // Besides the ticks: the processor's parameter tree flushes its values on a timer of
    // its own, editor or not, every 100 ms at first and 20 ms later each time it finds
    // nothing to flush, at most 10 times in these two seconds; the window's release of
    // the image it paints through; and one for anything the display sends late.
    const auto allowed = seconds * 1000 / tickMs + 10 + 1 + 1;

    EXPECT_LE (screentest::serveMessageQueue (std::chrono::seconds (seconds)), allowed);
}

// The meter at rest still rises when sound plays, and falls back and rests again once
// it stops.
TEST_F (EditorOnScreen, TheMeterRisesWithSoundAndComesToRestAfter)
{
    tiv::ui::MeterComponent* meter = nullptr;
    for (auto* c : editor->getChildren())
        if (auto* m = dynamic_cast<tiv::ui::MeterComponent*> (c))
            meter = m;
    ASSERT_NE (meter, nullptr);

    screentest::serveMessageQueue (std::chrono::milliseconds (500));
    ASSERT_FALSE (meter->isTimerRunning()) << "a silent meter keeps ticking";
    ASSERT_EQ (meter->getLevel(), 0.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
    processor.processBlock (buffer, midi);
    ASSERT_GT (buffer.getMagnitude (0, blockSize), 1.0e-3f);

    screentest::serveMessageQueue (std::chrono::milliseconds (3000), [meter] { return meter->getLevel() > 0.0f; });
    EXPECT_GT (meter->getLevel(), 0.0f) << "the meter missed the sound";

    // The note released and played out to silence, at most 20 s of it.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    for (int block = 0; block < 20 * 48000 / blockSize; ++block)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
        if (buffer.getMagnitude (0, blockSize) == 0.0f)
            break;
    }
    ASSERT_EQ (buffer.getMagnitude (0, blockSize), 0.0f);

    screentest::serveMessageQueue (std::chrono::milliseconds (5000),
                                   [meter] { return ! meter->isTimerRunning() && meter->getLevel() == 0.0f; });
    EXPECT_EQ (meter->getLevel(), 0.0f) << "the meter did not fall back";
    EXPECT_FALSE (meter->isTimerRunning()) << "the meter at rest keeps ticking";
}
