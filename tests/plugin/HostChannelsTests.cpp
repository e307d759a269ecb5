// The buffer the VST3 wrapper hands processBlock: for KELO's layout (no input, one
// output bus) the host's own channels, so that a block costs no gathering and no copy
// back; any layout a host gets wrong still goes through the wrapper's own memory.
#include "PluginProcessor.h"

// The wrapper's buffer mapping needs the format's headers and the flag cache first.
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>

#include <juce_audio_processors/format_types/juce_VST3Common.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace
{
    constexpr int blockSize = 64;

    // The wrapper's channel maps for a processor, as it keeps them, with the output bus
    // active on the host's side unless told otherwise.
    struct Mapper
    {
        explicit Mapper (juce::AudioProcessor& processor, bool hostActive = true)
        {
            mapper.updateFromProcessor (processor);
            mapper.prepare (blockSize);
            mapper.setOutputBusHostActive (0, hostActive);
        }

        juce::ClientBufferMapper mapper;
    };

    // A host's output bus: its channels' memory, and the pointers it hands over.
    struct HostOutput
    {
        explicit HostOutput (int numChannels)
            : memory ((size_t) numChannels, std::vector<float> (blockSize, 0.5f))
        {
            for (auto& channel : memory)
                pointers.push_back (channel.data());

            bus.numChannels = numChannels;
            bus.channelBuffers32 = pointers.data();
            data.numSamples = blockSize;
            data.symbolicSampleSize = Steinberg::Vst::kSample32;
            data.numOutputs = 1;
            data.outputs = &bus;
        }

        std::vector<std::vector<float>> memory;
        std::vector<float*> pointers;
        Steinberg::Vst::AudioBusBuffers bus {};
        Steinberg::Vst::ProcessData data {};
    };

    bool refersToHostChannels (const juce::AudioBuffer<float>& buffer, const HostOutput& host)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (c >= (int) host.pointers.size() || buffer.getReadPointer (c) != host.pointers[(size_t) c])
                return false;

        return true;
    }
} // namespace

TEST (HostChannels, KelosStereoAndMonoLayoutsRenderStraightIntoTheHostsChannels)
{
    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        SCOPED_TRACE (layout.getDescription());
        KeloProcessor processor;
        ASSERT_TRUE (processor.setChannelLayoutOfBus (false, 0, layout));
        Mapper m (processor);
        HostOutput host (layout.size());

        {
            juce::ClientRemappedBuffer<float> remapped { m.mapper, host.data };
            ASSERT_EQ (remapped.buffer.getNumChannels(), layout.size());
            ASSERT_EQ (remapped.buffer.getNumSamples(), blockSize);
            EXPECT_TRUE (refersToHostChannels (remapped.buffer, host));

            for (int c = 0; c < layout.size(); ++c)
                juce::FloatVectorOperations::fill (remapped.buffer.getWritePointer (c), (float) c - 1.0f, blockSize);
        }

        for (int c = 0; c < layout.size(); ++c)
            for (auto sample : host.memory[(size_t) c])
                ASSERT_EQ (sample, (float) c - 1.0f);
    }
}

// What the host gets wrong is left to the wrapper's own memory, and what the block
// wrote still reaches the host's channels where the layout allows it.
TEST (HostChannels, ALayoutTheHostGetsWrongRendersInTheWrappersOwnMemory)
{
    struct Case
    {
        const char* what;
        int hostChannels;
        bool hostActive;
        bool sharedChannel;
        float hostSees; // in the host's first channel afterwards: its own 0.5, the
                        // block's 0.25, or the silence the wrapper writes over a bad layout
    };

    const Case cases[] = {
        { "output bus inactive on the host's side", 2, false, false, 0.5f },
        { "one channel given for two", 1, true, false, 0.25f },
        { "three channels given for two", 3, true, false, 0.0f },
        { "both channels in the same memory", 2, true, true, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KeloProcessor processor;
        Mapper m (processor, c.hostActive);
        HostOutput host (c.hostChannels);

        if (c.sharedChannel)
            host.pointers[1] = host.pointers[0];

        {
            juce::ClientRemappedBuffer<float> remapped { m.mapper, host.data };
            ASSERT_EQ (remapped.buffer.getNumChannels(), 2);

            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_TRUE (std::find (host.pointers.begin(), host.pointers.end(), remapped.buffer.getReadPointer (ch))
                             == host.pointers.end());
                juce::FloatVectorOperations::fill (remapped.buffer.getWritePointer (ch), 0.25f, blockSize);
            }
        }

        EXPECT_EQ (host.memory[0].front(), c.hostSees);
    }
}

// A plug-in with an input takes it through the wrapper's memory, where the block may
// read it and write its output in its place.
TEST (HostChannels, APlugInWithAnInputStillGathersItsChannels)
{
    struct Effect final : juce::AudioProcessor
    {
        Effect()
            : AudioProcessor (BusesProperties()
                                  .withInput ("In", juce::AudioChannelSet::stereo())
                                  .withOutput ("Out", juce::AudioChannelSet::stereo()))
        {
        }

        const juce::String getName() const override { return "effect"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    } effect;

    Mapper m (effect);
    m.mapper.setInputBusHostActive (0, true);
    HostOutput host (2);
    std::array<float, blockSize> left {}, right {};
    left.fill (0.75f);
    std::array<float*, 2> inputPointers { left.data(), right.data() };
    Steinberg::Vst::AudioBusBuffers input {};
    input.numChannels = 2;
    input.channelBuffers32 = inputPointers.data();
    host.data.numInputs = 1;
    host.data.inputs = &input;

    juce::ClientRemappedBuffer<float> remapped { m.mapper, host.data };
    EXPECT_FALSE (refersToHostChannels (remapped.buffer, host));
    EXPECT_EQ (remapped.buffer.getSample (0, blockSize - 1), 0.75f);
}
