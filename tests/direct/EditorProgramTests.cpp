// A program picked in KELO's own editor, as the host sees it: the values that moved arrive
// as edits inside gestures, the framework's Program parameter follows, the host is told to
// re-read the values, and the state, the controller and the processor agree. And the
// editor's window itself, opened and closed by a host that gives it no run loop.
#include "EditorPick.h"
#include "LoadBundle.h"
#include "Renders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

using namespace kelo::vst3;
using Call = ComponentHandler::Call;

namespace
{
    constexpr int numPrograms = 5, acid = 3;
    constexpr ParamValue acidValue = acid / static_cast<double> (numPrograms - 1);
}

TEST (EditorProgram, APickReachesTheHostInGesturesAndTheProgramParameterFollows)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->handler.takeCalls();

    std::string error;
    ASSERT_TRUE (pickInEditor (*plugin, acid, numPrograms, error)) << error;
    EXPECT_TRUE (plugin->handler.waitForRestart (Steinberg::Vst::kParamValuesChanged, std::chrono::seconds (5)))
        << "the host is not told to re-read the values";
    EXPECT_EQ (plugin->controller->getParamNormalized (plugin->programParameter()), acidValue)
        << "the host's Program parameter does not follow";

    // Each edit inside a gesture of its own parameter, and no gesture without an edit.
    std::map<ParamID, int> editsInGesture;
    int edits = 0;

    for (const auto& call : plugin->handler.takeCalls())
    {
        const auto open = editsInGesture.count (call.id) != 0;

        if (call.kind == Call::beginEdit)
        {
            EXPECT_FALSE (open) << "a gesture begun twice, parameter " << call.id;
            editsInGesture[call.id] = 0;
        }
        else if (call.kind == Call::performEdit)
        {
            EXPECT_TRUE (open) << "an edit outside a gesture, parameter " << call.id;
            editsInGesture[call.id] += 1;
            ++edits;
        }
        else if (call.kind == Call::endEdit)
        {
            EXPECT_TRUE (open) << "a gesture ended that was not begun, parameter " << call.id;
            EXPECT_GT (editsInGesture[call.id], 0) << "an empty gesture, parameter " << call.id;
            editsInGesture.erase (call.id);
        }
    }

    EXPECT_GT (edits, 0) << "the host heard of no value";
    EXPECT_TRUE (editsInGesture.empty()) << "a gesture left open";

    // The processor holds Acid as a pick from the host's list loads it.
    const auto state = plugin->getState();
    auto picked = loadPlugin();
    ASSERT_NE (picked, nullptr);
    picked->controller->setParamNormalized (picked->programParameter(), acidValue);
    EXPECT_TRUE (state == picked->getState()) << "the processor does not hold Acid";

    // The controller shows what that state restores in Steinberg's order.
    auto restored = loadPlugin();
    ASSERT_NE (restored, nullptr);
    ASSERT_EQ (restored->setState (state), Steinberg::kResultOk);
    ASSERT_EQ (restored->setComponentState (state), Steinberg::kResultOk);

    for (const auto* title : parameterTitles)
        EXPECT_EQ (plugin->controller->getParamNormalized (plugin->idOf (title)),
                   restored->controller->getParamNormalized (restored->idOf (title)))
            << title;

    EXPECT_EQ (restored->controller->getParamNormalized (restored->programParameter()), acidValue);
}

// A host that gives the editor no run loop calls the view from its UI thread while the
// plug-in's own message thread serves the window. A display without a window manager
// answers the new window's first property requests with errors; while the window was
// made with both threads on the display, such an error deadlocked them inside Xlib,
// within a few openings. A deadlocked thread cannot be joined, so a watchdog ends the
// test with its verdict.
TEST (EditorWindow, OpensAndClosesAgainAndAgainWithoutAHostRunLoop)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    std::atomic<bool> done { false };
    std::thread watchdog (
        [&]
        {
            if (! waitUntil ([&] { return done.load(); }, std::chrono::seconds (60)))
            {
                std::fprintf (stderr, "the editor's window deadlocks while it opens or closes\n");
                std::_Exit (1);
            }
        });

    std::string error;

    for (int i = 0; i < 50 && error.empty(); ++i)
    {
        EditorWindow editor (*plugin->controller, nullptr);

        if (editor.open (error))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (i % 7));
            editor.close();
        }
    }

    done = true;
    watchdog.join();
    EXPECT_TRUE (error.empty()) << error;
}
