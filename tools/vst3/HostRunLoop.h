#pragma once

// The host's UI-thread event loop, handed to the plug-in as Linux::IRunLoop, as a DAW
// hands over its own: the plug-in registers its file descriptors (its message queue,
// its display connection) and timers, and the loop calls them back on the thread that
// runs it. Registrations are counted references; the plug-in ends its own before its
// module goes, so the loop keeps none past it. The loop counts what woke it, for the
// benchmark that asks what an idle editor costs.
#include "DirectHost.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace kelo::vst3
{
    class HostRunLoop final : public HostObject<Steinberg::Linux::IRunLoop>
    {
    public:
        using Clock = std::chrono::steady_clock;

        tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler,
                                                 Steinberg::Linux::FileDescriptor fd) override;
        tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
        tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler,
                                          Steinberg::Linux::TimerInterval milliseconds) override;
        tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

        // Waits for the registered descriptors and timers until the deadline, calling
        // back whatever is due.
        void runUntil (Clock::time_point deadline);

        // What the loop did since it was made or last cleared: each return from its wait,
        // and each call of a handler, by descriptor and by timer interval in milliseconds.
        struct Tally
        {
            uint64_t wakeUps = 0;
            std::map<int, uint64_t> descriptorCalls;
            std::map<int64_t, uint64_t> timerCalls;
        };

        Tally tally;

    private:
        struct Watch
        {
            Steinberg::Linux::IEventHandler* handler;
            int fd;
        };

        struct Timer
        {
            Steinberg::Linux::ITimerHandler* handler;
            Clock::duration interval;
            Clock::time_point due;
        };

        bool isWatched (const Watch& watch) const;
        void fireDueTimers();

        std::vector<Watch> watches;
        std::vector<Timer> timers;
    };

    // The host's identity and its run loop, handed to the factory and to both halves of
    // the plug-in, as a DAW hands over its own.
    class HostContext final : public Steinberg::Vst::IHostApplication
    {
    public:
        explicit HostContext (HostRunLoop& loop)
            : runLoop (loop)
        {
        }

        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override;
        tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
        tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** obj) override;

    private:
        HostRunLoop& runLoop;
    };
}
