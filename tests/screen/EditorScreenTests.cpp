#include "PluginEditor.h"
#include "UiTestHelpers.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>

// Mouse events reach a component only through a window on screen, so these tests
// need a display; ctest runs them under xvfb-run.
namespace
{
    // A bare virtual display has no window manager, so some of the window-manager atoms
    // the framework sets on its windows do not exist. A plug-in build installs no X
    // error handler, and Xlib's default one would end the process. Like the handler the
    // framework installs in applications, this one lets such errors pass.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    struct EditorOnScreen : ::testing::Test
    {
        static constexpr int blockSize = 512;

        KeloProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        void SetUp() override
        {
            XSetErrorHandler (ignoreXError);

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
