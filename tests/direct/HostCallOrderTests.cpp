// What the controller shows after a restore or a program change, in each order in which
// hosts make their calls. A host reads the controller to show, automate and save the
// sound, so a value it shows that the processor does not play is written over the
// user's sound on the next save. What the processor plays is read from its own saved
// state, restored into a fresh instance in Steinberg's documented order.
#include "DirectHost.h"
#include "EditorPick.h"
#include "Renders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>

using namespace kelo::vst3;

namespace
{
    constexpr int numPrograms = 5;
    constexpr int roundBass = 0, softKey = 2, acid = 3, sineSub = 4;

    ParamValue programValue (int program)
    {
        return program / static_cast<double> (numPrograms - 1);
    }

    std::unique_ptr<Plugin> load (bool connect = true)
    {
        std::string error;
        auto plugin = Plugin::load (KELO_VST3_BUNDLE, error, connect);
        EXPECT_NE (plugin, nullptr) << error;

        if (plugin != nullptr)
        {
            EXPECT_TRUE (plugin->prepare (48000.0, 512));
        }

        return plugin;
    }

    // A program picked from the host's list, as hosts pick one: on the controller.
    void pick (Plugin& plugin, int program)
    {
        plugin.controller->setParamNormalized (plugin.programParameter(), programValue (program));
    }

    // The fourteen parameters and the program, as the controller shows them.
    std::vector<ParamValue> shown (Plugin& plugin)
    {
        std::vector<ParamValue> values;

        for (const auto* title : parameterTitles)
            values.push_back (plugin.controller->getParamNormalized (plugin.idOf (title)));

        values.push_back (plugin.controller->getParamNormalized (plugin.programParameter()));
        return values;
    }

    // What a controller shows once the host has handed it the state in Steinberg's order.
    std::vector<ParamValue> shownAfterDocumentedRestore (const std::vector<char>& state)
    {
        auto reference = load();
        EXPECT_EQ (reference->setState (state), Steinberg::kResultOk);
        EXPECT_EQ (reference->setComponentState (state), Steinberg::kResultOk);
        return shown (*reference);
    }

    // A program, then every parameter moved off its default as the processor hears it
    // from the host; its saved state.
    std::vector<char> tweakedState (int program, ParamValue shape, double offset)
    {
        auto source = load();
        pick (*source, program);

        ParamChanges changes;
        for (size_t i = 0; i < std::size (parameterTitles); ++i)
            changes.add (source->idOf (parameterTitles[i]), 0,
                         i == 0 ? shape : offset + 0.05 * static_cast<double> (i));

        source->process (64, &changes);
        return source->getState();
    }

    // A program as a fresh instance holds it once picked from the host's list. Round
    // Bass is reached through Sine Sub, which sets the same parameters, so that this
    // pick is not of the program a fresh instance already reports as current.
    std::vector<char> programState (int program)
    {
        auto source = load();

        if (program == roundBass)
            pick (*source, sineSub);

        pick (*source, program);
        return source->getState();
    }

    // The host forgets what it was told during its calls, then waits for what a restore
    // tells it from the plug-in's message loop once the call has returned, so that this
    // cannot arrive later and pass for what the next call tells it. (Were it told
    // before the calls' flags were taken, nothing is left to arrive.)
    void settle (Plugin& plugin)
    {
        plugin.handler.takeRestartFlags();
        plugin.handler.waitForRestart (Steinberg::Vst::kParamValuesChanged, std::chrono::seconds (5));
    }

    // The user's tweak of one control after a program, as the host sends it to both
    // halves: the last shape, a value the parameter holds exactly as the host sent it.
    void tweak (Plugin& plugin)
    {
        const auto shape = plugin.idOf ("Shape");
        plugin.controller->setParamNormalized (shape, 1.0);
        ParamChanges changes;
        changes.add (shape, 0, 1.0);
        plugin.process (64, &changes);
    }

    std::vector<char> programThenTweakState (int program)
    {
        auto source = load();
        pick (*source, program);
        tweak (*source);
        return source->getState();
    }

    std::vector<char> programsPickedState (int first, int second)
    {
        auto source = load();
        pick (*source, first);
        pick (*source, second);
        return source->getState();
    }

    // A program picked in the plug-in's own editor; the test fails when it cannot be.
    void pickInEditor (Plugin& plugin, int program)
    {
        std::string error;
        EXPECT_TRUE (kelo::vst3::pickInEditor (plugin, program, numPrograms, error)) << error;
    }

    // A blob the wrapper's trailer check turns down, whose whole the processor refuses as
    // its own state: foreign bytes ending in the trailer's identifier, with a size that
    // does not fit.
    std::vector<char> refusedState()
    {
        std::vector<char> blob (64, 'x');
        const std::uint64_t size = 1u << 20;
        const char* const identifier = "JUCEPrivateData";
        blob.insert (blob.end(), reinterpret_cast<const char*> (&size), reinterpret_cast<const char*> (&size) + 8);
        blob.insert (blob.end(), identifier, identifier + std::strlen (identifier));
        return blob;
    }

    struct Sounds
    {
        std::vector<char> tweakedSineSub = tweakedState (sineSub, 1.0 / 3.0, 0.11);
        std::vector<char> tweakedSoftKey = tweakedState (softKey, 1.0, 0.08);
        std::vector<char> roundBassPicked = programState (roundBass);
        std::vector<char> acidPicked = programState (acid);
        std::vector<char> acidTweaked = programThenTweakState (acid);
        std::vector<char> softKeyThenAcid = programsPickedState (softKey, acid);
    };

