#include "PluginEditor.h"
#include "Presets.h"
#include "UiTestHelpers.h"
#include "tiv/ui/Theme.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

using tiv::ui::LabeledKnob;

namespace
{
    // The grid in the table's order: each parameter's control with its caption, the
    // choice as the combo box.
    const auto& grid = Params::all;
    constexpr int numControls = static_cast<int> (Params::all.size());
    constexpr int presetBoxIndex = numControls;
    constexpr int meterIndex = numControls + 1;
    constexpr int keyboardIndex = numControls + 2;

    struct Editor : ::testing::Test
    {
        KeloProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        void open() { editor.reset (processor.createEditor()); }
        void close() { editor.reset(); }

        // One tick of the editor's timer, which brings the controls up to date.
        void tick() { dynamic_cast<juce::Timer&> (*editor).timerCallback(); }

        void setPlain (const juce::String& id, float value)
        {
            auto* param = processor.apvts.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }

        float plain (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

        juce::ComboBox& presetBox() { return *uitest::child<juce::ComboBox> (*editor, presetBoxIndex); }

        // What the box's menu does with the item chosen: the item's own callback, then
        // the box takes the item's ID.
        void pickFromMenu (int id)
        {
            for (juce::PopupMenu::MenuItemIterator item (*presetBox().getRootMenu()); item.next();)
            {
                if (item.getItem().itemID != id)
                    continue;

                if (auto* callback = item.getItem().customCallback.get();
                    callback != nullptr && ! callback->menuItemTriggered())
                    return;

                presetBox().setSelectedId (id, juce::sendNotificationSync);
            }
        }
        juce::MidiKeyboardComponent& keyboard()
        {
            return *uitest::child<juce::MidiKeyboardComponent> (*editor, keyboardIndex);
        }
        juce::Slider& knobSlider (int index)
        {
            return *uitest::child<juce::Slider> (*editor->getChildComponent (index), 0);
        }
        juce::ComboBox& shapeBox() { return *uitest::child<juce::ComboBox> (*editor->getChildComponent (0), 1); }

        // What each control shows, in the parameter's plain unit.
        float shown (int index)
        {
            if (grid[index].isChoice())
                return static_cast<float> (shapeBox().getSelectedId() - 1);

            return static_cast<float> (knobSlider (index).getValue());
        }

        void expectControlsShowParameters()
        {
            for (int i = 0; i < numControls; ++i)
                EXPECT_NEAR (shown (i), plain (grid[i].id), 1.0e-3f) << grid[i].id;
        }
    };

    int presetIndex (const juce::String& name)
    {
        const auto& presets = Presets::getFactoryPresets();
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].name == name)
                return static_cast<int> (i);
        return -1;
    }
}

