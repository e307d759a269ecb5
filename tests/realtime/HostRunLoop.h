#pragma once

// The host's UI-thread event loop, handed to the plug-in as Linux::IRunLoop, as a DAW
// hands over its own: the plug-in registers its file descriptors (its message queue,
// its display connection) and timers, and the loop calls them back on the thread that
// runs it. Registrations are counted references; the plug-in ends its own before its
// module goes, so the loop keeps none past it.
#include "DirectHost.h"

#include <pluginterfaces/gui/iplugview.h>

#include <chrono>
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
}
