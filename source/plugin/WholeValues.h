#pragma once

#include <atomic>
#include <thread>

// The parameters as one whole for a program or a state: one thread writes them at a time,
// and a reader (the audio thread taking the values it renders with, a host saving the
// state) uses only what it read while no write was under way. A sequence count, odd
// while a write is under way: neither side ever waits on the audio thread's account.
class WholeValues
{
public:
    // Never waits: false while a write is under way, this thread's own included.
    bool tryBeginWrite() noexcept
    {
        auto count = sequence.load (std::memory_order_relaxed);

        if ((count & 1u) != 0 || ! sequence.compare_exchange_strong (count, count + 1, std::memory_order_acquire))
            return false;

        // The values written from here on are not seen before the odd count.
        std::atomic_thread_fence (std::memory_order_release);
        writer.store (std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }

    // Off the audio thread only: waits for another thread's write to end. False when this
    // thread is already writing, which it then goes on doing.
    bool beginWrite() noexcept
    {
        if (isWritingHere())
            return false;

        while (! tryBeginWrite())
            std::this_thread::yield();

        return true;
    }

    void endWrite() noexcept
    {
        writer.store ({}, std::memory_order_relaxed);
        sequence.fetch_add (1, std::memory_order_release);
    }

    bool isWritingHere() const noexcept
    {
        return writer.load (std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // A read is whole when it began on an even count and the count has not moved since.
    unsigned beginRead() const noexcept { return sequence.load (std::memory_order_acquire); }
    static bool isWriting (unsigned count) noexcept { return (count & 1u) != 0; }

    bool readWasWhole (unsigned count) const noexcept
    {
        std::atomic_thread_fence (std::memory_order_acquire);
        return ! isWriting (count) && sequence.load (std::memory_order_relaxed) == count;
    }

private:
    std::atomic<unsigned> sequence { 0 };
    std::atomic<std::thread::id> writer {};
};
