#include "PluginEditor.h"
#include "Presets.h"
#include "tiv/ui/Theme.h"

namespace
{
    constexpr int captionHeight = 16;
    constexpr int cellWidth = 86;
    constexpr int cellHeight = 90;

    // The box sends no change when the program it already shows is picked from its menu,
    // so that item loads the program itself, at the moment it is chosen: the first pick
    // of the program a fresh instance shows loads it, and a pick reverts any edits made
    // since, as picking a program does.
    struct PickShownProgram final : juce::PopupMenu::CustomCallback
    {
        PickShownProgram (juce::ComboBox& b, KeloProcessor& p, int id)
            : box (b),
              processor (p),
              itemId (id)
        {
        }

        bool menuItemTriggered() override
        {
            if (box.getSelectedId() == itemId)
                processor.pickProgram (itemId - 1);

            return true;
        }

        juce::ComboBox& box;
        KeloProcessor& processor;
        const int itemId;
    };

    // The framework's attachment for a control, polled rather than listening; none for a
    // parameter the tree lacks, which leaves the control unbound rather than failing.
    template <typename Attachment, typename Widget>
    std::unique_ptr<Attachment> attach (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                                        Widget& widget)
    {
        if (auto* parameter = tree.getParameter (paramId))
            return std::make_unique<Attachment> (*parameter, widget, tree.undoManager,
                                                 juce::ParameterAttachment::Updates::whenPolled);

        return nullptr;
    }
}

SliderBinding::SliderBinding (juce::RangedAudioParameter& p, juce::Slider& s)
    : parameter (p),
      slider (s)
{
    slider.valueFromTextFunction = [&p] (const juce::String& text)
    { return static_cast<double> (p.convertFrom0to1 (p.getValueForText (text))); };
    slider.textFromValueFunction = [&p] (double value)
    { return p.getText (p.convertTo0to1 (static_cast<float> (value)), 0); };
    slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The slider moves through the parameter's own range, skew and steps.
    const auto range = p.getNormalisableRange();
    juce::NormalisableRange<double> sliderRange {
        range.start, range.end,
        [range] (double, double, double normalised) mutable
        { return static_cast<double> (range.convertFrom0to1 (static_cast<float> (normalised))); },
        [range] (double, double, double plain) mutable
        { return static_cast<double> (range.convertTo0to1 (static_cast<float> (plain))); },
        [range] (double, double, double plain) mutable
        { return static_cast<double> (range.snapToLegalValue (static_cast<float> (plain))); }
    };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    showParameterValue();
    slider.addListener (this);
}

SliderBinding::~SliderBinding()
{
    slider.removeListener (this);

    if (inGesture)
        parameter.endChangeGesture();
}

void SliderBinding::showParameterValue()
{
    const juce::ScopedValueSetter<bool> scope (showing, true);
    slider.setValue (parameter.convertFrom0to1 (parameter.getValue()), juce::sendNotificationSync);
}

void SliderBinding::sliderValueChanged (juce::Slider*)
{
    const auto value = parameter.convertTo0to1 (static_cast<float> (slider.getValue()));

    if (showing || juce::approximatelyEqual (parameter.getValue(), value))
        return;

    // Outside a drag (typed into the box, say) the change is a gesture of its own.
    if (! inGesture)
        parameter.beginChangeGesture();

    inGesture = true;
    parameter.setValueNotifyingHost (value);

    if (! dragging)
    {
        parameter.endChangeGesture();
        inGesture = false;
    }
}

void SliderBinding::sliderDragStarted (juce::Slider*)
{
    dragging = true;
}

void SliderBinding::sliderDragEnded (juce::Slider*)
{
    dragging = false;

    if (inGesture)
        parameter.endChangeGesture();

    inGesture = false;
}

namespace tiv::ui
{
    LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                              const juce::String& caption)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
        addAndMakeVisible (slider);

        label.setText (caption, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        applyCaptionStyle();
        addAndMakeVisible (label);

        if (auto* parameter = tree.getParameter (paramId))
            binding = std::make_unique<SliderBinding> (*parameter, slider);
    }

    LabeledKnob::~LabeledKnob() = default;

    void LabeledKnob::showParameterValue()
    {
        if (binding != nullptr)
            binding->showParameterValue();
    }

    void LabeledKnob::applyCaptionStyle()
    {
        const auto& theme = mutableTheme();
        label.setFont (monoFont (theme.fontM));
        label.setColour (juce::Label::textColourId, theme.textDim);
    }

    void LabeledKnob::lookAndFeelChanged()
    {
        applyCaptionStyle();
    }

    void LabeledKnob::resized()
    {
        const int caption = juce::jmin (captionHeight, getHeight());
        label.setBounds (0, 0, getWidth(), caption);
        slider.setBounds (0, caption, getWidth(), getHeight() - caption);
    }
}

