// The diagnostic printers. Each holds printLock from before its prefix until after its flush, so
// that messages of several threads never interleave within a message.
#include "toolkit/runtime/print.h"

#include <cstdarg>
#include <cstdio>

platform::CRITICAL_SECTION printLock;

namespace {

// The one body of the printers: under printLock, prefix, then "<tag>: " when there is a tag, the
// message, a line feed when asked for, and the flush.
__attribute__((format(printf, 4, 0))) void printMessage(const char* prefix, const char* tag,
                                                        bool lineFeed, const char* format,
                                                        va_list args) {
    platform::EnterCriticalSection(&printLock);
    std::fputs(prefix, stdout);
    if (tag != nullptr) std::printf("%s: ", tag);
    std::vprintf(format, args);
    if (lineFeed) std::fputc('\n', stdout);
    std::fflush(stdout);
    platform::LeaveCriticalSection(&printLock);
}

}  // namespace

void NAVRILdebugPrint(const char* tag, std::int32_t level, const char* format, ...) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "    navril(%d) ", static_cast<int>(level));
    va_list args;
    va_start(args, format);
    printMessage(prefix, tag, true, format, args);
    va_end(args);
}

void NAVRILtaggedPrint(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printMessage("NAVRIL: ", tag, true, format, args);
    va_end(args);
}

void NAVRILrawPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printMessage("", nullptr, false, format, args);
    va_end(args);
}
