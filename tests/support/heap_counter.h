// Counts the program's heap allocations through operator new, so that a test can show that a
// piece of code allocates nothing. Include it in one source file of a test program only: it
// replaces the program's operator new and delete.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace heap {
inline std::atomic<long> allocations{0};
}  // namespace heap

// Out of line, so that the compiler never pairs the malloc and free here with new and delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    heap::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
