/*
 * Runs the framework's Linux event loop by hand and counts how often it wakes. letXErrorsPass
 * installs an Xlib error handler that ignores every error. serveMessageQueue polls the descriptors
 * the framework has registered and runs the callback of each one that is ready, until the deadline
 * passes or done returns true. The poll set is rebuilt on every pass, so a descriptor that a
 * callback registers or removes is seen on the next wait.
 */
#include "ScreenSupport.h"

#include <juce_events/juce_events.h>

#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <vector>

namespace screentest
{
    namespace
    {
        int ignoreXError (Display*, XErrorEvent*)
        {
            // Returning 0 lets Xlib carry on past the error.
            return 0;
        }
    }

    void letXErrorsPass()
    {
        XSetErrorHandler (ignoreXError);
    }

    int serveMessageQueue (std::chrono::milliseconds duration, const std::function<bool()>& done)
    {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + duration;
        int wakeUps = 0;

        for (auto now = Clock::now(); now < end && ! (done && done()); now = Clock::now())
        {
            std::vector<pollfd> polled;
            for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                polled.push_back ({ fd, POLLIN, 0 });

            // The timeout is rounded up, so a fraction of a millisecond left still waits. A
            // timeout or a failed poll counts nothing and loops back to the deadline check.
            const auto timeout = std::chrono::ceil<std::chrono::milliseconds> (end - now).count();
            if (poll (polled.data(), polled.size(), static_cast<int> (std::max<long long> (timeout, 1))) <= 0)
                continue;

            // One wake-up per wait that returns, however many descriptors are ready.
            ++wakeUps;
            for (const auto& p : polled)
                if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (p.fd);
        }

        return wakeUps;
    }
}
