// The hostile session on the built bundle, as a DAW loads it: eight instances, each
// rendering on its own thread, while the message thread changes their programs and
// restores and saves their states, as hosts do. Preparing and releasing happen on the
// message thread too, with the instance's audio thread waiting for them.
#include "BuiltBundle.h"
#include "HostileSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace
{
    // Runs fn on the message thread and returns only once it has run there, so the std::function
    // can live on this caller's stack; the capture-less lambda converts to the plain function
    // pointer the call takes. The sessions' audio threads use this for prepare and release, and it
    // completes only while the main loop below keeps dispatching messages.
    void onMessageThread (std::function<void()> fn)
    {
        juce::MessageManager::getInstance()->callFunctionOnMessageThread (
            [] (void* f) -> void*
            {
                (*static_cast<std::function<void()>*> (f))();
                return nullptr;
            },
            &fn);
    }

    void renderSilence (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
    }

    juce::MemoryBlock saved (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock block;
        instance.getStateInformation (block);
        return block;
    }

    // The host's blob wraps the plug-in's own state; this changes the wrapped bytes, so
    // damaged data reaches the plug-in rather than being refused by the host.
    juce::MemoryBlock withDamagedPluginState (const juce::MemoryBlock& hostBlob,
                                              const std::function<void (juce::MemoryBlock&)>& damage)
    {
        // A blob that isn't the framework's binary XML, or has no IComponent child, yields an
        // empty block, which the size check in makeStates then reports.
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};

        juce::MemoryBlock inner;
        inner.fromBase64Encoding (component->getAllSubText());
        damage (inner);
        // The old text is removed first; otherwise the new base64 would sit beside it and both
        // would be read back together.
        component->deleteAllTextElements();
        component->addTextElement (inner.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    struct States
    {
        juce::MemoryBlock tweaked;          // a sound that must survive everything
        std::vector<juce::MemoryBlock> all; // sound, damaged and foreign blobs
    };

    // Builds the blobs in this order: the state straight after preparing, one per program, the
    // automated sound, that sound's host blob cut in half, and four damaged copies, so there are
    // numPrograms + 7 in all.
    States makeStates (juce::AudioPluginInstance& reference)
    {
        States states;
        reference.prepareToPlay (48000.0, 512);
        states.all.push_back (saved (reference));

        for (int i = 0; i < reference.getNumPrograms(); ++i)
        {
            reference.setCurrentProgram (i);
            renderSilence (reference);
            states.all.push_back (saved (reference));
        }

        // A fixed seed, so the tweaked sound is the same on every run.
        hostile::Random random (7);
        for (const auto& parameter : Params::all)
            kelo::host::findParameter (reference, parameter.id)
                ->setValueNotifyingHost (hostile::automationValue (random));

        renderSilence (reference);
        states.tweaked = saved (reference);
        states.all.push_back (states.tweaked);

        const auto& whole = states.tweaked;
        // Cutting the outer host blob damages the wrapper's XML itself, unlike the damages below,
        // which keep that XML readable.
        states.all.emplace_back (whole.getData(), whole.getSize() / 2);

        // The four damages: keep a third of the bytes, keep one byte, XOR every fifth byte with
        // 0x21, or replace everything with another tree's serialised parameters.
        const std::function<void (juce::MemoryBlock&)> damages[] = {
            [] (juce::MemoryBlock& b) { b.setSize (b.getSize() / 3); },
            [] (juce::MemoryBlock& b) { b.setSize (1); },
            [] (juce::MemoryBlock& b)
            {
                for (size_t i = 0; i < b.getSize(); i += 5)
                    b[i] = static_cast<char> (b[i] ^ 0x21);
            },
            [] (juce::MemoryBlock& b)
            {
                juce::ValueTree foreign ("SOMEONE_ELSES");
                foreign.appendChild (juce::ValueTree ("PARAM", { { "id", "volume" }, { "value", 100.0 } }), nullptr);
                // Emptied first, and the stream is opened with appending off, so the foreign tree
                // is all the block holds.
                b.reset();
                juce::MemoryOutputStream out (b, false);
                foreign.writeToStream (out);
            },
        };

        for (const auto& damage : damages)
        {
            auto damaged = withDamagedPluginState (whole, damage);
            EXPECT_GT (damaged.getSize(), 0u);
            states.all.push_back (damaged);
        }

        // The reference instance is left released; it is used only to make these blobs.
        reference.releaseResources();
        return states;
    }

    // Does what a host does from its message thread: change program, restore one of the prepared
    // blobs at random, or save and throw the result away, so saving also runs while a block
    // renders.
    void meddle (hostile::Random& random, juce::AudioPluginInstance& instance, const States& states)
    {
        switch (random.between (0, 2))
        {
            case 0: instance.setCurrentProgram (random.between (0, instance.getNumPrograms() - 1)); break;

            case 1:
            {
                const auto& state = states.all[(size_t) random.between (0, (int) states.all.size() - 1)];
                instance.setStateInformation (state.getData(), (int) state.getSize());
                break;
            }

            default: saved (instance); break;
        }
    }

    // The control flags pass between this thread and the instance's audio thread; outcome is
    // written by the audio thread and read only after the join.
    struct Instance
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        hostile::Control control;
        hostile::Outcome outcome;
    };
}

