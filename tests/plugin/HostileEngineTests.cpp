// The hostile session on the processor itself: several instances on their own
// threads while the message thread changes programs, restores states (sound, damaged
// and foreign ones) and plays the on-screen keyboard; afterwards every voice is free.
#include "HostileSession.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{
    juce::MemoryBlock saved (KeloProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    std::vector<juce::MemoryBlock> makeStates()
    {
        KeloProcessor p;
        std::vector<juce::MemoryBlock> states { saved (p) };

        for (int i = 0; i < p.getNumPrograms(); ++i)
        {
            p.setCurrentProgram (i);
            states.push_back (saved (p));
        }

        hostile::Random random (7);
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (hostile::automationValue (random));

        const auto whole = saved (p);
        states.push_back (whole);

        for (size_t length : { size_t { 1 }, whole.getSize() / 3, whole.getSize() - 1 })
            states.emplace_back (whole.getData(), length);

        auto flipped = whole;
        for (size_t i = 0; i < flipped.getSize(); i += 7)
            flipped[i] = static_cast<char> (flipped[i] ^ 0x5a);
        states.push_back (flipped);

        juce::ValueTree foreign ("SOMEONE_ELSES");
        foreign.appendChild (juce::ValueTree ("PARAM", { { "id", "cutoff" }, { "value", 1.0e9 } }), nullptr);
        juce::MemoryBlock foreignBlock;
        juce::MemoryOutputStream out (foreignBlock, false);
        foreign.writeToStream (out);
        out.flush();
        states.push_back (foreignBlock);

        states.emplace_back();
        return states;
    }

    // What the message thread does to an instance between two of its blocks.
    void meddle (hostile::Random& random, KeloProcessor& p, const std::vector<juce::MemoryBlock>& states)
    {
        switch (random.between (0, 3))
        {
            case 0: p.setCurrentProgram (random.between (-1, p.getNumPrograms())); break;

            case 1:
            {
                const auto& state = states[(size_t) random.between (0, (int) states.size() - 1)];
                p.setStateInformation (state.getData(), (int) state.getSize());
                break;
            }

            case 2: saved (p); break;

            default:
            {
                const int note = random.between (36, 84);
                if (p.keyboardState.isNoteOn (1, note))
                    p.keyboardState.noteOff (1, note, 0.5f);
                else
                    p.keyboardState.noteOn (1, note, random.unit());
                break;
            }
        }
    }

    struct Instance
    {
        std::unique_ptr<KeloProcessor> processor;
        hostile::Control control;
        hostile::Outcome outcome;
    };
}

TEST (HostileEngine, SurvivesTheSessionAndEndsSilentWithEveryVoiceFree)
{
    constexpr int numInstances = 4;
    const auto states = makeStates();
    std::vector<std::unique_ptr<Instance>> instances;

    for (int i = 0; i < numInstances; ++i)
    {
        auto instance = std::make_unique<Instance>();
        instance->processor = std::make_unique<KeloProcessor>();

        // Every other instance runs mono.
        if (i % 2 == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (instance->processor->setBusesLayout (mono));
        }

        instances.push_back (std::move (instance));
    }

    std::vector<std::thread> threads;

    for (int i = 0; i < numInstances; ++i)
    {
        threads.emplace_back (
            [&instance = *instances[(size_t) i], i]
            {
                auto& p = *instance.processor;
                hostile::Session session { p,
                                           {},
                                           hostile::sessionSeconds (20.0),
                                           true,
                                           [&p] (double rate, int block) { p.prepareToPlay (rate, block); },
                                           [&p] { p.releaseResources(); } };

                for (const auto& parameter : Params::all)
                    session.parameters.push_back (p.apvts.getParameter (parameter.id));

                hostile::Random random (0x4b454c4fu + (std::uint64_t) i);
                instance.outcome = hostile::run (session, random, instance.control);
            });
    }

    hostile::Random random (99);

    for (bool running = true; running;)
    {
        running = false;

        for (auto& instance : instances)
        {
            auto& control = instance->control;
            running = running || ! control.finished;

            if (control.quiet && ! control.acknowledged)
            {
                instance->processor->keyboardState.allNotesOff (0);
                control.acknowledged = true;
            }
        }

        auto& target = *instances[(size_t) random.between (0, numInstances - 1)];
        if (! target.control.quiet)
            meddle (random, *target.processor, states);

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    for (auto& t : threads)
        t.join();

    for (const auto& instance : instances)
    {
        const auto& outcome = instance->outcome;
        auto& p = *instance->processor;
        SCOPED_TRACE ("instance with " + std::to_string (p.getTotalNumOutputChannels()) + " channel(s)");

        EXPECT_TRUE (outcome.fault.isEmpty()) << outcome.fault;
        EXPECT_TRUE (outcome.noise.isEmpty()) << outcome.noise;
        EXPECT_GT (outcome.peak, 0.1) << "the session must have made sound";
        EXPECT_GE (outcome.silentSamples, 22050);
        EXPECT_EQ (outcome.tailSeconds, 8.0);

        for (int v = 0; v < p.synth.getNumVoices(); ++v)
        {
            EXPECT_FALSE (p.synth.getVoice (v)->isVoiceActive()) << "voice " << v;
            EXPECT_LT (p.synth.getVoice (v)->getCurrentlyPlayingNote(), 0) << "voice " << v;
        }

        for (auto* param : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            ASSERT_NE (ranged, nullptr);
            const float raw = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
            EXPECT_TRUE (std::isfinite (raw) && raw >= ranged->getNormalisableRange().start
                         && raw <= ranged->getNormalisableRange().end)
                << ranged->getParameterID() << " = " << raw;
        }

        std::printf ("hostile engine: %.1f s of audio in %lld blocks, %lld events, %lld preparations, peak %.3f\n",
                     outcome.seconds, (long long) outcome.blocks, (long long) outcome.events,
                     (long long) outcome.preparations, outcome.peak);
    }
}

// Hosts send blocks of no samples. The framework's keyboard state places the on-screen
// keyboard's queued notes at position -1 in such a block, where the synthesiser never
// looks; the notes must wait for a block with samples instead of being lost.
TEST (HostileEngine, OnScreenKeysSurviveBlocksOfNoSamples)
{
    KeloProcessor p;
    p.prepareToPlay (48000.0, 512);

    auto render = [&p] (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    };

    auto activeVoices = [&p]
    {
        int n = 0;
        for (int v = 0; v < p.synth.getNumVoices(); ++v)
            n += p.synth.getVoice (v)->isVoiceActive() ? 1 : 0;
        return n;
    };

    // A release that arrives with an empty block still ends the note.
    p.keyboardState.noteOn (1, 60, 1.0f);
    render (512);
    ASSERT_EQ (activeVoices(), 1);
    p.keyboardState.noteOff (1, 60, 0.0f);
    render (0);

    for (int i = 0; i < 100; ++i)
        render (512);

    EXPECT_EQ (activeVoices(), 0) << "the key released before the empty block is released";

    // A key pressed before an empty block sounds in the next one.
    p.keyboardState.noteOn (1, 64, 1.0f);
    render (0);
    render (512);
    EXPECT_EQ (activeVoices(), 1) << "the key pressed before the empty block sounds";
}
