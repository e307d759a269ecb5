// The built bundle as a DAW sees it, through the framework's VST3 hosting.
#include "BuiltBundle.h"
#include "Parameters.h"
#include "Presets.h"

#include <gtest/gtest.h>

namespace
{
    // Searches linearly, comparing names up to 100 characters, and returns the first match or
    // null. It is used for "Program", which has no table id that findParameter could look up.
    juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    // Plays a number of 512-sample stereo blocks with no MIDI. The tests use it so the plug-in
    // processes at least one block after a change.
    void renderBlocks (juce::AudioPluginInstance& instance, int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
            instance.processBlock (buffer, midi);
    }

    // The text the plug-in gives the parameter's default value.
    juce::String defaultText (const Params::Definition& parameter)
    {
        // For the choice parameter, the default value is an index into shapeChoices. Every other
        // parameter formats its initial value with toText.
        if (parameter.isChoice())
            return Params::shapeChoices[static_cast<int> (parameter.defaultValue)];

        return parameter.toText (parameter.initialValue(), 0);
    }
}

TEST (HostInstance, IdentityAndMidi)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    const auto desc = instance->getPluginDescription();
    EXPECT_EQ (desc.name, "TIV KELO");
    EXPECT_EQ (desc.manufacturerName, "TIV Audio");
    EXPECT_EQ (desc.version, "0.1.0");
    EXPECT_EQ (desc.pluginFormatName, "VST3");
    EXPECT_TRUE (desc.isInstrument);
    EXPECT_EQ (desc.category, "Instrument|Synth");
    EXPECT_EQ (instance->getName(), "TIV KELO");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    // The reported tail must be 8 seconds, within 1e-9.
    EXPECT_NEAR (instance->getTailLengthSeconds(), 8.0, 1.0e-9);
}

TEST (HostInstance, BusesStereoByDefaultMonoAcceptedSurroundRefused)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    // Builds a layout with no input buses and a single output bus of the given set.
    auto layoutWith = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };

    // A 5.1 layout is refused and leaves the bus as it was. Mono is accepted, leaving one output
    // channel.
    EXPECT_FALSE (instance->setBusesLayout (layoutWith (juce::AudioChannelSet::create5point1())));
    EXPECT_TRUE (instance->setBusesLayout (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);
}

TEST (HostInstance, ParametersWithTheirNamesAndDefaultTexts)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    const auto& all = instance->getParameters();
    // The hosted list may be longer than the table, since it also holds Program. Only its first
    // entries are matched against the table, in order.
    ASSERT_GE (all.size(), static_cast<int> (Params::all.size()));

    for (size_t i = 0; i < Params::all.size(); ++i)
    {
        const auto& parameter = Params::all[i];
        auto* hosted = all[static_cast<int> (i)];
        SCOPED_TRACE (parameter.id);
        EXPECT_EQ (hosted->getName (100), parameter.name);
        EXPECT_EQ (hosted->getCurrentValueAsText(), defaultText (parameter));
        EXPECT_TRUE (hosted->isAutomatable());
        // The lookup by id must return the same object found by index, so id and position agree.
        EXPECT_EQ (kelo::host::findParameter (*instance, parameter.id), hosted);
    }

    EXPECT_EQ (kelo::host::findParameter (*instance, "nonsense"), nullptr);
    EXPECT_NE (byName (*instance, "Program"), nullptr);
}

TEST (HostInstance, ProgramsAreTheFactoryPresets)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ (instance->getNumPrograms(), static_cast<int> (presets.size()));
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        EXPECT_EQ (instance->getProgramName (i), presets[static_cast<size_t> (i)].name);
    EXPECT_EQ (instance->getCurrentProgram(), 0);
}

TEST (HostInstance, SelectingAProgramThroughTheHostChangesListedParameters)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    auto* volume = kelo::host::findParameter (*instance, "volume");
    // Volume is moved first. The later check expects the program's volume text, so selecting the
    // program must overwrite this value.
    volume->setValueNotifyingHost (0.5f);

    auto* program = byName (*instance, "Program");
    ASSERT_NE (program, nullptr);
    // With five programs, 3/4 falls on index 3 (steps 0, 0.25, 0.5, 0.75, 1).
    EXPECT_TRUE (
        kelo::host::changeAndWaitForRefresh (*instance, [&] { program->setValueNotifyingHost (3.0f / 4.0f); }));
    renderBlocks (*instance, 2);

    EXPECT_EQ (kelo::host::findParameter (*instance, "shape")->getCurrentValueAsText(), "Pulse");
    EXPECT_EQ (kelo::host::findParameter (*instance, "cutoff")->getCurrentValueAsText(), "700 Hz");
    EXPECT_EQ (kelo::host::findParameter (*instance, "reso")->getCurrentValueAsText(), "80 %");
    EXPECT_EQ (kelo::host::findParameter (*instance, "sub")->getCurrentValueAsText(), "30 %");
    EXPECT_EQ (volume->getCurrentValueAsText(), "-10.0 dB");
    instance->releaseResources();
}

