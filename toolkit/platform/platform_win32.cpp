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

namespace {

// 100-nanosecond intervals from 1 January 1601 (a file time's origin) to 1 January 1970.
constexpr std::int64_t FILE_TIME_AT_1970 = 116444736000000000;

using PreciseFileTimeCall = void(WINAPI*)(LPFILETIME);

// GetSystemTimePreciseAsFileTime came with Windows 8, later than the systems the program runs
// on, so it is looked up once in kernel32 rather than linked.
PreciseFileTimeCall preciseFileTimeCall() {
    static const PreciseFileTimeCall call = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        if (kernel == nullptr) return PreciseFileTimeCall{nullptr};
        const FARPROC found = ::GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime");
        // The address is that of a function of this type; void(*)() carries it without a warning.
        return reinterpret_cast<PreciseFileTimeCall>(reinterpret_cast<void (*)()>(found));
    }();
    return call;
}

}  // namespace

void preciseTimeOfDay(PreciseTime* now) {
    FILETIME ft;
    const PreciseFileTimeCall precise = preciseFileTimeCall();
    if (precise != nullptr)
        precise(&ft);
    else
        ::GetSystemTimeAsFileTime(&ft);
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                  ft.dwLowDateTime) -
        FILE_TIME_AT_1970;
    // Floor division, so that a time before 1970 still has nanoseconds from 0 to 999,999,999.
    std::int64_t seconds = ticks / 10000000;
    std::int64_t rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    now->seconds = seconds;
    now->nanoseconds = static_cast<std::uint32_t>(rest * 100);
}

std::uint32_t preciseTimeResolution() {
    if (preciseFileTimeCall() != nullptr) return 100;
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL disabled = FALSE;
    // The plain file time moves once per timer interrupt, by the increment (in 100 ns units).
    if (::GetSystemTimeAdjustment(&adjustment, &increment, &disabled) && increment != 0)
        return static_cast<std::uint32_t>(increment) * 100;
    return 15625000;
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
