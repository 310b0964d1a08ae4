// The heap services of the platform layer, the same on every system: the run-time's malloc and
// realloc, unless a test hook stands in for them.
#include "toolkit/platform/platform.h"

#include <cstdlib>

namespace platform {

void* allocate(std::size_t size) {
    if (testHooks.malloc) return testHooks.malloc(size);
    return std::malloc(size);
}

void* reallocate(void* block, std::size_t size) {
    if (testHooks.realloc) return testHooks.realloc(block, size);
    return std::realloc(block, size);
}

}  // namespace platform
