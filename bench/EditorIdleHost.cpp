// The editor open with nothing moving, as a DAW shows it: the built bundle loaded
// through its VST3 interfaces, its view attached to a window of the host's and served
// by the host's run loop (tools/vst3), while an audio thread calls process with empty
// blocks at real-time pace, as a DAW keeps doing with its transport stopped (the meter
// reads what process writes, so an editor idle only because process stopped would hide
// its cost). Measures the process's CPU time, user and system over every thread, in an
// idle period after a settling period, and what woke whom: the run loop's returns from
// its wait and its calls by descriptor and timer, and each thread's time and context
// switches. Needs a display; `xvfb-run -a` gives it one.
//
// With --bare the host shows a plain window of the editor's size instead of the view;
// the plug-in is loaded and processing all the same. The difference is the editor's own
// share as a host sees it.
//   kelo_editor_idle_host [--seconds S] [--settle S] [--block SAMPLES (0: no process calls)]
//                         [--bare] [BUNDLE]
#include "EditorWindow.h"
#include "ProcessUsage.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace kelo::vst3;
using namespace Steinberg;
using bench::ProcessUsage;

namespace
{
    using Clock = std::chrono::steady_clock;

    // One thread's, from /proc: its name, time in clock ticks, and context switches.
    struct ThreadUsage
    {
        std::string name;
        long ticks = 0;
        long switches = 0;
    };

    std::map<long, ThreadUsage> threadUsages()
    {
        std::map<long, ThreadUsage> result;
        auto* dir = opendir ("/proc/self/task");
        if (dir == nullptr)
            return result;

        while (auto* entry = readdir (dir))
        {
            const auto tid = std::atol (entry->d_name);
            if (tid <= 0)
                continue;

            const auto base = std::string ("/proc/self/task/") + entry->d_name;
            ThreadUsage usage;
            std::getline (std::ifstream (base + "/comm"), usage.name);

            // utime and stime are the 14th and 15th fields, the name in brackets the 2nd.
            std::string stat;
            std::getline (std::ifstream (base + "/stat"), stat);
            const auto afterName = stat.rfind (')');
            if (afterName != std::string::npos)
            {
                std::istringstream fields (stat.substr (afterName + 2));
                std::string field;
                long user = 0, system = 0;
                for (int i = 3; i <= 15 && fields >> field; ++i)
                    if (i == 14)
                        user = std::atol (field.c_str());
                    else if (i == 15)
                        system = std::atol (field.c_str());
                usage.ticks = user + system;
            }

            std::ifstream status (base + "/status");
            for (std::string line; std::getline (status, line);)
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0
                    || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                    usage.switches += std::atol (line.substr (line.find (':') + 1).c_str());

            result[tid] = usage;
        }

        closedir (dir);
        return result;
    }

    // What a descriptor the plug-in registered is: a connection to the display has a
    // named peer, the framework's message queue is a socket pair without one.
    std::string describeDescriptor (int fd, int hostDisplay)
    {
        if (fd == hostDisplay)
            return "the host's display connection";

        sockaddr_un peer {};
        socklen_t length = sizeof (peer);
        if (getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &length) != 0 || peer.sun_family != AF_UNIX)
            return "descriptor " + std::to_string (fd);