LabeledCombo::LabeledCombo (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                            const juce::String& caption)
{
    const auto& theme = tiv::ui::mutableTheme();

    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (tiv::ui::monoFont (theme.fontM));
    label.setColour (juce::Label::textColourId, theme.textDim);
    addAndMakeVisible (label);
    addAndMakeVisible (box);

    // The items must exist before the attachment selects one.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (paramId)))
        box.addItemList (choice->choices, 1);

    attachment = attach<juce::ComboBoxParameterAttachment> (tree, paramId, box);
}

LabeledCombo::~LabeledCombo() = default;

void LabeledCombo::showParameterValue()
{
    if (attachment != nullptr)
        attachment->sendInitialUpdate();
}

void LabeledCombo::resized()
{
    const int caption = juce::jmin (captionHeight, getHeight());
    label.setBounds (0, 0, getWidth(), caption);
    box.setBounds (2, caption + 18, juce::jmax (0, getWidth() - 4), juce::jmax (0, getHeight() - caption - 26));
}

OnScreenKeyboard::OnScreenKeyboard (juce::MidiKeyboardState& stateToShow, Orientation keyboardOrientation)
    : juce::MidiKeyboardComponent (stateToShow, keyboardOrientation),
      keyState (stateToShow)
{
    // The framework's timer is a private base of its keyboard; a C-style cast is the one
    // conversion that reaches it. Nothing in the framework's keyboard starts it again.
    ((juce::Timer&) *this).stopTimer();
    keyState.addListener (&noteWatch);
}

OnScreenKeyboard::~OnScreenKeyboard()
{
    keyState.removeListener (&noteWatch);
}

void OnScreenKeyboard::NoteWatch::noteChanged()
{
    // Off the message thread, which KeyboardLink never lets happen, the editor's tick
    // still puts the keys right.
    if (juce::MessageManager::existsAndIsCurrentThread())
        keyboard.repaintKeysOutOfStep();
}

void OnScreenKeyboard::noteDrawn (int midiNoteNumber, bool isDown)
{
    (isDown ? drawnDown : drawnUp).setBit (midiNoteNumber);
}

void OnScreenKeyboard::drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                      bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    noteDrawn (midiNoteNumber, isDown);
    juce::MidiKeyboardComponent::drawWhiteNote (midiNoteNumber, g, area, isDown, isOver, lineColour, textColour);
}

void OnScreenKeyboard::drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                      bool isOver, juce::Colour noteFillColour)
{
    noteDrawn (midiNoteNumber, isDown);
    juce::MidiKeyboardComponent::drawBlackNote (midiNoteNumber, g, area, isDown, isOver, noteFillColour);
}

void OnScreenKeyboard::repaintKeysOutOfStep()
{
    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
    {
        auto& stale = keyState.isNoteOnForChannels (getMidiChannelsToDisplay(), note) ? drawnUp : drawnDown;

        // The whole key is drawn again, in its current state, before it next shows.
        if (stale[note])
        {
            stale.clearBit (note);
            repaint (getRectangleForKey (note).getSmallestIntegerContainer());
        }
    }
}

KeloEditor::KeloEditor (KeloProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      presetBox (juce::String()),
      meter (processorRef.meterLevels, 1, "OUT"),
      keyboard (processorRef.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    // The keys show what the host holds from the first paint on.
    processorRef.keyboardLink.showHostNotes();

    // Installed before the controls exist, so they never draw with anything else.
    setLookAndFeel (&lookAndFeel);

    for (const auto& param : Params::all)
        cells.push_back ({ param.id, param.caption, param.isChoice() });

    for (const auto& cell : cells)
    {
        std::unique_ptr<juce::Component> control;

        if (cell.isCombo)
            control = std::make_unique<LabeledCombo> (processorRef.apvts, cell.paramId, cell.caption);
        else
            control = std::make_unique<tiv::ui::LabeledKnob> (processorRef.apvts, cell.paramId, cell.caption);

        addAndMakeVisible (*control);
        controls.push_back (std::move (control));
    }

    addAndMakeVisible (presetBox);
    presetBox.clear (juce::dontSendNotification);

    const auto& presets = Presets::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, static_cast<int> (i) + 1);

    for (juce::PopupMenu::MenuItemIterator item (*presetBox.getRootMenu()); item.next();)
        item.getItem().customCallback = new PickShownProgram (presetBox, processorRef, item.getItem().itemID);

    presetBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);

    // Set after the initial selection so opening the window never loads a program.
    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();
        if (id > 0)
            processorRef.pickProgram (id - 1);
    };

    addAndMakeVisible (meter);

    keyboard.setKeyWidth (20.0f);
    keyboard.setLowestVisibleKey (36);
    addAndMakeVisible (keyboard);

    // The widgets built their value and text boxes before they had a parent, with the
    // default look-and-feel's colours; this rebuilds them with the theme's.
    sendLookAndFeelChange();

    for (auto* child : getChildren())
        child->setCachedComponentImage (new tiv::ui::BackdropImageCache (*child, composite));

    // A repaint of the whole window reaches the display only with something new in it:
    // every change draws through a repaint of its own.
    setCachedComponentImage (composite.makeRepaintGate());

    startTimer (66);
    setSize (720, 400);
}