TEST (HostileHost, EightInstancesSurviveTheSessionAndEndSilent)
{
    constexpr int numInstances = 8;
    auto reference = loadBuiltBundle();
    ASSERT_NE (reference, nullptr);
    const auto states = makeStates (*reference);

    std::vector<std::unique_ptr<Instance>> instances;

    for (int i = 0; i < numInstances; ++i)
    {
        auto instance = std::make_unique<Instance>();
        instance->plugin = loadBuiltBundle();
        ASSERT_NE (instance->plugin, nullptr);

        // Every fourth instance sits on a mono track.
        if (i % 4 == 3)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (instance->plugin->setBusesLayout (mono));
        }

        instances.push_back (std::move (instance));
    }

    std::vector<std::thread> threads;

    for (int i = 0; i < numInstances; ++i)
    {
        // The lambda refers to the Instance that the unique_ptr holds, so its address stays the
        // same however the vector is laid out.
        threads.emplace_back (
            [&instance = *instances[(size_t) i], i]
            {
                auto& plugin = *instance.plugin;
                // Blocks stay within the size announced at preparation: the framework's VST3
                // wrapper renders into a scratch buffer of that size (juce::ClientBufferMapperData)
                // and a larger block overruns it whatever the plug-in does. The engine-level
                // session covers blocks beyond the prepared size.
                hostile::Session session { plugin,
                                           {},
                                           hostile::sessionSeconds (20.0),
                                           false,
                                           [&plugin] (double rate, int block)
                                           { onMessageThread ([&] { plugin.prepareToPlay (rate, block); }); },
                                           [&plugin] { onMessageThread ([&] { plugin.releaseResources(); }); } };

                for (const auto& parameter : Params::all)
                    session.parameters.push_back (kelo::host::findParameter (plugin, parameter.id));

                // Each instance's seed differs by its index, so no two sessions render the same
                // events.
                hostile::Random random (0x4b454c4fu + 100 + (std::uint64_t) i);
                instance.outcome = hostile::run (session, random, instance.control);
            });
    }

    hostile::Random random (99);

    // Each pass pumps messages for 2 ms, which lets the waiting prepare and release calls run, and
    // then meddles with one random instance. The loop ends once a pass finds every control
    // finished.
    for (bool running = true; running;)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        running = false;

        for (auto& instance : instances)
        {
            running = running || ! instance->control.finished;
            // An instance that reports quiet gets its acknowledgement here, and the meddling below
            // leaves it alone while it stays quiet.
            if (instance->control.quiet)
                instance->control.acknowledged = true;
        }

        auto& target = *instances[(size_t) random.between (0, numInstances - 1)];
        if (! target.control.quiet)
            meddle (random, *target.plugin, states);
    }

    // The loop has already seen every session finish, so these joins only collect the threads.
    for (auto& t : threads)
        t.join();

    for (const auto& instance : instances)
    {
        const auto& outcome = instance->outcome;
        auto& plugin = *instance->plugin;
        SCOPED_TRACE ("instance with " + std::to_string (plugin.getTotalNumOutputChannels()) + " channel(s)");

        EXPECT_TRUE (outcome.fault.isEmpty()) << outcome.fault;
        EXPECT_TRUE (outcome.noise.isEmpty()) << outcome.noise;
        EXPECT_GT (outcome.peak, 0.1) << "the session must have made sound";
        // 22050 samples is half a second at 44.1 kHz.
        EXPECT_GE (outcome.silentSamples, 22050);
        EXPECT_NEAR (outcome.tailSeconds, 8.0, 1.0e-3);

        // Nothing it went through keeps a sound from coming back exactly.
        plugin.setStateInformation (states.tweaked.getData(), (int) states.tweaked.getSize());
        // The tweaked blob is restored and saved again, and the bytes must match exactly, so no
        // program change, damaged blob or preparation from the session may leave anything behind
        // in the state.
        EXPECT_EQ (saved (plugin), states.tweaked);

        std::printf ("hostile host: %.1f s of audio in %lld blocks, %lld events, %lld preparations, peak %.3f\n",
                     outcome.seconds, (long long) outcome.blocks, (long long) outcome.events,
                     (long long) outcome.preparations, outcome.peak);
        // Each instance is released on the test's thread after its checks.
        plugin.releaseResources();
    }
}