        const auto named = length > offsetof (sockaddr_un, sun_path)
                           && (peer.sun_path[0] != '\0' || length > offsetof (sockaddr_un, sun_path) + 1);
        return named ? "the plug-in's display connection" : "the plug-in's message queue";
    }

    // The host's own window: whatever the display sends it is taken when it arrives, as
    // a DAW's toolkit does.
    struct HostDisplayEvents final : HostObject<Linux::IEventHandler>
    {
        explicit HostDisplayEvents (EditorWindow& w)
            : window (w)
        {
        }

        void PLUGIN_API onFDIsSet (Linux::FileDescriptor) override { window.drainEvents(); }

        EditorWindow& window;
    };

    struct Options
    {
        std::string bundle = KELO_VST3_BUNDLE;
        double seconds = 20.0;
        double settle = 3.0;
        int32 block = 512;
        bool bare = false;
    };

    bool parse (int argc, char** argv, Options& options)
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            const auto hasValue = i + 1 < argc;

            if (arg == "--bare")
                options.bare = true;
            else if (arg == "--seconds" && hasValue)
                options.seconds = std::atof (argv[++i]);
            else if (arg == "--settle" && hasValue)
                options.settle = std::atof (argv[++i]);
            else if (arg == "--block" && hasValue)
                options.block = std::atoi (argv[++i]);
            else if (arg.rfind ("--", 0) != 0)
                options.bundle = arg;
            else
                return false;
        }

        return options.seconds > 0.0 && options.settle >= 0.0 && options.block >= 0 && options.block <= 4096;
    }
}

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s [--seconds S] [--settle S] [--block SAMPLES] [--bare] [BUNDLE]\n", argv[0]);
        return 2;
    }

    constexpr double sampleRate = 48000.0;
    HostRunLoop runLoop;
    HostContext hostContext (runLoop);
    std::string error;

    auto plugin = Plugin::load (options.bundle, error, true, &hostContext);
    if (plugin == nullptr || ! plugin->prepare (sampleRate, std::max (options.block, int32 { 1 })))
    {
        std::fprintf (stderr, "%s\n", plugin == nullptr ? error.c_str() : "the plug-in refuses to play");
        return 1;
    }

    EditorWindow window (*plugin->controller, &runLoop);
    if (! (options.bare ? window.openBare (error) : window.open (error)))
    {
        std::fprintf (stderr, "%s (run under xvfb-run -a)\n", error.c_str());
        return 1;
    }

    HostDisplayEvents displayEvents (window);
    runLoop.registerEventHandler (&displayEvents, window.displayConnection());

    std::atomic<bool> playing { true };
    std::thread audio (
        [&]
        {
            pthread_setname_np (pthread_self(), "host audio");
            if (options.block == 0)
                return;

            const auto blockTime = std::chrono::duration_cast<Clock::duration> (
                std::chrono::duration<double> (options.block / sampleRate));
            auto due = Clock::now();

            while (playing.load (std::memory_order_relaxed))
            {
                plugin->process (options.block);
                due += blockTime;
                std::this_thread::sleep_until (due);
            }
        });

    runLoop.runUntil (Clock::now()
                      + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.settle)));

    runLoop.tally = {};
    const auto threadsBefore = threadUsages();
    const auto before = ProcessUsage::now();
    const auto start = Clock::now();

    runLoop.runUntil (start
                      + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.seconds)));

    const auto after = ProcessUsage::now();
    const auto wall = std::chrono::duration<double> (Clock::now() - start).count();
    const auto threadsAfter = threadUsages();
    const auto tally = runLoop.tally;

    playing = false;
    audio.join();
    runLoop.unregisterEventHandler (&displayEvents);
    window.close();
    runLoop.runUntil (Clock::now() + std::chrono::milliseconds (50));

    const auto user = after.user - before.user;
    const auto system = after.system - before.system;
    const auto switches = static_cast<double> (after.switches - before.switches)
                          + static_cast<double> (after.preempted - before.preempted);

    std::printf ("%s idle: %.2f %% of one core (user %.3f s, system %.3f s in %.2f s);"
                 " %.1f context switches/s; run loop %.1f wake-ups/s\n",
                 options.bare ? "bare window" : "editor", 100.0 * (user + system) / wall, user, system, wall,
                 switches / wall, static_cast<double> (tally.wakeUps) / wall);

    for (const auto& [fd, calls] : tally.descriptorCalls)
        std::printf ("  run loop: %s, %.1f calls/s\n", describeDescriptor (fd, window.displayConnection()).c_str(),
                     static_cast<double> (calls) / wall);
    for (const auto& [interval, calls] : tally.timerCalls)
        std::printf ("  run loop: timer of %lld ms, %.1f calls/s\n", static_cast<long long> (interval),
                     static_cast<double> (calls) / wall);

    const auto tick = static_cast<double> (sysconf (_SC_CLK_TCK));
    for (const auto& [tid, usage] : threadsAfter)
    {
        const auto found = threadsBefore.find (tid);
        if (found == threadsBefore.end())
            continue;

        // The framework leaves its threads unnamed, so they show the process's name.
        const auto name = tid == static_cast<long> (getpid()) ? std::string ("host UI") : usage.name;
        std::printf ("  thread %-7ld %-16s %5.2f %% of one core, %.1f context switches/s\n", tid,
                     ("'" + name + "'").c_str(),
                     100.0 * static_cast<double> (usage.ticks - found->second.ticks) / tick / wall,
                     static_cast<double> (usage.switches - found->second.switches) / wall);
    }

    plugin.reset();
    return 0;
}