KeloEditor::~KeloEditor()
{
    stopTimer();
    // Before any member goes, so no child still refers to the look-and-feel.
    setLookAndFeel (nullptr);
}

void KeloEditor::paint (juce::Graphics& g)
{
    composite.paint (g);
}

void KeloEditor::paintBackground (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (background.isNull() || ! juce::exactlyEqual (scale, backgroundScale))
    {
        const auto area = getLocalBounds() * scale;
        background =
            juce::Image (juce::Image::RGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
        backgroundScale = scale;

        juce::Graphics imageGraphics (background);
        imageGraphics.addTransform (juce::AffineTransform::scale (scale));
        drawBackground (imageGraphics);
    }

    // Opaque, whatever colour the caller left set.
    g.setColour (juce::Colours::black);
    g.drawImageTransformed (
        background,
        juce::AffineTransform::scale (static_cast<float> (getWidth()) / static_cast<float> (background.getWidth()),
                                      static_cast<float> (getHeight()) / static_cast<float> (background.getHeight())),
        false);
}

void KeloEditor::drawBackground (juce::Graphics& g) const
{
    const auto& theme = tiv::ui::mutableTheme();
    const float width = static_cast<float> (getWidth());

    g.fillAll (theme.bg);

    g.setGradientFill (juce::ColourGradient (theme.teal.withAlpha (static_cast<juce::uint8> (0x1a)), width / 2.0f,
                                             110.0f, theme.bg.withAlpha (static_cast<juce::uint8> (0)), width / 2.0f,
                                             380.0f, true));
    g.fillRect (getLocalBounds());

    g.setColour (theme.accent);
    g.setFont (tiv::ui::monoFont (theme.fontXS + 1.0f));
    g.drawText ("TIV", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (theme.text);
    g.setFont (tiv::ui::sansFont (theme.fontXL, true));
    g.drawText ("KELO", juce::Rectangle<float> (20.0f, 28.0f, 380.0f, 30.0f), juce::Justification::left, true);

    g.setColour (theme.textFaint);
    g.setFont (tiv::ui::sansFont (theme.fontXS + 1.0f, false));
    g.drawText ("Compact subtractive synth", juce::Rectangle<float> (20.0f, 58.0f, 380.0f, 16.0f),
                juce::Justification::left, true);
}

void KeloEditor::lookAndFeelChanged()
{
    // The theme may have changed with it. The children repaint themselves as they are
    // told of the change too, so their images are drawn over the new background.
    background = juce::Image();
    composite.invalidateAll();
}

void KeloEditor::resized()
{
    background = juce::Image();
    composite.invalidateAll();

    auto area = getLocalBounds().reduced (18);
    auto header = area.removeFromTop (56);
    header.removeFromLeft (250); // the painted titles sit here

    presetBox.setBounds (header.removeFromRight (160).reduced (4, 14));
    meter.setBounds (header.removeFromRight (60).reduced (4, 6));
    keyboard.setBounds (area.removeFromBottom (74).reduced (0, 6));
    area.removeFromTop (6);

    const int columns = juce::jmax (1, area.getWidth() / cellWidth);

    for (size_t i = 0; i < controls.size(); ++i)
    {
        const int index = static_cast<int> (i);
        controls[i]->setBounds (area.getX() + (index % columns) * cellWidth,
                                area.getY() + (index / columns) * cellHeight, cellWidth, cellHeight);
    }
}

void KeloEditor::timerCallback()
{
    // The controls and the keys follow the parameters and the host's notes here, not
    // from the audio thread that changes them.
    for (auto& control : controls)
        if (auto* bound = dynamic_cast<ParameterControl*> (control.get()))
            bound->showParameterValue();

    processorRef.keyboardLink.showHostNotes();

    // A program the host picks while the window is open must show in the box too;
    // only a real difference is written, and without a change message.
    const int programId = processorRef.getCurrentProgram() + 1;
    if (presetBox.getSelectedId() != programId)
        presetBox.setSelectedId (programId, juce::dontSendNotification);

    // The keyboard draws from an image; a key its own timer missed is put right here.
    keyboard.repaintKeysOutOfStep();

    // The meter stops its own timer at rest; a new reading starts it from here.
    meter.wake();
}
