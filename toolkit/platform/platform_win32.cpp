// The Windows services of platform.h: thin wrappers of the real ones, most of them so that the
// test hooks can stand in for them.
#include "toolkit/platform/platform.h"

#include <process.h>
#include <stdlib.h>

namespace platform {

int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (testHooks.wsaStartup) return testHooks.wsaStartup(versionRequested, data);
    return ::WSAStartup(versionRequested, data);
}

int WSACleanup() {
    if (testHooks.wsaCleanup) return testHooks.wsaCleanup();
    return ::WSACleanup();
}

hostent* gethostbyname(const char* name) {
    if (testHooks.gethostbyname) return testHooks.gethostbyname(name);
    return ::gethostbyname(name);
}

void fdZero(fd_set* set) { FD_ZERO(set); }

void fdSet(SOCKET s, fd_set* set) { FD_SET(s, set); }

void fdClr(SOCKET s, fd_set* set) { FD_CLR(s, set); }

bool fdIsSet(SOCKET s, const fd_set* set) { return FD_ISSET(s, const_cast<fd_set*>(set)) != 0; }

BOOL QueryPerformanceFrequency(std::int64_t* frequency) {
    if (testHooks.queryPerformanceFrequency) return testHooks.queryPerformanceFrequency(frequency);
    LARGE_INTEGER value;
    const BOOL ok = ::QueryPerformanceFrequency(&value);
    *frequency = ok ? value.QuadPart : 0;
    return ok;
}

BOOL QueryPerformanceCounter(std::int64_t* counter) {
    if (testHooks.queryPerformanceCounter) return testHooks.queryPerformanceCounter(counter);
    LARGE_INTEGER value;
    const BOOL ok = ::QueryPerformanceCounter(&value);
    *counter = ok ? value.QuadPart : 0;
    return ok;
}

void _ftime64(timeb64* t) {
    if (testHooks.ftime64) {
        testHooks.ftime64(t);
        return;
    }
    ::_ftime64(t);
}

int* defaultFileMode() { return ::__p__fmode(); }

std::uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadEntry entry, void* argument,
                              unsigned initFlag, unsigned* threadId) {
    if (testHooks.beginThread)
        return testHooks.beginThread(security, stackSize, entry, argument, initFlag, threadId);
    return ::_beginthreadex(security, stackSize, entry, argument, initFlag, threadId);
}

void closeThreadHandle(std::uintptr_t handle) {
    // The run-time hands the thread's handle over as an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void setEnvironment(const char* name, const char* value) {
    // An empty value removes the variable on Windows; a value is set as given.
    ::_putenv_s(name, value ? value : "");
}

std::uint32_t processorCount() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors >= 1 ? info.dwNumberOfProcessors : 1;
}

BOOL replaceFile(const char* source, const char* target) {
    return ::MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace platform
