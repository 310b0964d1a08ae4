// The test hooks, and the services of the platform layer that are the same on every system: the
// run-time's malloc and realloc behind them.
#include "toolkit/platform/platform.h"

#include <cstdlib>

namespace platform {

TestHooks testHooks = {};

void* allocate(std::size_t size) {
    if (testHooks.malloc) return testHooks.malloc(size);
    return std::malloc(size);
}

void* reallocate(void* block, std::size_t size) {
    if (testHooks.realloc) return testHooks.realloc(block, size);
    return std::realloc(block, size);
}

}  // namespace platform
