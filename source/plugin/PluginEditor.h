#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "PluginProcessor.h"
#include "tiv/ui/BackdropImageCache.h"
#include "tiv/ui/MeterComponent.h"
#include "tiv/ui/TivLookAndFeel.h"

#include <memory>
#include <vector>

// A control bound to one parameter through the framework's attachment, which does not
// listen to the parameter: the host automates it on its audio thread, where nothing of
// the editor's may run. The editor's tick shows the parameter's value instead.
class ParameterControl
{
public:
    virtual ~ParameterControl() = default;

    // Message thread: the control shows the parameter's current value.
    virtual void showParameterValue() = 0;
};

// A slider bound to one parameter, which does not listen to it (see ParameterControl).
// The host hears of a gesture only once the slider moves the value: a click or a
// double-click that moves nothing sends no empty gesture, and a double-click that
// returns the knob to its default is one gesture with its one edit.
class SliderBinding : private juce::Slider::Listener
{
public:
    SliderBinding (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~SliderBinding() override;

    // Message thread: the slider shows the parameter's current value.
    void showParameterValue();

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    juce::RangedAudioParameter& parameter;
    juce::Slider& slider;
    bool showing = false, dragging = false, inGesture = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderBinding)
};

namespace tiv::ui
{
    // A rotary knob with a caption strip above it, bound to one parameter.
    class LabeledKnob : public juce::Component, public ParameterControl
    {
    public:
        LabeledKnob (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                     const juce::String& caption);
        ~LabeledKnob() override;

        void lookAndFeelChanged() override;
        void resized() override;
        void showParameterValue() override;

    private:
        void applyCaptionStyle();

        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<SliderBinding> binding;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
    };
}

// A combo box with a caption strip above it, bound to one choice parameter.
class LabeledCombo : public juce::Component, public ParameterControl
{
public:
    LabeledCombo (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, const juce::String& caption);
    ~LabeledCombo() override;

    void resized() override;
    void showParameterValue() override;

private:
    juce::Label label;
    juce::ComboBox box;
    std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledCombo)
};

// The on-screen keyboard. The editor keeps it as an image, so it notes the state each
// key was drawn in: the framework's keyboard repaints a key only on a change it saw
// itself, which misses a key already held when the window opened.
//
// The framework's keyboard polls its state twenty times a second, in case notes come
// from another thread. Here the state changes on the message thread alone
// (KeyboardLink), so that poll is stopped and a key is repainted as its note changes.
class OnScreenKeyboard : public juce::MidiKeyboardComponent
{
public:
    OnScreenKeyboard (juce::MidiKeyboardState& stateToShow, Orientation keyboardOrientation);
    ~OnScreenKeyboard() override;

    // Repaints each key that may show up while it is down, or down while it is up.
    void repaintKeysOutOfStep();

protected:
    void drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;

private:
    void noteDrawn (int midiNoteNumber, bool isDown);

    // Repaints the keys as the state's notes change.
    struct NoteWatch : juce::MidiKeyboardState::Listener
    {
        explicit NoteWatch (OnScreenKeyboard& k)
            : keyboard (k)
        {
        }

        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override { noteChanged(); }
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override { noteChanged(); }
        void noteChanged();

        OnScreenKeyboard& keyboard;
    };

    juce::MidiKeyboardState& keyState;
    // Keys some of whose pixels were drawn down, and up, since last put in step.
    juce::BigInteger drawnDown, drawnUp;
    NoteWatch noteWatch { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnScreenKeyboard)
};

// The plug-in window: header with titles, meter and preset box, a grid of fourteen
// controls and an on-screen keyboard. Fixed at 720 × 400.
//
// Its tick polls what the audio thread and the host change (the parameters, the host's
// notes, the program, the meter's reading), since the audio thread may not wake it, and
// only what changed repaints: with nothing moving, the tick is all that runs. Each
// repaint is kept cheap: what never changes (the background, the header's glow and
// titles) is drawn once into an image; every child draws from an image of itself over
// that background, redrawn only when the child repaints itself; and the editor keeps one
// picture of itself with its children's in it, so that a repaint while nothing changes
// is one blit (and one more for the keyboard, which is opaque and blits its own).
class KeloEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    struct Cell
    {
        juce::String paramId;
        juce::String caption;
        bool isCombo = false;
    };

    explicit KeloEditor (KeloProcessor& p);
    ~KeloEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void timerCallback() override;

private:
    // Blits the background image, drawing it first if it is missing or was drawn for
    // another scale.
    void paintBackground (juce::Graphics& g);
    void drawBackground (juce::Graphics& g) const;

    juce::Image background;
    float backgroundScale = 0.0f;
    // Before the children, whose images it holds, so it outlives them.
    tiv::ui::BackdropComposite composite { *this, [this] (juce::Graphics& g) { paintBackground (g); } };
    std::vector<Cell> cells;
    std::vector<std::unique_ptr<juce::Component>> controls;
    KeloProcessor& processorRef;
    TivLookAndFeel lookAndFeel;
    juce::ComboBox presetBox;
    tiv::ui::MeterComponent meter;
    OnScreenKeyboard keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloEditor)
};