TEST_F (Editor, ProcessorMakesAFixedSizeEditor)
{
    EXPECT_TRUE (processor.hasEditor());
    open();

    ASSERT_NE (dynamic_cast<KeloEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_NE (dynamic_cast<TivLookAndFeel*> (&editor->getLookAndFeel()), nullptr);
}

TEST_F (Editor, ChildrenInOrderWithTheirCaptionsAndBindings)
{
    // Every parameter away from its default, so a control bound to the wrong one shows.
    const auto& acid = Presets::getFactoryPresets()[static_cast<size_t> (presetIndex ("Acid"))];
    for (const auto& [id, value] : acid.values)
        setPlain (id, value);
    setPlain ("sub", 0.9f);
    setPlain ("glide", 0.6f);
    setPlain ("volume", -20.0f);

    open();
    ASSERT_EQ (editor->getNumChildComponents(), numControls + 3);

    for (int i = 0; i < numControls; ++i)
    {
        auto* control = editor->getChildComponent (i);
        SCOPED_TRACE (grid[i].id);

        if (grid[i].isChoice())
        {
            auto* combo = dynamic_cast<LabeledCombo*> (control);
            ASSERT_NE (combo, nullptr);
            EXPECT_EQ (uitest::child<juce::Label> (*combo, 0)->getText(), grid[i].caption);
        }
        else
        {
            auto* knob = dynamic_cast<LabeledKnob*> (control);
            ASSERT_NE (knob, nullptr);
            EXPECT_EQ (uitest::child<juce::Label> (*knob, 1)->getText(), grid[i].caption);
        }

        EXPECT_TRUE (control->isVisible());
    }

    EXPECT_NE (uitest::child<juce::ComboBox> (*editor, presetBoxIndex), nullptr);
    EXPECT_NE (uitest::child<tiv::ui::MeterComponent> (*editor, meterIndex), nullptr);
    EXPECT_NE (uitest::child<juce::MidiKeyboardComponent> (*editor, keyboardIndex), nullptr);

    expectControlsShowParameters();
}

TEST_F (Editor, StockWidgetsTakeTheThemeColours)
{
    open();
    const auto& theme = tiv::ui::mutableTheme();

    for (int i = 0; i < numControls; ++i)
    {
        if (grid[i].isChoice())
            continue;

        auto& slider = knobSlider (i);
        auto* valueBox = uitest::child<juce::Label> (slider, 0);
        ASSERT_NE (valueBox, nullptr) << grid[i].id;
        EXPECT_EQ (valueBox->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack) << grid[i].id;
        EXPECT_EQ (valueBox->findColour (juce::Label::textColourId), theme.text) << grid[i].id;
    }

    for (auto* box : { &shapeBox(), &presetBox() })
    {
        auto* text = uitest::child<juce::Label> (*box, 0);
        ASSERT_NE (text, nullptr);
        EXPECT_EQ (text->findColour (juce::Label::textColourId), theme.text);
        EXPECT_EQ (box->findColour (juce::ComboBox::backgroundColourId), theme.bg);
        EXPECT_EQ (box->findColour (juce::ComboBox::outlineColourId), theme.outline);
        EXPECT_EQ (box->findColour (juce::ComboBox::arrowColourId), theme.accent);
    }
}

TEST_F (Editor, LayoutAtTheFixedSize)
{
    open();

    EXPECT_EQ (editor->getChildComponent (presetBoxIndex)->getBounds(), juce::Rectangle<int> (546, 32, 152, 28));
    EXPECT_EQ (editor->getChildComponent (meterIndex)->getBounds(), juce::Rectangle<int> (486, 24, 52, 44));
    EXPECT_EQ (editor->getChildComponent (keyboardIndex)->getBounds(), juce::Rectangle<int> (18, 314, 684, 62));

    const int columnX[] { 18, 104, 190, 276, 362, 448, 534 };
    const int rowY[] { 80, 170 };

    for (int i = 0; i < numControls; ++i)
        EXPECT_EQ (editor->getChildComponent (i)->getBounds(),
                   juce::Rectangle<int> (columnX[i % 7], rowY[i / 7], 86, 90))
            << grid[i].id;

    // Nothing overlaps.
    for (int a = 0; a < editor->getNumChildComponents(); ++a)
        for (int b = a + 1; b < editor->getNumChildComponents(); ++b)
            EXPECT_FALSE (
                editor->getChildComponent (a)->getBounds().intersects (editor->getChildComponent (b)->getBounds()))
                << a << " and " << b;

    EXPECT_EQ (keyboard().getLowestVisibleKey(), 36);
    EXPECT_FLOAT_EQ (keyboard().getKeyWidth(), 20.0f);
    EXPECT_EQ (keyboard().getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);
}

TEST_F (Editor, PresetBoxListsTheProgramsAndShowsTheCurrentOne)
{
    open();
    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ (presetBox().getNumItems(), static_cast<int> (presets.size()));

    for (int i = 0; i < presetBox().getNumItems(); ++i)
    {
        EXPECT_EQ (presetBox().getItemText (i), presets[static_cast<size_t> (i)].name);
        EXPECT_EQ (presetBox().getItemId (i), i + 1);
    }

    EXPECT_EQ (presetBox().getText(), "Round Bass");
    close();

    // Opening shows the program without loading it again: an edit made since survives.
    processor.setCurrentProgram (presetIndex ("Soft Key"));
    setPlain ("cutoff", 123.0f);
    open();
    EXPECT_EQ (presetBox().getSelectedId(), presetIndex ("Soft Key") + 1);
    EXPECT_NEAR (plain ("cutoff"), 123.0f, 0.01f);
}

TEST_F (Editor, PickingAcidLoadsItIntoTheControls)
{
    open();
    // The parameters Acid leaves out, moved off their defaults first.
    const std::pair<const char*, float> untouched[] { { "sub", 0.9f }, { "glide", 0.6f }, { "volume", -20.0f } };
    for (const auto& [id, value] : untouched)
        setPlain (id, value);

    presetBox().setSelectedId (presetIndex ("Acid") + 1, juce::sendNotificationSync);
    tick();

    EXPECT_EQ (processor.getCurrentProgram(), presetIndex ("Acid"));
    EXPECT_EQ (shapeBox().getText(), "Pulse");

    const auto& acid = Presets::getFactoryPresets()[static_cast<size_t> (presetIndex ("Acid"))];
    for (const auto& [id, value] : acid.values)
        for (int i = 0; i < numControls; ++i)
            if (id == grid[i].id)
            {
                EXPECT_NEAR (shown (i), value, 1.0e-3f) << id;
            }

    for (const auto& [id, value] : untouched)
        EXPECT_NEAR (plain (id), value, 1.0e-3f) << id;

    expectControlsShowParameters();
}

TEST_F (Editor, PickingTheProgramTheBoxShowsLoadsIt)
{
    // A fresh instance shows the program it reports as current without having loaded it.
    open();
    ASSERT_EQ (presetBox().getText(), "Round Bass");
    const auto roundBass = presetIndex ("Round Bass") + 1;

    pickFromMenu (roundBass);
    EXPECT_NEAR (plain ("cutoff"), 900.0f, 0.5f);
    EXPECT_NEAR (plain ("sub"), 0.5f, 1.0e-3f);

    // Picked again after an edit, the program loads again.
    setPlain ("cutoff", 5000.0f);
    pickFromMenu (roundBass);
    EXPECT_NEAR (plain ("cutoff"), 900.0f, 0.5f);

    pickFromMenu (presetIndex ("Acid") + 1);
    EXPECT_EQ (processor.getCurrentProgram(), presetIndex ("Acid"));
    EXPECT_NEAR (plain ("cutoff"), 700.0f, 0.5f);

    // The controls follow on the editor's next tick.
    tick();
    expectControlsShowParameters();
}

TEST_F (Editor, PresetBoxFollowsAHostProgramChangeOnTheNextTick)
{
    open();
    auto& timer = dynamic_cast<juce::Timer&> (*editor);

    processor.setCurrentProgram (presetIndex ("Sine Sub"));
    timer.timerCallback();
    expectControlsShowParameters();

    // A change message here would load the program again and undo this edit.
    setPlain ("cutoff", 5000.0f);
    timer.timerCallback();

    EXPECT_EQ (presetBox().getText(), "Sine Sub");
    EXPECT_EQ (processor.getCurrentProgram(), presetIndex ("Sine Sub"));
    EXPECT_NEAR (plain ("cutoff"), 5000.0f, 0.5f);

    // In step already: the tick leaves the box alone.
    timer.timerCallback();
    EXPECT_EQ (presetBox().getText(), "Sine Sub");
}

TEST_F (Editor, ReopeningShowsTheCurrentState)
{
    open();
    knobSlider (3).setValue (400.0, juce::sendNotificationSync); // cutoff, from the knob
    close();

    EXPECT_NEAR (plain ("cutoff"), 400.0f, 0.05f);

    processor.setCurrentProgram (presetIndex ("Bright Lead"));
    setPlain ("volume", -30.0f);
    setPlain ("shape", 3.0f);
    open();

    EXPECT_EQ (presetBox().getText(), "Bright Lead");
    EXPECT_EQ (shapeBox().getText(), "Sine");
    expectControlsShowParameters();
}

// Renders the whole window as the host would show it, keeps the picture in the build
// tree for the README (scripts/editor-picture.sh), and checks what any rendering must
// hold.
TEST_F (Editor, Screenshot)
{
    open();
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    ASSERT_EQ (image.getWidth(), 720);
    ASSERT_EQ (image.getHeight(), 400);

    const juce::File file (KELO_EDITOR_SCREENSHOT);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    {
        juce::TemporaryFile temp (file);
        {
            juce::FileOutputStream out (temp.getFile());
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
        ASSERT_TRUE (temp.overwriteTargetFileWithTemporary());
    }

    const auto& theme = tiv::ui::mutableTheme();

    // Corners of the margin lie beyond the header glow's 270 px radius.
    for (auto corner :
         { juce::Point<int> (2, 397), juce::Point<int> (717, 397), juce::Point<int> (2, 2), juce::Point<int> (717, 2) })
        EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getARGB(), theme.bg.getARGB()) << corner.toString();

    // The value arc of the PW knob, halfway between the range start and its value.
    auto& slider = knobSlider (1);
    const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
    const auto rotary = slider.getRotaryParameters();
    const auto pos = static_cast<float> (slider.valueToProportionOfLength (slider.getValue()));
    ASSERT_GT (pos, 0.2f);
    const auto k =
        TivLookAndFeel::KnobGeometry::compute (area.getX(), area.getY(), area.getWidth(), area.getHeight(), pos,
                                               rotary.startAngleRadians, rotary.endAngleRadians, theme.knobLineRatio);
    const auto onArc = k.centre.getPointOnCircumference (k.arcRadius, (rotary.startAngleRadians + k.valueAngle) / 2.0f);
    const auto inEditor = editor->getLocalPoint (&slider, onArc);
    EXPECT_TRUE (uitest::coloursMatch (uitest::pixelAt (image, inEditor), theme.accent));

    // The header texts: fully inked pixels of each colour inside each text's box.
    struct Text
    {
        juce::Rectangle<int> box;
        juce::Colour colour;
        int minimumInk;
    };

    for (const auto& t : { Text { { 20, 28, 380, 30 }, theme.text, 40 }, Text { { 20, 16, 60, 14 }, theme.accent, 5 },
                           Text { { 20, 58, 380, 16 }, theme.textFaint, 5 } })
    {
        int inked = 0;
        for (int y = t.box.getY(); y < t.box.getBottom(); ++y)
            for (int x = t.box.getX(); x < t.box.getRight(); ++x)
                inked += uitest::coloursMatch (image.getPixelAt (x, y), t.colour, 12) ? 1 : 0;

        EXPECT_GE (inked, t.minimumInk) << t.box.toString();
    }
}

namespace
{
    // Counts the knobs it draws; the rest as the editor's own.
    struct CountingLookAndFeel : TivLookAndFeel
    {
        int knobsDrawn = 0;

        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float startAngle, float endAngle, juce::Slider& slider) override
        {
            ++knobsDrawn;
            TivLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, startAngle, endAngle, slider);
        }
    };

    juce::Image snapshotOf (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds());
    }
}

