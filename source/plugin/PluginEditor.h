#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "PluginProcessor.h"
#include "tiv/ui/MeterComponent.h"
#include "tiv/ui/TivLookAndFeel.h"

#include <memory>
#include <vector>

namespace tiv::ui
{
    // A rotary knob with a caption strip above it, bound to one parameter.
    class LabeledKnob : public juce::Component
    {
    public:
        LabeledKnob (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                     const juce::String& caption);
        ~LabeledKnob() override;

        void lookAndFeelChanged() override;
        void resized() override;

    private:
        void applyCaptionStyle();

        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
    };
}

// A combo box with a caption strip above it, bound to one choice parameter.
class LabeledCombo : public juce::Component
{
public:
    LabeledCombo (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, const juce::String& caption);
    ~LabeledCombo() override;

    void resized() override;

private:
    juce::Label label;
    juce::ComboBox box;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledCombo)
};

// The plug-in window: header with titles, meter and preset box, a grid of fourteen
// controls and an on-screen keyboard. Fixed at 720 × 400.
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
    void timerCallback() override;

private:
    std::vector<Cell> cells;
    std::vector<std::unique_ptr<juce::Component>> controls;
    KeloProcessor& processorRef;
    TivLookAndFeel lookAndFeel;
    juce::ComboBox presetBox;
    tiv::ui::MeterComponent meter;
    juce::MidiKeyboardComponent keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloEditor)
};
