// Seams of the platform layer for tests: the few services that a test cannot steer from outside
// (the socket library's start, the clocks, thread start, the heap, the forward name lookup).
// Every hook starts null, which means the real service; a test sets one, and sets it back to null
// when it is done. Hooks are plain process-wide pointers: set them while no other thread uses
// the service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct TestHooks {
    // Called in place of the real services when set.
    int (*wsaStartup)(WORD versionRequested, WSADATA* data);
    int (*wsaCleanup)();
    BOOL (*queryPerformanceFrequency)(std::int64_t* frequency);
    BOOL (*queryPerformanceCounter)(std::int64_t* counter);
    void (*ftime64)(timeb64* t);
    std::uintptr_t (*beginThread)(void* security, unsigned stackSize, ThreadEntry entry,
                                  void* argument, unsigned initFlag, unsigned* threadId);
    // In place of the run-time's malloc and realloc behind platform::allocate and reallocate.
    // What they hand out is released with the run-time's free, so it must come from malloc.
    void* (*malloc)(std::size_t size);
    void* (*realloc)(void* block, std::size_t size);
    // In place of the name service's forward lookup: a test that must not depend on what the
    // machine's resolver knows answers lookups itself.
    hostent* (*gethostbyname)(const char* name);
};

extern TestHooks testHooks;

}  // namespace platform