// The controls draw from pictures of themselves kept between repaints; after knobs
// move, a combo changes and a key lights, those pictures must be exactly what drawing
// each control in place gives.
TEST_F (Editor, KeptPicturesMatchDrawingInPlace)
{
    open();
    snapshotOf (*editor);

    setPlain ("cutoff", 400.0f);
    setPlain ("reso", 0.8f);
    setPlain ("volume", -20.0f);
    setPlain ("shape", 3.0f);
    processor.setCurrentProgram (presetIndex ("Acid"));
    processor.keyboardState.noteOn (1, 60, 1.0f);
    processor.keyboardState.noteOn (1, 63, 1.0f);
    keyboard().timerCallback();
    tick();
    const auto kept = snapshotOf (*editor);

    for (auto* child : editor->getChildren())
        child->setCachedComponentImage (nullptr);
    const auto inPlace = snapshotOf (*editor);

    EXPECT_EQ (uitest::differingPixels (kept, inPlace), 0);
    // The change shows at all: the lit key differs from a fresh window's.
    close();
    processor.keyboardState.allNotesOff (1);
    open();
    const auto keys = editor->getChildComponent (keyboardIndex)->getBounds();
    EXPECT_GT (uitest::differingPixels (kept, snapshotOf (*editor), keys), 100);
}

