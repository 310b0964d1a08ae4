// One page of memory that the process may read but not write: a buffer that a receive must not
// fill, for the transfers' report of a buffer the system refuses.
#pragma once

#include "toolkit/platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif  // _WIN32

#include <cstddef>

namespace loopback {

class ReadOnlyPage {
public:
    static constexpr std::size_t kSize = 4096;

    // data() is null when the page could not be had.
    ReadOnlyPage() {
#ifdef _WIN32
        page_ = static_cast<char*>(
            ::VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY));
#else
        void* p = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        page_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif  // _WIN32
    }
    ~ReadOnlyPage() {
        if (page_ == nullptr) return;
#ifdef _WIN32
        ::VirtualFree(page_, 0, MEM_RELEASE);
#else
        ::munmap(page_, kSize);
#endif  // _WIN32
    }
    ReadOnlyPage(const ReadOnlyPage&) = delete;
    ReadOnlyPage& operator=(const ReadOnlyPage&) = delete;

    char* data() const { return page_; }

private:
    char* page_ = nullptr;
};

}  // namespace loopback
