#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <string>
#include <vector>

namespace kelo::render
{
    // While it exists, an interrupt, a request to terminate or a closed terminal
    // (SIGINT, SIGTERM, SIGHUP) first removes the given files and then ends the
    // process as the signal would have: a render stopped half way leaves no partial
    // output behind. A signal the process ignores stays ignored (nohup, a background
    // job). One at a time.
    class RemovalOnInterruption
    {
    public:
        explicit RemovalOnInterruption (const std::vector<juce::File>& files);
        ~RemovalOnInterruption();

    private:
        std::vector<std::string> paths;
        std::vector<std::pair<int, struct sigaction>> replaced;

        JUCE_DECLARE_NON_COPYABLE (RemovalOnInterruption)
    };
}
