/*
 * Installs a handler for SIGINT, SIGTERM and SIGHUP that unlinks a list of paths and then
 * re-raises the signal with its default action. The constructor converts the paths to std::string
 * beforehand, publishes them through an atomic pointer and records each handler it replaces. The
 * destructor puts those back and clears the pointer; the assertion allows one instance at a time.
 */
#include "Interruption.h"

#include <atomic>
#include <unistd.h>

namespace kelo::render
{
    namespace
    {
        // Read by the handler, so only what is safe there: a lock-free pointer and unlink.
        std::atomic<const std::vector<std::string>*> pathsToRemove { nullptr };

        void removeAndEnd (int signal)
        {
            if (const auto* paths = pathsToRemove.load())
                for (const auto& path : *paths)
                    ::unlink (path.c_str());

            // With the default action restored, the re-raised signal ends the process normally
            // instead of re-entering this handler.
            std::signal (signal, SIG_DFL);
            std::raise (signal);
        }
    }

    RemovalOnInterruption::RemovalOnInterruption (const std::vector<juce::File>& files)
    {
        jassert (pathsToRemove.load() == nullptr);

        for (const auto& file : files)
            paths.push_back (file.getFullPathName().toStdString());

        // Published before any handler is installed, so a signal arriving mid-setup already finds
        // the paths.
        pathsToRemove.store (&paths);

        for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        {
            struct sigaction current
            {
            };

            // A disposition that cannot be read, or one set to ignore, is left untouched and not
            // recorded.
            if (sigaction (signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;

            struct sigaction handler
            {
            };
            handler.sa_handler = removeAndEnd;
            sigemptyset (&handler.sa_mask);

            // Only handlers actually replaced are recorded, so the destructor restores exactly
            // those.
            if (sigaction (signal, &handler, nullptr) == 0)
                replaced.emplace_back (signal, current);
        }
    }

    RemovalOnInterruption::~RemovalOnInterruption()
    {
        for (const auto& [signal, previous] : replaced)
            sigaction (signal, &previous, nullptr);

        pathsToRemove.store (nullptr);
    }
}