// A note held while the host picks a program takes on the program's sound: once the
// ramps and the envelope have settled, it sounds as the same note started under the
// program, to the sample, and unlike the note left alone.
TEST (HostInstance, HeldNoteTakesOnAProgramTheHostPicksDuringPlayback)
{
    // At 48 kHz, 94 blocks of 512 are 48128 samples, about 1.0 s before the pick. The 141 blocks
    // after it are about 1.5 s, and the last 24 blocks (12288 samples, about 0.26 s) are compared.
    constexpr int blockSize = 512, blocksBefore = 94, blocksAfter = 141, blocksCompared = 24;
    const auto& presets = Presets::getFactoryPresets();
    const auto sineSub =
        std::find_if (presets.begin(), presets.end(), [] (const auto& p) { return p.name == "Sine Sub"; });
    ASSERT_NE (sineSub, presets.end());
    // The program index is Sine Sub's position in the preset list.
    const auto program = static_cast<int> (sineSub - presets.begin());

    enum class Pick
    {
        never,
        beforeTheNote,
        whileItIsHeld
    };

    // The last blocks of a note held from the first sample on, channel 0.
    const auto play = [&] (Pick pick)
    {
        std::vector<float> tail;
        auto instance = loadBuiltBundle (48000.0, blockSize);
        if (instance == nullptr)
            return tail;

        instance->prepareToPlay (48000.0, blockSize);
        const auto pickProgram = [&]
        {
            auto* parameter = byName (*instance, "Program");
            EXPECT_TRUE (kelo::host::changeAndWaitForRefresh (
                *instance, [&] { parameter->setValueNotifyingHost ((float) program / (float) (presets.size() - 1)); }));
            EXPECT_EQ (instance->getCurrentProgram(), program);
        };

        if (pick == Pick::beforeTheNote)
            pickProgram();

        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int block = 0; block < blocksBefore + blocksAfter; ++block)
        {
            // The pick happens at the start of block 94, after the note has sounded for about a
            // second.
            if (block == blocksBefore && pick == Pick::whileItIsHeld)
                pickProgram();

            juce::MidiBuffer midi;
            // A single note-on at sample 0 of block 0 (channel 1, note 45, velocity 0.8). No
            // note-off ever follows, so the note is held throughout.
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 45, 0.8f), 0);

            instance->processBlock (buffer, midi);

            // Keeps only channel 0 of the final blocksCompared blocks.
            if (block >= blocksBefore + blocksAfter - blocksCompared)
                tail.insert (tail.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }

        instance->releaseResources();
        return tail;
    };

    // Each run loads its own instance, so nothing carries over between the three renders.
    const auto pickedWhileHeld = play (Pick::whileItIsHeld);
    const auto pickedBefore = play (Pick::beforeTheNote);
    const auto neverPicked = play (Pick::never);
    ASSERT_EQ (pickedWhileHeld.size(), (size_t) (blocksCompared * blockSize));

    const auto peak = [] (const std::vector<float>& x)
    {
        float result = 0.0f;
        for (float v : x)
            result = std::max (result, std::abs (v));
        return result;
    };

    // Gives the worst absolute sample difference in dB, or -400 when the signals are identical. A
    // worst difference of 1e-6 gives -120 dB.
    const auto differenceDb = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        float worst = 0.0f;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            worst = std::max (worst, std::abs (a[i] - b[i]));
        return worst > 0.0f ? 20.0 * std::log10 ((double) worst) : -400.0;
    };

    EXPECT_GT (peak (pickedWhileHeld), 0.05f) << "the held note sounds";
    // The note picked while held must match the note started under the program to within 1e-6 at
    // every compared sample.
    EXPECT_LT (differenceDb (pickedWhileHeld, pickedBefore), -120.0);
    // -20 dB is a difference of 0.1, so leaving the program unpicked must audibly change the
    // sound.
    EXPECT_GT (differenceDb (neverPicked, pickedBefore), -20.0) << "the program changes the sound";
}

