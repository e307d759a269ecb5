#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

namespace
{
    // Per thread, in the executable's own thread-local storage, which the loader sets up
    // with each thread: reading it allocates nothing.
    thread_local bool counting = false;
    thread_local allocations::Calls counted;

    void noteAllocation() noexcept
    {
        if (counting)
            ++counted.allocations;
    }

    void noteFree (const volatile void* p) noexcept
    {
        if (counting && p != nullptr)
            ++counted.frees;
    }
}

namespace allocations
{
    void startCounting() noexcept
    {
        counted = {};
        counting = true;
    }

    Calls stopCounting() noexcept
    {
        counting = false;
        return counted;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KELO_ALLOCATOR_IS_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define KELO_ALLOCATOR_IS_SANITIZED 1
 #endif
#endif

#if KELO_ALLOCATOR_IS_SANITIZED

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));

namespace
{
    const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (
        [] (const volatile void*, std::size_t) { noteAllocation(); }, noteFree);
}

#else

// glibc's own entry points, which these forward to.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();

        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }

    void free (void* p) noexcept
    {
        noteFree (p);
        __libc_free (p);
    }
}

#endif