    // The instance after one host's calls, and the state its processor should now hold.
    struct Outcome
    {
        std::unique_ptr<Plugin> plugin;
        std::vector<char> expected;
    };

    struct Order
    {
        const char* calls;
        std::function<Outcome (const Sounds&)> run;
    };

    const Order orders[] = {
        { "documented: connect, setState, setComponentState",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load();
              plugin->setState (s.tweakedSineSub);
              plugin->setComponentState (s.tweakedSineSub);
              return { std::move (plugin), s.tweakedSineSub };
          } },
        { "state before connect: setState, setComponentState (refused), connect",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load (false);
              plugin->setState (s.tweakedSineSub);
              plugin->setComponentState (s.tweakedSineSub);
              plugin->connect();
              return { std::move (plugin), s.tweakedSineSub };
          } },
        { "component only: connect, setState, no setComponentState",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load();
              plugin->setState (s.tweakedSineSub);
              return { std::move (plugin), s.tweakedSineSub };
          } },
        { "late connect: setState, connect, setComponentState",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load (false);
              plugin->setState (s.tweakedSineSub);
              plugin->connect();
              plugin->setComponentState (s.tweakedSineSub);
              return { std::move (plugin), s.tweakedSineSub };
          } },
        { "connected through the host's relays, which deliver after setState and setComponentState",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load (false);
              plugin->connectThroughHost();
              plugin->setState (s.tweakedSineSub);
              plugin->setComponentState (s.tweakedSineSub);
              plugin->deliverMessages();
              return { std::move (plugin), s.tweakedSineSub };
          } },
        { "Round Bass picked through the controller on a fresh instance",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load();
              pick (*plugin, roundBass);
              return { std::move (plugin), s.roundBassPicked };
          } },
        { "Acid picked through the processor's queue only",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load();
              ParamChanges changes;
              changes.add (plugin->programParameter(), 0, programValue (acid));
              plugin->process (64, &changes);
              return { std::move (plugin), s.acidPicked };
          } },
        { "setState twice with different states, setComponentState only after the first",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load();
              plugin->setState (s.tweakedSineSub);
              plugin->setComponentState (s.tweakedSineSub);
              settle (*plugin);
              plugin->setState (s.tweakedSoftKey);
              return { std::move (plugin), s.tweakedSoftKey };
          } },
        { "Acid picked in the editor, a knob tweaked, the program the host shows selected again",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load();
              pickInEditor (*plugin, acid);
              const auto program = plugin->programParameter();
              waitUntil ([&] { return plugin->controller->getParamNormalized (program) == programValue (acid); },
                         std::chrono::seconds (5));
              tweak (*plugin);
              plugin->controller->setParamNormalized (program, plugin->controller->getParamNormalized (program));
              return { std::move (plugin), s.acidTweaked };
          } },
        { "Acid in the processor's queue every block while Soft Key is picked in the editor",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load();
              std::atomic<bool> playing { true };
              std::thread audio (
                  [&]
                  {
                      while (playing)
                      {
                          ParamChanges changes;
                          changes.add (plugin->programParameter(), 0, programValue (acid));
                          plugin->process (64, &changes);
                          std::this_thread::sleep_for (std::chrono::milliseconds (1));
                      }
                  });
              pickInEditor (*plugin, softKey);
              std::this_thread::sleep_for (std::chrono::milliseconds (100));
              playing = false;
              audio.join();
              return { std::move (plugin), s.softKeyThenAcid };
          } },
        { "a state the processor refuses, then Round Bass picked through the controller",
          [] (const Sounds& s) -> Outcome
          {
              auto plugin = load();
              plugin->setState (refusedState());
              pick (*plugin, roundBass);
              return { std::move (plugin), s.roundBassPicked };
          } },
    };
}

TEST (HostCallOrder, TheControllerShowsWhatTheProcessorPlays)
{
    const Sounds sounds;

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.calls);
        auto [plugin, expected] = order.run (sounds);
        ASSERT_NE (plugin, nullptr);

        // The host re-reads the controller when told its values changed, once the
        // plug-in's message loop has run.
        const auto told =
            plugin->handler.waitForRestart (Steinberg::Vst::kParamValuesChanged, std::chrono::seconds (5));

        const auto state = plugin->getState();
        EXPECT_TRUE (state == expected) << "the processor does not hold the sound the host asked for";

        const auto processor = shownAfterDocumentedRestore (state);
        const auto controller = shown (*plugin);
        int matching = 0;

        for (size_t i = 0; i < std::size (parameterTitles); ++i)
        {
            EXPECT_EQ (controller[i], processor[i]) << parameterTitles[i];
            matching += controller[i] == processor[i] ? 1 : 0;
        }

        EXPECT_EQ (controller.back(), processor.back()) << "Program";
        EXPECT_TRUE (told) << "the host is not told to re-read the values";

        std::cout << "[ order    ] " << order.calls << ": " << matching << "/14"
                  << (controller.back() == processor.back() ? ", program right" : ", program wrong")
                  << (state == expected ? "" : ", processor missed the sound") << (told ? "" : ", host not told")
                  << std::endl;
    }
}
