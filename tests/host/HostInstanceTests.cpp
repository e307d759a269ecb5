// The built bundle as a DAW sees it, through the framework's VST3 hosting.
#include "BuiltBundle.h"

#include <gtest/gtest.h>

namespace
{
    juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    void renderBlocks (juce::AudioPluginInstance& instance, int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
            instance.processBlock (buffer, midi);
    }

    struct ParamRow
    {
        const char* id;
        const char* name;
        const char* defaultText;
    };
    const ParamRow params[] = {
        { "shape", "Shape", "Saw" },
        { "pw", "PW", "50 %" },
        { "sub", "Sub", "30 %" },
        { "cutoff", "Cutoff", "3.00 kHz" },
        { "reso", "Resonance", "20 %" },
        { "envamt", "Env Amount", "50 %" },
        { "keytrack", "Key Track", "30 %" },
        { "attack", "Attack", "5 ms" },
        { "decay", "Decay", "300 ms" },
        { "sustain", "Sustain", "70 %" },
        { "release", "Release", "300 ms" },
        { "glide", "Glide", "0 %" },
        { "drive", "Drive", "15 %" },
        { "volume", "Volume", "-8.0 dB" },
    };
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

    auto layoutWith = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };

    EXPECT_FALSE (instance->setBusesLayout (layoutWith (juce::AudioChannelSet::create5point1())));
    EXPECT_TRUE (instance->setBusesLayout (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);
}

TEST (HostInstance, FourteenParametersWithNamesAndDefaultTexts)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    const auto& all = instance->getParameters();
    ASSERT_GE (all.size(), 14);

    for (int i = 0; i < 14; ++i)
    {
        SCOPED_TRACE (params[i].id);
        EXPECT_EQ (all[i]->getName (100), params[i].name);
        EXPECT_EQ (all[i]->getCurrentValueAsText(), params[i].defaultText);
        EXPECT_TRUE (all[i]->isAutomatable());
        EXPECT_EQ (kelo::host::findParameter (*instance, params[i].id), all[i]);
    }

    EXPECT_EQ (kelo::host::findParameter (*instance, "nonsense"), nullptr);
    EXPECT_NE (byName (*instance, "Program"), nullptr);
}

TEST (HostInstance, ProgramsAreTheFactoryPresets)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getNumPrograms(), 5);
    const char* names[] = { "Round Bass", "Bright Lead", "Soft Key", "Acid", "Sine Sub" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (instance->getProgramName (i), names[i]);
    EXPECT_EQ (instance->getCurrentProgram(), 0);
}

TEST (HostInstance, SelectingAProgramThroughTheHostChangesListedParameters)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    auto* volume = kelo::host::findParameter (*instance, "volume");
    volume->setValueNotifyingHost (0.5f);

    auto* program = byName (*instance, "Program");
    ASSERT_NE (program, nullptr);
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

TEST (HostInstance, SavedStateRestoresIntoAFreshInstance)
{
    auto instance = loadBuiltBundle();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    float v = 0.3f;
    for (const auto& row : params)
    {
        kelo::host::findParameter (*instance, row.id)->setValueNotifyingHost (v);
        v += 0.053f;
    }
    renderBlocks (*instance, 1);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto fresh = loadBuiltBundle();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& row : params)
    {
        const auto text = kelo::host::findParameter (*instance, row.id)->getCurrentValueAsText();
        EXPECT_EQ (kelo::host::findParameter (*fresh, row.id)->getCurrentValueAsText(), text) << row.id;
        EXPECT_NE (text, row.defaultText) << row.id;
    }

    // The restored instance saves exactly what was saved: every value came back.
    juce::MemoryBlock again;
    fresh->getStateInformation (again);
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
        for (const auto& row : params)
            result[row.id] = kelo::host::findParameter (instance, row.id)->getCurrentValueAsText();
        return result;
    };

    auto original = loadBuiltBundle();
    ASSERT_NE (original, nullptr);
    original->prepareToPlay (48000.0, 512);
    selectProgram (*original, 3);
    ASSERT_EQ (kelo::host::findParameter (*original, "cutoff")->getCurrentValueAsText(), "700 Hz");
    kelo::host::findParameter (*original, "cutoff")->setValueNotifyingHost (0.7f);
    kelo::host::findParameter (*original, "reso")->setValueNotifyingHost (0.25f);
    renderBlocks (*original, 1);
    const auto saved = texts (*original);
    ASSERT_NE (saved.at ("cutoff"), "700 Hz");
    juce::MemoryBlock state;
    original->getStateInformation (state);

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
            renderBlocks (*reopened, 1);
        }

        EXPECT_EQ (texts (*reopened), saved);
        EXPECT_EQ (reopened->getCurrentProgram(), 3);

        juce::MemoryBlock again;
        reopened->getStateInformation (again);
        EXPECT_EQ (again, state);
    }
}
