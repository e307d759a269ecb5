/*
 * Implements the host's Linux run loop and the host context that hands it to the plug-in. Each
 * registration of a descriptor or timer adds a reference to its handler, and unregistering drops
 * every entry for that handler and releases each one. runUntil alternates between firing due
 * timers and polling the watched descriptors, with the timeout set to the next due timer or the
 * deadline, and it counts each wake-up and each callback in tally. HostContext answers both
 * IHostApplication and IRunLoop, so anything the context reaches can find the loop.
 */
#include "HostRunLoop.h"

#include <algorithm>
#include <poll.h>

// The interfaces' identifiers that the SDK's own files leave to the host: defined here,
// once, for every host built on this library.
namespace Steinberg
{
    // Defines the storage for each interface's identifier, which the interfaces' headers only
    // declare.
    DEF_CLASS_IID (IPlugView)
    DEF_CLASS_IID (IPlugFrame)
    DEF_CLASS_IID (Linux::IRunLoop)
    DEF_CLASS_IID (Linux::IEventHandler)
    DEF_CLASS_IID (Linux::ITimerHandler)
}

namespace kelo::vst3
{
    using namespace Steinberg;

    tresult PLUGIN_API HostRunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
    {
        // The same handler may be registered for several descriptors. Each registration is its own
        // entry and holds its own reference.
        if (handler == nullptr || fd < 0)
            return kInvalidArgument;

        handler->addRef();
        watches.push_back ({ handler, fd });
        return kResultTrue;
    }

    namespace
    {
        // Drops every entry of a handler from a list, releasing the handler once for each;
        // the others keep their order.
        template <typename Entries, typename Handler>
        tresult removeHandler (Entries& entries, Handler* handler)
        {
            // stable_partition moves the handler's entries to the end and keeps the others in
            // order. For example, with A, B, A, C, removing A leaves B, C and releases A twice.
            const auto removed = std::stable_partition (entries.begin(), entries.end(),
                                                        [handler] (const auto& e) { return e.handler != handler; });
            // An unknown handler changes and releases nothing.
            if (removed == entries.end())
                return kInvalidArgument;

            for (auto it = removed; it != entries.end(); ++it)
                it->handler->release();

            entries.erase (removed, entries.end());
            return kResultTrue;
        }
    }

    tresult PLUGIN_API HostRunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
    {
        return removeHandler (watches, handler);
    }

    tresult PLUGIN_API HostRunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
    {
        // A zero interval is refused, because it would make the timer due on every pass.
        if (handler == nullptr || milliseconds == 0)
            return kInvalidArgument;

        handler->addRef();
        const auto interval = std::chrono::milliseconds (milliseconds);
        // The first call comes one interval after registration.
        timers.push_back ({ handler, interval, Clock::now() + interval });
        return kResultTrue;
    }

    tresult PLUGIN_API HostRunLoop::unregisterTimer (Linux::ITimerHandler* handler)
    {
        return removeHandler (timers, handler);
    }

    bool HostRunLoop::isWatched (const Watch& watch) const
    {
        return std::any_of (watches.begin(), watches.end(),
                            [&] (const Watch& w) { return w.handler == watch.handler && w.fd == watch.fd; });
    }

    void HostRunLoop::fireDueTimers()
    {
        // A callback may register or unregister timers: work from a copy, and call only
        // those still registered.
        const auto now = Clock::now();
        const auto snapshot = timers;

        for (const auto& timer : snapshot)
        {
            // Each snapshot entry is looked up by handler in the live list, so an entry removed by
            // an earlier callback in this pass is skipped.
            auto it = std::find_if (timers.begin(), timers.end(),
                                    [&] (const Timer& t) { return t.handler == timer.handler; });

            if (it == timers.end() || it->due > now)
                continue;

            // The next due time counts from now, not from the missed due time. For example, a 10
            // ms timer served 4 ms late is next due 10 ms after this call, so late calls never
            // pile up.
            it->due = now + it->interval;
            ++tally.timerCalls[std::chrono::duration_cast<std::chrono::milliseconds> (timer.interval).count()];
            timer.handler->onTimer();
        }
    }

    void HostRunLoop::runUntil (Clock::time_point deadline)
    {
        for (;;)
        {
            // Timers fire before the deadline is checked, so even a deadline already past serves
            // due timers once.
            fireDueTimers();

            auto wakeUp = deadline;
            for (const auto& timer : timers)
                wakeUp = std::min (wakeUp, timer.due);

            const auto now = Clock::now();
            if (now >= deadline)
                return;

            std::vector<pollfd> fds;
            for (const auto& watch : watches)
                fds.push_back ({ watch.fd, POLLIN, 0 });

            // Rounding up keeps poll from returning just before a timer is due, so 2.3 ms becomes
            // 3 ms. Negative waits are clamped to zero.
            const auto timeout =
                std::chrono::ceil<std::chrono::milliseconds> (std::max (wakeUp - now, Clock::duration {}));

            // With no descriptors watched, poll simply sleeps for the timeout.
            const auto ready = poll (fds.data(), fds.size(), static_cast<int> (timeout.count()));
            ++tally.wakeUps;

            // A timeout or a failed poll, an interrupted one included, goes back to firing timers
            // and checking the deadline.
            if (ready <= 0)
                continue;

            // A handler may change the registrations; the descriptors polled are called
            // only while still registered.
            const auto polled = watches;

            // fds and polled line up index by index: both come from watches, and no handler runs
            // between building one and copying the other.
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && isWatched (polled[i]))
                {
                    ++tally.descriptorCalls[polled[i].fd];
                    polled[i].handler->onFDIsSet (polled[i].fd);
                }
        }
    }

    tresult PLUGIN_API HostContext::queryInterface (const TUID queried, void** obj)
    {
        // The loop is given to anything that asks the context, which includes the factory and both
        // halves of the plug-in.
        if (FUnknownPrivate::iidEqual (queried, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (&runLoop);
            return kResultOk;
        }

        // One object answers both IHostApplication and FUnknown.
        if (FUnknownPrivate::iidEqual (queried, Vst::IHostApplication::iid)
            || FUnknownPrivate::iidEqual (queried, FUnknown::iid))
        {
            *obj = static_cast<Vst::IHostApplication*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API HostContext::getName (Vst::String128 name)
    {
        // The copy includes the terminating null. The text is ASCII, so each char widens to one
        // TChar, well within the 128 of String128.
        const char text[] = "KELO test host";
        for (size_t i = 0; i < sizeof (text); ++i)
            name[i] = static_cast<Vst::TChar> (text[i]);
        return kResultOk;
    }

    tresult PLUGIN_API HostContext::createInstance (TUID, TUID, void** obj)
    {
        *obj = nullptr;
        // The host creates no objects for the plug-in, so every request for an instance fails.
        return kResultFalse;
    }
}