// What the editor's tick asks for, a repaint of the whole window, draws no knob again.
TEST_F (Editor, RepaintsWithNothingChangedDrawNoKnob)
{
    open();
    CountingLookAndFeel counting;
    auto& pw = knobSlider (1);
    pw.setLookAndFeel (&counting);

    snapshotOf (*editor);
    EXPECT_EQ (counting.knobsDrawn, 1);

    for (int i = 0; i < 3; ++i)
    {
        tick();
        snapshotOf (*editor);
    }
    EXPECT_EQ (counting.knobsDrawn, 1);

    // A new value is drawn.
    setPlain ("pw", 0.2f);
    tick();
    snapshotOf (*editor);
    EXPECT_EQ (counting.knobsDrawn, 2);

    pw.setLookAndFeel (nullptr);
}

// The framework's keyboard tracks the keys it has drawn down only from the changes it
// sees, so a key held as the window opens would stay lit in the kept picture after its
// release; the editor's tick puts it right.
TEST_F (Editor, AKeyHeldAsTheWindowOpensGoesDarkOnRelease)
{
    open();
    const auto keys = editor->getChildComponent (keyboardIndex)->getBounds();
    const auto unlit = snapshotOf (*editor);
    close();

    processor.keyboardState.noteOn (1, 60, 1.0f);
    open();
    EXPECT_GT (uitest::differingPixels (snapshotOf (*editor), unlit, keys), 100);

    processor.keyboardState.noteOff (1, 60, 0.0f);
    keyboard().timerCallback();
    tick();
    EXPECT_EQ (uitest::differingPixels (snapshotOf (*editor), unlit, keys), 0);
}

