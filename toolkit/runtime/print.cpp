// The diagnostic printers. Each holds printLock from before its prefix until after its flush, so
// that messages of several threads never interleave within a message.
#include "toolkit/runtime/print.h"

#include <cstdarg>
#include <cstdio>

platform::CRITICAL_SECTION printLock;

void NAVRILdebugPrint(const char* tag, std::int32_t level, const char* format, ...) {
    platform::EnterCriticalSection(&printLock);
    if (tag != nullptr)
        std::printf("    navril(%d) %s: ", static_cast<int>(level), tag);
    else
        std::printf("    navril(%d) ", static_cast<int>(level));
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
    platform::LeaveCriticalSection(&printLock);
}

void NAVRILtaggedPrint(const char* tag, const char* format, ...) {
    platform::EnterCriticalSection(&printLock);
    if (tag != nullptr)
        std::printf("NAVRIL: %s: ", tag);
    else
        std::printf("NAVRIL: ");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
    platform::LeaveCriticalSection(&printLock);
}

void NAVRILrawPrint(const char* format, ...) {
    platform::EnterCriticalSection(&printLock);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    platform::LeaveCriticalSection(&printLock);
}
