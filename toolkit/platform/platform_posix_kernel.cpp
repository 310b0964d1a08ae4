// The stand-in's kernel and run-time services: the critical section, the performance counter,
// the precise time of day, thread ids and thread start, the time of day, the file mode, the
// environment and the replacement of a file.
#include "toolkit/platform/platform_posix_internal.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

namespace {

std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

struct ThreadStart {
    ThreadEntry entry;
    void* argument;
    DWORD id;
};

void* threadMain(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    std::free(p);
    currentThreadId = start.id;
    start.entry(start.argument);
    return nullptr;
}

int fileMode = 0;

}  // namespace

// ---- Kernel services -------------------------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    ::pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(&cs->mutex, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { ::pthread_mutex_lock(&cs->mutex); }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { ::pthread_mutex_unlock(&cs->mutex); }

void DeleteCriticalSection(CRITICAL_SECTION* cs) { ::pthread_mutex_destroy(&cs->mutex); }

// The performance counter counts the nanoseconds of CLOCK_MONOTONIC: 1e9 ticks per second.
BOOL QueryPerformanceFrequency(std::int64_t* frequency) {
    if (testHooks.queryPerformanceFrequency) return testHooks.queryPerformanceFrequency(frequency);
    *frequency = 1000000000;
    return 1;
}

BOOL QueryPerformanceCounter(std::int64_t* counter) {
    if (testHooks.queryPerformanceCounter) return testHooks.queryPerformanceCounter(counter);
    ::timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    *counter = static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    return 1;
}

void preciseTimeOfDay(PreciseTime* now) {
    ::timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    now->seconds = static_cast<std::int64_t>(t.tv_sec);
    now->nanoseconds = static_cast<std::uint32_t>(t.tv_nsec);
}

std::uint32_t preciseTimeResolution() {
    ::timespec r;
    if (::clock_getres(CLOCK_REALTIME, &r) != 0) return 1;
    // A step of a second or more is no clock the callers could use; it is reported as a second.
    if (r.tv_sec != 0) return 1000000000;
    return r.tv_nsec >= 1 ? static_cast<std::uint32_t>(r.tv_nsec) : 1;
}

DWORD GetCurrentThreadId() {
    // Threads that we did not start get their id when they first ask.
    if (currentThreadId == 0) currentThreadId = nextThreadId.fetch_add(1);
    return currentThreadId;
}

// ---- C run-time services ---------------------------------------------------------------------

// The time of day is CLOCK_REALTIME's.
void _ftime64(timeb64* t) {
    if (testHooks.ftime64) {
        testHooks.ftime64(t);
        return;
    }
    ::timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    t->time = static_cast<std::int64_t>(now.tv_sec);
    t->millitm = static_cast<unsigned short>(now.tv_nsec / 1000000);
    t->timezone = 0;
    t->dstflag = 0;
}

int* defaultFileMode() { return &fileMode; }

// A thread is a detached POSIX thread; the handle is its id, and releasing it does nothing.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadEntry entry, void* argument,
                              unsigned initFlag, unsigned* threadId) {
    if (testHooks.beginThread)
        return testHooks.beginThread(security, stackSize, entry, argument, initFlag, threadId);
    if (entry == nullptr || security != nullptr || stackSize != 0 || initFlag != 0) {
        errno = EINVAL;
        return 0;
    }
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr) {
        errno = EAGAIN;
        return 0;
    }
    start->entry = entry;
    start->argument = argument;
    start->id = nextThreadId.fetch_add(1);
    const DWORD id = start->id;
    ::pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The id is written before the thread exists, so the thread can read it from its first step.
    if (threadId != nullptr) *threadId = id;
    ::pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, threadMain, start);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::free(start);
        errno = rc;
        return 0;
    }
    return static_cast<std::uintptr_t>(id);
}

void closeThreadHandle(std::uintptr_t /*handle*/) {}

void setEnvironment(const char* name, const char* value) {
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

std::uint32_t processorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n >= 1 ? static_cast<std::uint32_t>(n) : 1;
}

BOOL replaceFile(const char* source, const char* target) {
    return std::rename(source, target) == 0 ? 1 : 0;
}

}  // namespace platform
