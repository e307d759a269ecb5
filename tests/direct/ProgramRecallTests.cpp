// A host's program change, followed the way Ardour follows it: the host keeps one value
// per parameter, replays every edit and every output parameter change the plug-in sends
// back as a parameter change for the processor, and re-reads the controller when told
// its values changed. When Ardour reopens a session it selects the stored program on
// the controller first and hands over the stored state after it.
#include "LoadBundle.h"
#include "Renders.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

using namespace kelo::vst3;
using Steinberg::Vst::kParamValuesChanged;

namespace
{
    struct ShadowingHost
    {
        explicit ShadowingHost (Plugin& p)
            : plugin (p)
        {
            for (const auto* title : parameterTitles)
                ids.push_back (plugin.idOf (title));

            for (auto id : ids)
                shadow[id] = plugin.controller->getParamNormalized (id);
        }

        // The host moves a control: the processor hears of it in the next block.
        void set (ParamID id, ParamValue value)
        {
            shadow[id] = value;
            pending.add (id, 0, value);
            plugin.controller->setParamNormalized (id, value);
        }

        void selectProgram (int index, int count)
        {
            plugin.controller->setParamNormalized (plugin.programParameter(), index / double (count - 1));
        }

        // The controller's values read again, and each that moved sent to the processor.
        void refresh()
        {
            for (auto id : ids)
            {
                const auto value = plugin.controller->getParamNormalized (id);

                if (value != shadow[id])
                {
                    shadow[id] = value;
                    pending.add (id, 0, value);
                }
            }
        }

        // One block, with whatever the plug-in told the host since the last one.
        void block()
        {
            for (const auto& edit : plugin.handler.takeEdits())
            {
                echoed.insert (edit.id);
                shadow[edit.id] = edit.value;
                pending.add (edit.id, 0, edit.value);
            }

            if ((plugin.handler.takeRestartFlags() & kParamValuesChanged) != 0)
                refresh();

            ParamChanges outputs;
            plugin.process (512, &pending, nullptr, &outputs);
            pending.clear();

            for (const auto& [id, value] : outputs.lastValues())
            {
                echoed.insert (id);
                shadow[id] = value;
                plugin.controller->setParamNormalized (id, value);
            }
        }

        // Blocks for a while, as a host runs its cycles between its own calls.
        void run (int blocks)
        {
            for (int i = 0; i < blocks; ++i)
            {
                block();
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        }

        std::string text (ParamID id)
        {
            Steinberg::Vst::String128 buffer {};
            plugin.controller->getParamStringByValue (id, shadow[id], buffer);
            std::string result;
            for (auto c : buffer)
            {
                if (c == 0)
                    break;
                result += static_cast<char> (c);
            }
            return result;
        }

        Plugin& plugin;
        std::vector<ParamID> ids;
        std::map<ParamID, ParamValue> shadow;
        std::set<ParamID> echoed;
        ParamChanges pending;
    };
}

TEST (HostProgramChange, ReopeningAfterAProgramAndTweaksKeepsEveryTweak)
{
    // Saved: "Sine Sub" picked from the host's list, then every parameter moved.
    auto saved = loadPlugin();
    ASSERT_NE (saved, nullptr);
    ShadowingHost before (*saved);
    before.selectProgram (4, 5);
    before.run (3);

    for (size_t i = 0; i < before.ids.size(); ++i)
        before.set (before.ids[i], i == 0 ? 2.0 / 3.0 : 0.11 + 0.05 * static_cast<double> (i));

    before.run (3);
    const auto blob = saved->getState();

    // What the state alone restores.
    auto plain = loadPlugin();
    ASSERT_NE (plain, nullptr);
    ASSERT_EQ (plain->setState (blob), Steinberg::kResultOk);
    ASSERT_EQ (plain->setComponentState (blob), Steinberg::kResultOk);
    ShadowingHost expected (*plain);

    // Reopened: the stored program selected first, then the state.
    auto reopened = loadPlugin();
    ASSERT_NE (reopened, nullptr);
    ShadowingHost after (*reopened);
    after.selectProgram (4, 5);
    ASSERT_EQ (reopened->setState (blob), Steinberg::kResultOk);
    ASSERT_EQ (reopened->setComponentState (blob), Steinberg::kResultOk);
    after.refresh();
    after.run (10);

    for (size_t i = 0; i < after.ids.size(); ++i)
        EXPECT_EQ (after.text (after.ids[i]), expected.text (expected.ids[i])) << parameterTitles[i];

    EXPECT_TRUE (reopened->getState() == blob) << "the state saved after reopening differs from the one opened";
    EXPECT_EQ (reopened->controller->getParamNormalized (reopened->programParameter()), 1.0)
        << "the stored program stays selected";
}

TEST (HostProgramChange, LoadsTheProgramAndRefreshesTheHostWithoutEchoingEdits)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ShadowingHost host (*plugin);
    const auto volume = host.text (plugin->idOf ("Volume"));

    host.selectProgram (3, 5);
    EXPECT_TRUE (plugin->handler.waitForRestart (kParamValuesChanged, std::chrono::seconds (5)))
        << "the host is told to re-read the values";
    host.refresh();
    host.run (3);

    EXPECT_TRUE (host.echoed.empty()) << host.echoed.size() << " values came back as edits";

    // "Acid", as the host now shows it; what the program does not set stays.
    const std::pair<const char*, const char*> shown[] = {
        { "Shape", "Pulse" },     { "PW", "40 %" },        { "Cutoff", "700 Hz" }, { "Resonance", "80 %" },
        { "Env Amount", "70 %" }, { "Key Track", "40 %" }, { "Attack", "2 ms" },   { "Decay", "200 ms" },
        { "Sustain", "20 %" },    { "Release", "100 ms" }, { "Drive", "40 %" },    { "Sub", "30 %" },
        { "Glide", "0 %" },
    };

    for (const auto& [title, text] : shown)
        EXPECT_EQ (host.text (plugin->idOf (title)), text) << title;

    EXPECT_EQ (host.text (plugin->idOf ("Volume")), volume);

    // The processor has the program too: its state restores it elsewhere.
    auto copy = loadPlugin();
    ASSERT_NE (copy, nullptr);
    const auto blob = plugin->getState();
    ASSERT_EQ (copy->setState (blob), Steinberg::kResultOk);
    ASSERT_EQ (copy->setComponentState (blob), Steinberg::kResultOk);
    ShadowingHost restored (*copy);

    for (const auto& [title, text] : shown)
        EXPECT_EQ (restored.text (copy->idOf (title)), text) << title;
}
