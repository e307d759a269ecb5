#pragma once

// The whole process's use of the processor so far: every thread's user and system time,
// and its context switches, voluntary and not.
#include <sys/resource.h>

namespace bench
{
    struct ProcessUsage
    {
        double user = 0.0, system = 0.0;
        long switches = 0, preempted = 0;

        static ProcessUsage now()
        {
            rusage usage {};
            getrusage (RUSAGE_SELF, &usage);
            return { seconds (usage.ru_utime), seconds (usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw };
        }

        double cpuSeconds() const { return user + system; }

    private:
        static double seconds (const timeval& t)
        {
            return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_usec) * 1.0e-6;
        }
    };
}