TEST (HostInstance, SavedStateRestoresIntoAFreshInstance)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    // Each parameter gets a different value, starting at 0.3 and rising by 0.053: the third
    // parameter gets 0.406. The check further down confirms every one of them moved away from its
    // default.
    float v = 0.3f;
    for (const auto& parameter : Params::all)
    {
        kelo::host::findParameter (*instance, parameter.id)->setValueNotifyingHost (v);
        v += 0.053f;
    }
    renderBlocks (*instance, 1);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto fresh = loadBuiltBundle();
    ASSERT_NE (fresh, nullptr);
    // The fresh instance is never prepared; the state is restored straight after loading.
    fresh->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& parameter : Params::all)
    {
        const auto text = kelo::host::findParameter (*instance, parameter.id)->getCurrentValueAsText();
        EXPECT_EQ (kelo::host::findParameter (*fresh, parameter.id)->getCurrentValueAsText(), text) << parameter.id;
        EXPECT_NE (text, defaultText (parameter)) << parameter.id;
    }

    // The restored instance saves exactly what was saved: every value came back.
    juce::MemoryBlock again;
    fresh->getStateInformation (again);
    // Byte equality is stricter than matching texts, since values that display the same could
    // still differ.
    EXPECT_EQ (again, state);
}

// A DAW stores its program selection beside the plug-in's state and re-selects it
// on reopening, before or after restoring the state.
TEST (HostInstance, ReopenedProjectKeepsTweaksMadeAfterPickingAProgram)
{
    auto selectProgram = [] (juce::AudioPluginInstance& instance, int index)
    {
        auto* program = byName (instance, "Program");
        ASSERT_NE (program, nullptr);
        // Divides by 4, which assumes five programs, matching the earlier 3/4 pick.
        auto select = [&] { program->setValueNotifyingHost ((float) index / 4.0f); };

        // Selecting the current program changes nothing, so nothing is refreshed.
        if (instance.getCurrentProgram() == index)
            select();
        else
            EXPECT_TRUE (kelo::host::changeAndWaitForRefresh (instance, select));

        renderBlocks (instance, 1);
    };

    auto texts = [] (juce::AudioPluginInstance& instance)
    {
        std::map<juce::String, juce::String> result;
        for (const auto& parameter : Params::all)
            result[parameter.id] = kelo::host::findParameter (instance, parameter.id)->getCurrentValueAsText();
        return result;
    };

    auto original = loadBuiltBundle();
    ASSERT_NE (original, nullptr);
    original->prepareToPlay (48000.0, 512);
    selectProgram (*original, 3);
    // Program 3 sets cutoff to 700 Hz, as the earlier program test also expects.
    ASSERT_EQ (kelo::host::findParameter (*original, "cutoff")->getCurrentValueAsText(), "700 Hz");
    // These tweaks come after the program pick, so the saved state holds program 3 plus edits the
    // program does not contain.
    kelo::host::findParameter (*original, "cutoff")->setValueNotifyingHost (0.7f);
    kelo::host::findParameter (*original, "reso")->setValueNotifyingHost (0.25f);
    renderBlocks (*original, 1);
    const auto saved = texts (*original);
    ASSERT_NE (saved.at ("cutoff"), "700 Hz");
    juce::MemoryBlock state;
    original->getStateInformation (state);

    // In both orders, the reopened instance must show the tweaked texts, report program 3 and save
    // identical bytes. With the state first, the restore already sets program 3, so the
    // re-selection changes nothing. With the program first, the later restore must still bring the
    // tweaks back.
    for (bool stateFirst : { true, false })
    {
        SCOPED_TRACE (stateFirst ? "state, then program" : "program, then state");
        auto reopened = loadBuiltBundle();
        ASSERT_NE (reopened, nullptr);
        reopened->prepareToPlay (48000.0, 512);

        if (stateFirst)
        {
            reopened->setStateInformation (state.getData(), (int) state.getSize());
            selectProgram (*reopened, 3);
        }
        else
        {
            selectProgram (*reopened, 3);
            reopened->setStateInformation (state.getData(), (int) state.getSize());
            // Renders one block so the restored state is processed before the texts are read.
            renderBlocks (*reopened, 1);
        }

        EXPECT_EQ (texts (*reopened), saved);
        EXPECT_EQ (reopened->getCurrentProgram(), 3);

        juce::MemoryBlock again;
        reopened->getStateInformation (again);
        EXPECT_EQ (again, state);
    }
}