// The keyboard does not poll its state, as the framework's keyboard does twenty times a
// second (EditorOnScreen.AnIdleEditorWakesOnlyForItsTick): a key lights and goes dark
// as its note changes, with no tick of anyone's.
TEST_F (Editor, KeysFollowTheirNotesWithoutPolling)
{
    open();
    const auto keys = editor->getChildComponent (keyboardIndex)->getBounds();
    const auto unlit = snapshotOf (*editor);

    processor.keyboardState.noteOn (1, 64, 1.0f);
    EXPECT_GT (uitest::differingPixels (snapshotOf (*editor), unlit, keys), 100) << "the key did not light";

    processor.keyboardState.noteOff (1, 64, 0.0f);
    EXPECT_EQ (uitest::differingPixels (snapshotOf (*editor), unlit, keys), 0) << "the key stayed lit";
}

// The background is drawn once into an image; a change of look-and-feel, which is how
// a new theme is announced, draws it again, under the controls too.
TEST_F (Editor, ALookAndFeelChangeRedrawsTheBackground)
{
    // The process-wide theme, put back however the test ends.
    auto& theme = tiv::ui::mutableTheme();
    struct Restore
    {
        tiv::ui::Theme& theme;
        const tiv::ui::Theme saved;
        ~Restore() { theme = saved; }
    } const restore { theme, theme };

    open();
    const auto before = snapshotOf (*editor);

    theme.bg = juce::Colour (0xff203040);
    editor->sendLookAndFeelChange();
    const auto kept = snapshotOf (*editor);

    for (auto* child : editor->getChildren())
        child->setCachedComponentImage (nullptr);
    const auto inPlace = snapshotOf (*editor);

    EXPECT_EQ (kept.getPixelAt (2, 2).getARGB(), theme.bg.getARGB());
    EXPECT_EQ (uitest::differingPixels (kept, inPlace), 0);
    const auto knob = editor->getChildComponent (1)->getBounds();
    EXPECT_GT (uitest::differingPixels (kept, before, knob), knob.getWidth() * knob.getHeight() / 2);
}
