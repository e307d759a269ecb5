// Program changes that meet: two threads picking programs without a pause, as a host's
// pick, the processor's queue and the editor may meet. Each must end in one program, and
// nothing saved or rendered on the way may hold part of one program and part of another.
#include "PluginProcessor.h"
#include "Presets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
    constexpr int softKey = 2, acid = 3;

    // The parameters both programs set, which they set to different values (where a mix
    // of the two would show), with the plain value each holds once a program is loaded.
    struct Shared
    {
        size_t index; // in Params::all
        float softKey, acid;
    };

    std::vector<Shared> sharedValues (KeloProcessor& p)
    {
        const auto& presets = Presets::getFactoryPresets();
        std::vector<Shared> shared;

        for (size_t i = 0; i < Params::all.size(); ++i)
        {
            float values[2] {};
            int found = 0;

            for (const auto program : { softKey, acid })
                for (const auto& [id, value] : presets[static_cast<size_t> (program)].values)
                    if (id == Params::all[i].id)
                    {
                        auto* param = p.apvts.getParameter (id);
                        values[program == acid ? 1 : 0] = param->convertFrom0to1 (param->convertTo0to1 (value));
                        ++found;
                    }

            if (found == 2 && ! juce::exactlyEqual (values[0], values[1]))
                shared.push_back ({ i, values[0], values[1] });
        }

        return shared;
    }

    bool near (float a, float b)
    {
        return std::abs (a - b) <= 1.0e-5f * std::max (1.0f, std::abs (b));
    }

    // Which of the two programs every shared value belongs to (read by its index in
    // Params::all); -1 for a mix.
    template <typename Read>
    int wholeProgram (const std::vector<Shared>& shared, Read read)
    {
        bool isSoftKey = true, isAcid = true;

        for (const auto& s : shared)
        {
            const auto value = read (s.index);
            isSoftKey = isSoftKey && near (value, s.softKey);
            isAcid = isAcid && near (value, s.acid);
        }

        return isSoftKey ? softKey : (isAcid ? acid : -1);
    }

    // Two threads pick the two programs over and over, with a moment between picks as
    // even the busiest host leaves, until told to stop.
    struct Pickers
    {
        explicit Pickers (KeloProcessor& p)
        {
            for (const auto program : { softKey, acid })
                threads.emplace_back (
                    [this, &p, program]
                    {
                        while (! stop)
                        {
                            p.setCurrentProgram (program);
                            std::this_thread::sleep_for (std::chrono::microseconds (20));
                        }
                    });
        }

        ~Pickers()
        {
            stop = true;

            for (auto& thread : threads)
                thread.join();
        }

        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
    };
}

TEST (ProgramRoute, EverySavedStateHoldsOneProgramWholeAndNamesIt)
{
    KeloProcessor p;
    const auto shared = sharedValues (p);
    ASSERT_GE (shared.size(), 4u);
    p.setCurrentProgram (acid);
    int mixed = 0;

    {
        Pickers pickers (p);

        for (int i = 0; i < 300; ++i)
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
            const auto named = static_cast<int> (tree.getProperty ("program"));

            const auto saved = [&] (size_t index)
            {
                const auto child = tree.getChildWithProperty ("id", juce::String (Params::all[index].id));
                return static_cast<float> (child.getProperty ("value"));
            };

            mixed += wholeProgram (shared, saved) == named ? 0 : 1;
        }
    }

    EXPECT_EQ (mixed, 0) << "saved states with a mix of programs, or naming the other one";

    // The requests that met ended in one program, in the values and the program alike.
    const auto value = [&] (size_t index) { return p.apvts.getRawParameterValue (Params::all[index].id)->load(); };
    EXPECT_EQ (wholeProgram (shared, value), p.getCurrentProgram());
}

TEST (ProgramRoute, EveryBlockRendersOneProgramWhole)
{
    KeloProcessor p;
    const auto shared = sharedValues (p);
    ASSERT_GE (shared.size(), 4u);
    p.prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> buffer (2, 16);
    juce::MidiBuffer midi;
    const auto rendered = [&] (size_t index) { return p.renderedValues[index].load(); };

    p.setCurrentProgram (acid);
    p.processBlock (buffer, midi);
    int mixed = 0, changes = 0, last = acid;

    {
        Pickers pickers (p);

        for (int i = 0; i < 200000; ++i)
        {
            p.processBlock (buffer, midi);
            const auto program = wholeProgram (shared, rendered);
            mixed += program < 0 ? 1 : 0;
            changes += program >= 0 && program != last ? 1 : 0;
            last = program < 0 ? last : program;
        }
    }

    EXPECT_EQ (mixed, 0) << "blocks rendered with a mix of programs";
    EXPECT_GT (changes, 0) << "the blocks never took a new program";
}
