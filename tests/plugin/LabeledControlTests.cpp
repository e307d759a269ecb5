#include "PluginEditor.h"
#include "UiTestHelpers.h"
#include "tiv/ui/Theme.h"

using tiv::ui::LabeledKnob;

namespace
{
    struct LabeledControls : ::testing::Test
    {
        KeloProcessor processor;
        juce::AudioProcessorValueTreeState& tree = processor.apvts;

        void setPlain (const juce::String& id, float value)
        {
            auto* param = tree.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }
    };

    // Children by the order the controls add them.
    juce::Slider& sliderOf (LabeledKnob& k)
    {
        return *uitest::child<juce::Slider> (k, 0);
    }
    juce::Label& captionOf (LabeledKnob& k)
    {
        return *uitest::child<juce::Label> (k, 1);
    }
    juce::Label& captionOf (LabeledCombo& c)
    {
        return *uitest::child<juce::Label> (c, 0);
    }
    juce::ComboBox& boxOf (LabeledCombo& c)
    {
        return *uitest::child<juce::ComboBox> (c, 1);
    }

    void expectCaptionStyle (juce::Label& label)
    {
        const auto& theme = tiv::ui::mutableTheme();
        EXPECT_EQ (label.getFont(), tiv::ui::monoFont (theme.fontM));
        EXPECT_EQ (label.findColour (juce::Label::textColourId), theme.textDim);
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
    }
}

TEST_F (LabeledControls, KnobIsACaptionedRotaryBoundToItsParameter)
{
    LabeledKnob knob (tree, "cutoff", "CUTOFF");

    ASSERT_EQ (knob.getNumChildComponents(), 2);
    ASSERT_NE (uitest::child<juce::Slider> (knob, 0), nullptr);
    ASSERT_NE (uitest::child<juce::Label> (knob, 1), nullptr);

    auto& slider = sliderOf (knob);
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (slider.getTextBoxWidth(), 72);
    EXPECT_EQ (slider.getTextBoxHeight(), 16);
    EXPECT_TRUE (slider.isTextBoxEditable());
    EXPECT_TRUE (slider.isVisible());

    auto& caption = captionOf (knob);
    EXPECT_EQ (caption.getText(), "CUTOFF");
    EXPECT_TRUE (caption.isVisible());
    expectCaptionStyle (caption);

    // Bound both ways, with the parameter's own range and value text. A change of the
    // parameter shows when the knob is told to show it, not as the parameter changes.
    EXPECT_DOUBLE_EQ (slider.getValue(), 3000.0);
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "3.00 kHz");
    setPlain ("cutoff", 700.0f);
    EXPECT_DOUBLE_EQ (slider.getValue(), 3000.0);
    knob.showParameterValue();
    EXPECT_NEAR (slider.getValue(), 700.0, 0.05);
    slider.setValue (1500.0, juce::sendNotificationSync);
    EXPECT_NEAR (tree.getRawParameterValue ("cutoff")->load(), 1500.0f, 0.05f);
}

TEST_F (LabeledControls, ComboListsTheChoicesBeforeBinding)
{
    setPlain ("shape", 2.0f);
    LabeledCombo combo (tree, "shape", "SHAPE");

    ASSERT_EQ (combo.getNumChildComponents(), 2);
    ASSERT_NE (uitest::child<juce::Label> (combo, 0), nullptr);
    ASSERT_NE (uitest::child<juce::ComboBox> (combo, 1), nullptr);

    auto& box = boxOf (combo);
    const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter ("shape"));
    ASSERT_NE (choice, nullptr);
    ASSERT_EQ (box.getNumItems(), choice->choices.size());

    for (int i = 0; i < box.getNumItems(); ++i)
    {
        EXPECT_EQ (box.getItemText (i), choice->choices[i]);
        EXPECT_EQ (box.getItemId (i), i + 1);
    }

    // The attachment picked up the value set before the combo existed.
    EXPECT_EQ (box.getText(), "Triangle");
    setPlain ("shape", 1.0f);
    EXPECT_EQ (box.getText(), "Triangle");
    combo.showParameterValue();
    EXPECT_EQ (box.getText(), "Pulse");

    EXPECT_EQ (captionOf (combo).getText(), "SHAPE");
    expectCaptionStyle (captionOf (combo));
}

TEST_F (LabeledControls, KnobLayout)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> caption, slider;
    };

    const Case cases[] {
        { 86, 90, { 0, 0, 86, 16 }, { 0, 16, 86, 74 } }, // the editor's grid cell
        { 50, 16, { 0, 0, 50, 16 }, { 0, 16, 50, 0 } },
        { 50, 10, { 0, 0, 50, 10 }, { 0, 10, 50, 0 } }, // caption takes the whole height
    };

    LabeledKnob knob (tree, "reso", "RESO");

    for (const auto& c : cases)
    {
        knob.setSize (c.w, c.h);
        EXPECT_EQ (captionOf (knob).getBounds(), c.caption) << c.w << "x" << c.h;
        EXPECT_EQ (sliderOf (knob).getBounds(), c.slider) << c.w << "x" << c.h;
    }
}

