// A host that plays the bundle as a DAW does, for the sanitizers to watch: an audio
// thread paced at real time calls the plug-in's process from a function the compiler
// knows as non-blocking, while the UI thread runs the plug-in's event loop, shows and
// hides its editor and saves and restores its state, and a third thread saves the state
// as hosts do when they autosave. Built with RealtimeSanitizer, anything inside the
// audio call that allocates, locks or makes a system call is reported; built with
// ThreadSanitizer, any data race between the three threads.
//
//   kelo_realtime_host BUNDLE [--editor] [--no-run-loop] [--block SAMPLES]
//
// With --no-run-loop the editor's window gets no run loop from the host, as in hosts that
// offer none, and the plug-in serves it from a message thread of its own while the host
// calls the view from its UI thread.
//
// Exits with 1 when the plug-in fails to load or play, when a sample is not finite, or
// when a scene that must sound is silent or the final idle scene is not exactly silent.
#include "EditorWindow.h"
#include "Session.h"

#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__has_cpp_attribute)
 #if __has_cpp_attribute(clang::nonblocking)
  #define KELO_NONBLOCKING [[clang::nonblocking]]
 #endif
#endif
#ifndef KELO_NONBLOCKING
 #define KELO_NONBLOCKING
#endif

using namespace kelo::vst3;
using namespace Steinberg;

namespace
{
    using Clock = std::chrono::steady_clock;

    // Output parameter changes with all their room reserved: the plug-in fills them in
    // during the audio call, where the host may not allocate either.
    class ReservedParamChanges final : public HostObject<Vst::IParameterChanges>
    {
    public:
        int32 PLUGIN_API getParameterCount() override { return used; }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            return index >= 0 && index < used ? &queues[static_cast<size_t> (index)] : nullptr;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
        {
            for (index = 0; index < used; ++index)
                if (queues[static_cast<size_t> (index)].id == id)
                    return &queues[static_cast<size_t> (index)];

            if (used == static_cast<int32> (queues.size()))
                return nullptr;

            auto& queue = queues[static_cast<size_t> (used)];
            queue.id = id;
            queue.count = 0;
            index = used++;
            return &queue;
        }

        void clear() { used = 0; }

    private:
        struct Queue final : HostObject<Vst::IParamValueQueue>
        {
            Vst::ParamID PLUGIN_API getParameterId() override { return id; }
            int32 PLUGIN_API getPointCount() override { return count; }

            tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
            {
                if (index < 0 || index >= count)
                    return kResultFalse;

                offset = points[static_cast<size_t> (index)].first;
                value = points[static_cast<size_t> (index)].second;
                return kResultTrue;
            }

            tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
            {
                if (count == static_cast<int32> (points.size()))
                    return kResultFalse;

                points[static_cast<size_t> (count)] = { offset, value };
                index = count++;
                return kResultTrue;
            }

            Vst::ParamID id = 0;
            int32 count = 0;
            std::array<std::pair<int32, Vst::ParamValue>, 16> points {};
        };

        std::array<Queue, 64> queues;
        int32 used = 0;
    };

    // The one call made in real time. Everything the host does itself happens outside it.
#if defined(__clang__)
 #pragma clang diagnostic push
 #pragma clang diagnostic ignored "-Wunknown-warning-option"
    // The plug-in's code lies beyond what the compiler can check; the sanitizer checks
    // it as it runs.
 #pragma clang diagnostic ignored "-Wfunction-effects"
#endif
    __attribute__ ((noinline)) tresult processInRealTime (Vst::IAudioProcessor& processor,
                                                          Vst::ProcessData& data) KELO_NONBLOCKING
    {
        return processor.process (data);
    }
#if defined(__clang__)
 #pragma clang diagnostic pop
#endif

    struct Options
    {
        std::string bundle;
        bool editor = false;
        bool runLoop = true;
        int32 blockSize = 64;
    };

