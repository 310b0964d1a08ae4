// The thread wrapper: create hands the object to a new thread through a start lock, so that the
// thread begins run only when create has finished with the object.
#include "toolkit/thread/thread.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <type_traits>

namespace {

// Held by create from before it asks for a thread until its last write to the object; a new
// thread passes through it before run. Not a field: the thread may delete the object while
// create still holds the lock. Constant-initialised, so it is there before any static
// constructor could start a thread.
std::mutex startLock;

static_assert(std::is_same<std::uint32_t, unsigned>::value,
              "the platform writes the thread id as unsigned");

}  // namespace

NAVRILts_thread_c::NAVRILts_thread_c() : threadId(0), running(false), startRequested(false) {}

NAVRILts_thread_c::~NAVRILts_thread_c() = default;

void NAVRILts_thread_c::run() {}

void NAVRILts_thread_c::create() {
    if (running) return;
    std::int32_t refused;
    {
        const std::lock_guard<std::mutex> hold(startLock);
        startRequested = true;
        refused = startThread(threadEntry, this);
        if (refused == 0) running = true;
    }
    // Started: the object is its thread's now, and may be gone already.
    if (refused == 0) return;
    std::fprintf(stderr, "NAVRILts_thread_c::create(void) : cannot create thread\n");
    running = false;
    startRequested = false;
}

std::int32_t NAVRILts_thread_c::startThread(platform::ThreadEntry entry, void* argument) {
    const std::uintptr_t handle =
        platform::_beginthreadex(nullptr, 0, entry, argument, 0, &threadId);
    if (handle == 0) return errno;
    // Nothing waits on the thread; on Windows the handle would otherwise keep the thread's kernel
    // object alive after it ends.
    platform::closeThreadHandle(handle);
    return 0;
}

unsigned PLATFORM_STDCALL NAVRILts_thread_c::threadEntry(void* object) {
    // create holds the lock until it has written its last field of the object.
    { const std::lock_guard<std::mutex> handedOver(startLock); }
    NAVRILts_thread_c* self = static_cast<NAVRILts_thread_c*>(object);
    self->run();
    delete self;
    return 0;
}