TEST_F (LabeledControls, ComboLayout)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> caption, box;
    };

    const Case cases[] {
        { 86, 90, { 0, 0, 86, 16 }, { 2, 34, 82, 48 } }, // the editor's grid cell
        { 86, 42, { 0, 0, 86, 16 }, { 2, 34, 82, 0 } },
        { 86, 41, { 0, 0, 86, 16 }, { 2, 34, 82, 0 } }, // box height clamps, top stays
        { 86, 10, { 0, 0, 86, 10 }, { 2, 28, 82, 0 } },
        { 4, 90, { 0, 0, 4, 16 }, { 2, 34, 0, 48 } },
        { 3, 90, { 0, 0, 3, 16 }, { 2, 34, 0, 48 } }, // box width clamps
    };

    LabeledCombo combo (tree, "shape", "SHAPE");

    for (const auto& c : cases)
    {
        combo.setSize (c.w, c.h);
        EXPECT_EQ (captionOf (combo).getBounds(), c.caption) << c.w << "x" << c.h;
        EXPECT_EQ (boxOf (combo).getBounds(), c.box) << c.w << "x" << c.h;
    }
}

TEST_F (LabeledControls, UnknownOrNonChoiceParametersStillGiveVisibleControls)
{
    LabeledKnob knob (tree, "nonexistent", "NONE");
    LabeledCombo unknownCombo (tree, "nonexistent", "NONE");
    LabeledCombo floatCombo (tree, "cutoff", "CUTOFF");

    for (juce::Component* c : { static_cast<juce::Component*> (&knob), static_cast<juce::Component*> (&unknownCombo),
                                static_cast<juce::Component*> (&floatCombo) })
    {
        c->setSize (86, 90);
        EXPECT_EQ (c->getNumChildComponents(), 2);
        for (auto* childComponent : c->getChildren())
            EXPECT_TRUE (childComponent->isVisible());
    }

    EXPECT_EQ (captionOf (knob).getText(), "NONE");
    EXPECT_EQ (boxOf (unknownCombo).getNumItems(), 0);
    EXPECT_EQ (boxOf (floatCombo).getNumItems(), 0);

    // Nothing is bound: turning the knob leaves every parameter alone.
    const auto before = processor.apvts.copyState().toXmlString();
    sliderOf (knob).setValue (sliderOf (knob).getMaximum(), juce::sendNotificationSync);
    EXPECT_EQ (processor.apvts.copyState().toXmlString(), before);
}

TEST_F (LabeledControls, KnobsRestyleTheirCaptionWhenTheLookAndFeelChanges)
{
    juce::Component parent;
    LabeledKnob knob (tree, "sub", "SUB");
    parent.addAndMakeVisible (knob);

    auto& caption = captionOf (knob);
    caption.setFont (juce::FontOptions (30.0f));
    caption.setColour (juce::Label::textColourId, juce::Colours::hotpink);

    TivLookAndFeel lf;
    parent.setLookAndFeel (&lf);
    expectCaptionStyle (caption);
    parent.setLookAndFeel (nullptr);
}

namespace
{
    // What a host hears of a parameter through the processor: "b" a gesture begun, "v"
    // a value (repeats told once), "e" a gesture ended.
    struct HeardByHost final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (! heard.endsWith ("v"))
                heard << "v";
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { heard << "b"; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { heard << "e"; }

        juce::String heard;
    };
}

TEST_F (LabeledControls, AKnobTellsTheHostOfAGestureOnlyWhenItMovesTheValue)
{
    enum Action
    {
        press,
        release,
        secondPress,
        secondRelease,
        doubleClick,
        dragDown
    };

    const struct
    {
        const char* what;
        std::vector<Action> actions;
        const char* heard;
    } cases[] = {
        { "a click", { press, release }, "" },
        { "a double-click back to the default", { press, release, secondPress, secondRelease, doubleClick }, "bve" },
        { "a drag", { press, dragDown, release }, "bve" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LabeledKnob knob (tree, "cutoff", "CUTOFF");
        knob.setBounds (0, 0, 86, 90);
        setPlain ("cutoff", 700.0f);
        knob.showParameterValue();

        HeardByHost host;
        processor.addListener (&host);
        auto& slider = sliderOf (knob);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at (40.0f, 40.0f);
        const auto now = juce::Time::getCurrentTime();

        const auto event = [&] (juce::Point<float> position, int clicks, bool down)
        {
            return juce::MouseEvent (source, position,
                                     down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)
                                          : juce::ModifierKeys(),
                                     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now, at, now, clicks, false);
        };

        for (const auto action : c.actions)
        {
            switch (action)
            {
                case press: slider.mouseDown (event (at, 1, true)); break;
                case release: slider.mouseUp (event (at, 1, false)); break;
                case secondPress: slider.mouseDown (event (at, 2, true)); break;
                case secondRelease: slider.mouseUp (event (at, 2, false)); break;
                case doubleClick: slider.mouseDoubleClick (event (at, 2, false)); break;
                case dragDown: slider.mouseDrag (event (at.translated (0.0f, 30.0f), 1, true)); break;
            }
        }

        processor.removeListener (&host);
        EXPECT_EQ (host.heard, juce::String (c.heard));
    }
}
