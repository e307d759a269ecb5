// The bundle as a host loads it, with dlopen, processing on threads that have never
// called into it before: hosts start new audio threads when the device or the block
// size changes, and automate parameters there. Nothing the plug-in does inside
// process() may allocate, on any thread, from its first call on.
#include "AllocationCounter.h"
#include "DirectHost.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelo::vst3;
using Steinberg::Vst::AudioBusBuffers;
using Steinberg::Vst::ProcessContext;
using Steinberg::Vst::ProcessData;

namespace
{
    // One block's buffers and calls, made before the block runs, so that the process
    // call is the only thing counted.
    struct Block
    {
        explicit Block (Plugin& plugin)
        {
            for (const auto& p : plugin.parameters())
                if ((p.flags & Steinberg::Vst::ParameterInfo::kCanAutomate) != 0
                    && (p.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) == 0
                    && (p.flags & Steinberg::Vst::ParameterInfo::kIsBypass) == 0)
                    ids.push_back (p.id);

            outputs.numChannels = 2;
            outputs.channelBuffers32 = pointers;
            context.sampleRate = 48000.0;

            data.processMode = Steinberg::Vst::kRealtime;
            data.symbolicSampleSize = Steinberg::Vst::kSample32;
            data.numSamples = numSamples;
            data.numOutputs = 1;
            data.outputs = &outputs;
            data.inputParameterChanges = &changes;
            data.inputEvents = &events;
            data.processContext = &context;
        }

        // Every parameter moved to value, half-way through the block, and a note.
        void set (ParamValue value, int16_t note)
        {
            changes.clear();
            for (auto id : ids)
                changes.add (id, numSamples / 2, value);

            events.events.clear();
            events.noteOn (7, note, 0.8f);
        }

        static constexpr int32 numSamples = 256;
        std::vector<ParamID> ids;
        ParamChanges changes;
        EventList events;
        std::vector<float> left = std::vector<float> (numSamples), right = std::vector<float> (numSamples);
        float* pointers[2] { left.data(), right.data() };
        AudioBusBuffers outputs {};
        ProcessContext context {};
        ProcessData data {};
    };
}

TEST (AudioThread, AFreshThreadAutomatingEveryParameterDoesNotAllocate)
{
    std::string error;
    auto plugin = Plugin::load (KELO_VST3_BUNDLE, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->prepare (48000.0, Block::numSamples));

    Block block (*plugin);
    ASSERT_GE (block.ids.size(), 14u);

    // Whatever the plug-in sets up once, on its first block, it sets up here.
    block.set (0.25, 60);
    ASSERT_EQ (plugin->processor->process (block.data), Steinberg::kResultOk);

    for (int round = 0; round < 3; ++round)
    {
        block.set (round % 2 == 0 ? 0.75 : 0.25, static_cast<int16_t> (62 + round));

        allocations::Calls counted;
        tresult result = Steinberg::kResultFalse;
        std::thread audio (
            [&] { counted = allocations::countedIn ([&] { result = plugin->processor->process (block.data); }); });
        audio.join();

        EXPECT_EQ (result, Steinberg::kResultOk);
        EXPECT_EQ (counted.total(), 0) << "round " << round << ": " << counted.allocations << " allocations, "
                                       << counted.frees << " frees";
    }
}