    bool parse (int argc, char** argv, Options& options)
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];

            if (arg == "--editor")
                options.editor = true;
            else if (arg == "--no-run-loop")
                options.runLoop = false;
            else if (arg == "--block" && i + 1 < argc)
                options.blockSize = std::atoi (argv[++i]);
            else if (options.bundle.empty() && arg.rfind ("--", 0) != 0)
                options.bundle = arg;
            else
                return false;
        }

        return ! options.bundle.empty() && options.blockSize > 0 && options.blockSize <= 4096;
    }

    // What the audio thread heard, per scene.
    struct Heard
    {
        std::array<float, static_cast<size_t> (SceneId::end)> peak {};
        bool finite = true;
        bool processed = true;
    };

    constexpr float audibleLevel = 1.0e-4f;

    // What the two threads tell each other. The UI thread's part is timed by the clock on
    // loaded cores, where it can fall behind the audio by any amount; the audio thread
    // waits for it where the checks depend on it, instead of hoping it kept up.
    struct Handshake
    {
        // The audio thread's place in the session, in samples.
        std::atomic<int64_t> position { 0 };

        // Set by the audio thread while it holds the session at the end of the keys'
        // window, rendering on until a key played on the editor is heard.
        std::atomic<bool> waitingForKeys { false };

        // Set by the UI thread once it restores no more state and holds no key: from here
        // nothing it does changes the sound, so the release can lead to silence.
        std::atomic<bool> uiDone { false };

        // How long the audio thread waits for either before it goes on, and fails.
        static constexpr auto patience = std::chrono::seconds (20);
    };

    void playAudio (Plugin& plugin, Session& session, int32 blockSize, bool withEditor, Handshake& handshake,
                    Heard& heard)
    {
        std::vector<std::vector<float>> output (2, std::vector<float> (static_cast<size_t> (blockSize)));
        std::array<float*, 2> channels { output[0].data(), output[1].data() };

        Vst::AudioBusBuffers outputs {};
        outputs.numChannels = 2;
        outputs.channelBuffers32 = channels.data();

        EventList events;
        ParamChanges changes;
        ReservedParamChanges outputChanges;
        events.events.reserve (256);

        Vst::ProcessContext context {};
        context.sampleRate = Session::sampleRate;
        context.tempo = 120.0;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.state =
            Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputEvents = &events;
        data.inputParameterChanges = &changes;
        data.outputParameterChanges = &outputChanges;
        data.processContext = &context;

        const auto end = Session::startSample (SceneId::end);
        const auto blockTime = std::chrono::duration_cast<Clock::duration> (
            std::chrono::duration<double> (blockSize / Session::sampleRate));
        auto due = Clock::now();

        // One block at start, its samples counted for the scenes they fall in, or all for
        // scene when one is given.
        const auto play = [&] (int64_t start, int32 numSamples, const SceneId* scene)
        {
            outputChanges.clear();
            context.projectTimeSamples = start;
            data.numSamples = numSamples;

            if (processInRealTime (*plugin.processor, data) != kResultTrue)
                heard.processed = false;

            for (int32 i = 0; i < numSamples; ++i)
            {
                auto& peak = heard.peak[static_cast<size_t> (scene != nullptr ? *scene : Session::sceneAt (start + i))];

                for (const auto& channel : output)
                {
                    const auto sample = channel[static_cast<size_t> (i)];
                    heard.finite = heard.finite && std::isfinite (sample);
                    peak = std::max (peak, std::abs (sample));
                }
            }

            due += blockTime;
            std::this_thread::sleep_until (due);
        };

        const auto keysUntil = Session::startSample (SceneId::editorReopened);
        const auto release = Session::startSample (SceneId::release);
        auto keysAwaited = ! withEditor;
        auto uiAwaited = false;

        for (int64_t start = 0; start < end; start += blockSize)
        {
            const auto numSamples = static_cast<int32> (std::min<int64_t> (blockSize, end - start));

            // The keys' scene goes on, with nothing from the session, until a key played
            // on the editor sounds in it.
            if (! keysAwaited && start + numSamples >= keysUntil)
            {
                keysAwaited = true;
                const auto keys = SceneId::onScreenKeys;
                const auto giveUp = Clock::now() + Handshake::patience;
                handshake.waitingForKeys = true;
                events.events.clear();
                changes.clear();

                while (heard.peak[static_cast<size_t> (keys)] < audibleLevel && Clock::now() < giveUp)
                    play (start, numSamples, &keys);

                handshake.waitingForKeys = false;
            }

            // The release, which must lead to silence, only once the UI thread is done.
            if (! uiAwaited && start + numSamples > release)
            {
                uiAwaited = true;
                const auto giveUp = Clock::now() + Handshake::patience;

                while (! handshake.uiDone && Clock::now() < giveUp)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));

                if (! handshake.uiDone)
                    std::printf ("the UI thread was still restoring or holding a key when the release began\n");

                due = Clock::now();
            }

            session.fillBlock (start, numSamples, events, changes);
            play (start, numSamples, nullptr);
            handshake.position.store (start + numSamples, std::memory_order_release);
        }
    }

    bool report (const Heard& heard, bool withEditor)
    {
        auto ok = heard.finite && heard.processed;

        if (! heard.processed)
            std::printf ("a process call failed\n");
        if (! heard.finite)
            std::printf ("the output held a sample that is not finite\n");

        for (auto i = 0; i < static_cast<int> (SceneId::end); ++i)
        {
            const auto& scene = Session::scene (static_cast<SceneId> (i));
            const auto peak = heard.peak[static_cast<size_t> (i)];
            const auto mustSound = scene.output == Scene::Output::audible
                                   || (scene.output == Scene::Output::audibleWithEditor && withEditor);
            const auto wrong =
                (mustSound && peak < audibleLevel) || (scene.output == Scene::Output::silent && peak != 0.0f);

            std::printf ("%-32s peak %.6f%s\n", scene.name, static_cast<double> (peak),
                         wrong ? (scene.output == Scene::Output::silent ? "  NOT SILENT" : "  SILENT") : "");
            ok = ok && ! wrong;
        }

        return ok;
    }
}

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s BUNDLE [--editor] [--no-run-loop] [--block SAMPLES]\n", argv[0]);
        return 2;
    }

    // This thread is the host's UI thread: the plug-in is made here, registers with
    // the run loop here, and the run loop runs here.
    HostRunLoop runLoop;
    HostContext hostContext (runLoop);
    std::string error;

    auto plugin = Plugin::load (options.bundle, error, true, &hostContext);
    Session session;

    if (plugin == nullptr || ! session.prepare (*plugin, error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return 1;
    }

    if (! plugin->prepare (Session::sampleRate, options.blockSize))
    {
        std::fprintf (stderr, "the plug-in refuses 48 kHz stereo at %d samples\n", options.blockSize);
        return 1;
    }

    EditorWindow editor (*plugin->controller, options.runLoop ? &runLoop : nullptr);
    if (options.editor && ! editor.open (error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return 1;
    }

    const auto savedState = plugin->getState();
    Handshake handshake;
    std::atomic<bool> playing { true };
    Heard heard;

    std::thread audio (
        [&]
        {
            playAudio (*plugin, session, options.blockSize, options.editor, handshake, heard);
            playing = false;
        });

    std::thread autosave (
        [&]
        {
            while (playing)
            {
                plugin->getState();
                std::this_thread::sleep_for (std::chrono::milliseconds (70));
            }
        });

    const auto keysFrom = Session::startSample (SceneId::onScreenKeys);
    const auto keysUntil =
        Session::startSample (SceneId::editorReopened) - static_cast<int64_t> (0.2 * Session::sampleRate);
    const auto reopened = Session::startSample (SceneId::editorReopened);
    const auto reopenedUntil = Session::startSample (SceneId::bypass);
    const auto lastRestore = Session::startSample (SceneId::bypass);
    auto nextRestore = Clock::now();
    auto nextToggle = Clock::now();
    auto nextKey = Clock::now();
    auto keyDown = false;
    auto presses = 0;

    while (playing)
    {
        runLoop.runUntil (Clock::now() + std::chrono::milliseconds (5));
        editor.drainEvents();

        const auto now = Clock::now();
        const auto at = handshake.position.load (std::memory_order_acquire);
        const auto keysWanted = (at >= keysFrom && at < keysUntil) || handshake.waitingForKeys;

        // The project saved and the first state restored while the audio runs; none from
        // the bypass on, so that no restore can land after the release's settings and the
        // plug-in comes to rest.
        if (now >= nextRestore && at < lastRestore)
        {
            plugin->getState();
            plugin->setState (savedState);
            plugin->setComponentState (savedState);
            nextRestore = now + std::chrono::milliseconds (200);
        }

        if (options.editor)
        {
            // White keys of the editor's keyboard, which spans its width above the
            // bottom margin (KeloEditor::resized), pressed and let go in turn; every key
            // is up before the editor may close. The mouse moves on the key in between,
            // as a hand's does: a framework that has taken its events off the display's
            // connection early hears of them when the next arrives.
            const auto keyX = 60 + 100 * (presses % 6);
            using Mouse = EditorWindow::MouseEvent;

            if (now >= nextKey && (keyDown || keysWanted))
            {
                keyDown = ! keyDown;
                editor.mouse (keyDown ? Mouse::press : Mouse::release, keyX, 365);
                presses += keyDown ? 0 : 1;
                nextKey = now + std::chrono::milliseconds (keyDown ? 80 : 40);
            }
            else if ((at >= keysFrom && at < reopened) || handshake.waitingForKeys)
                editor.mouse (keyDown ? Mouse::dragTo : Mouse::moveTo, keyX, 365);

            const auto toggling = at >= reopened && at < reopenedUntil;

            // Never with a key down, nor before the run loop has passed the key's release to
            // the editor: a keyboard closed under a held key would leave its note on.
            if (toggling && now >= nextToggle && ! keyDown && now >= nextKey)
            {
                if (editor.isOpen())
                    editor.close();
                else if (! editor.open (error))
                    std::fprintf (stderr, "%s\n", error.c_str());

                nextToggle = now + std::chrono::milliseconds (120);
            }
            else if (! toggling && ! editor.isOpen() && ! editor.open (error))
                std::fprintf (stderr, "%s\n", error.c_str());
        }

        // Read after this pass's restore: none comes later.
        if (at >= lastRestore && ! keyDown)
            handshake.uiDone = true;
    }

    audio.join();
    autosave.join();

    // What the plug-in still has to say to its editor is said before it goes.
    runLoop.runUntil (Clock::now() + std::chrono::milliseconds (100));
    editor.close();
    runLoop.runUntil (Clock::now() + std::chrono::milliseconds (50));

    const auto ok = report (heard, options.editor);
    plugin.reset();
    return ok ? 0 : 1;
}
