#pragma once

// Counts the calls one thread makes to the C allocator: malloc, calloc, realloc, the
// aligned allocations and free, which operator new and delete reach too. A test
// executable has it by compiling AllocationCounter.cpp, which takes over the
// allocator's entry points for the whole process; in a build with a sanitizer, which
// has taken them over itself, it counts through the sanitizer's allocator hooks.
namespace allocations
{
    struct Calls
    {
        int allocations = 0; // malloc, calloc, realloc and the aligned forms
        int frees = 0;       // free of anything but null

        int total() const noexcept { return allocations + frees; }
    };

    // Counts the calling thread's calls from now on, from zero.
    void startCounting() noexcept;

    // Stops counting on the calling thread and returns what it counted.
    Calls stopCounting() noexcept;

    // The calls that fn makes on the calling thread.
    template <typename Function>
    Calls countedIn (Function&& fn)
    {
        startCounting();
        fn();
        return stopCounting();
    }
}
