// The toolkit's thread wrapper: a derived class's run() on a detached thread of its own, which
// deletes the object when run returns.
#pragma once

#include "toolkit/platform/platform.h"

#include <cstdint>

// A thread object is made with new: from the moment create has started its thread, the object
// belongs to that thread, which deletes it through the virtual destructor when run returns.
// Other threads use it only while they know that run has not returned. Nothing joins, stops or
// waits for the thread. Not copyable.
class NAVRILts_thread_c {
public:
    // Not started: running and startRequested false.
    NAVRILts_thread_c();
    // Does nothing beyond destroying the object; in particular it neither stops nor waits for a
    // thread.
    virtual ~NAVRILts_thread_c();

    NAVRILts_thread_c(const NAVRILts_thread_c&) = delete;
    NAVRILts_thread_c& operator=(const NAVRILts_thread_c&) = delete;

    // The thread's body. The base's does nothing.
    virtual void run();

    // Starts the object's thread, unless it has been started already (then nothing happens). By
    // the time run begins, every write of create and of the platform's start (threadId, running)
    // is complete, and create touches the object no more. When the platform refuses the thread,
    // "NAVRILts_thread_c::create(void) : cannot create thread\n" goes to standard error, both
    // flags are false again and the object stays the caller's: a later create tries again. No
    // result.
    void create();

    // Starts a thread at entry(argument) at once, with default security and stack size, the
    // platform writing its id to threadId; the thread's handle is released at once. 0 when
    // started, else the errno value that the platform's start left. create calls it with
    // threadEntry and this; a caller of its own must see to the object's hand-over itself.
    std::int32_t startThread(platform::ThreadEntry entry, void* argument);

    // The address of threadId, the id that the platform gave the started thread.
    std::uint32_t* threadIdAddress() { return &threadId; }

    // Where every thread of this class starts: it waits until create is done with the object,
    // calls run through the virtual slot, deletes the object and returns 0, the exit code.
    static unsigned PLATFORM_STDCALL threadEntry(void* object);

protected:
    // Meaningful only after a successful create.
    std::uint32_t threadId;
    // True once create has started the thread; create does nothing while it is set.
    bool running;
    // Set by create before it asks for the thread, false again if the start was refused.
    bool startRequested;
};
