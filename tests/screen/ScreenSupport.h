#pragma once

#include <chrono>
#include <functional>

namespace screentest
{
    // A bare virtual display has no window manager, so some of the window-manager atoms
    // the framework sets on its windows do not exist. A plug-in build installs no X
    // error handler, and Xlib's default one would end the process. Like the handler the
    // framework installs in applications, the one this installs lets such errors pass.
    void letXErrorsPass();

    // Serves the framework's message queue and display connection as a host's run loop
    // serves a plug-in's, through the calls the framework's VST3 wrapper makes: waits on
    // the framework's descriptors and calls back each that is ready, for the time given
    // or until done returns true. Returns how many times the wait ended with one ready,
    // each a wake-up of the message thread.
    int serveMessageQueue (std::chrono::milliseconds duration, const std::function<bool()>& done = {});
}
