// Tests of the thread wrapper: started objects run on threads of their own and are deleted there;
// a refused start comes through the platform's thread-start hook. Every wait for a thread is
// bounded.
#include "toolkit/thread/thread.h"

#include "toolkit/platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

namespace {

using Thread = NAVRILts_thread_c;

constexpr std::chrono::seconds kWaitLimit{30};
const char kRefusedMessage[] = "NAVRILts_thread_c::create(void) : cannot create thread\n";

// A one-shot signal between a started thread and the test.
class Signal {
public:
    // Notifies under the lock: the waiter, once woken, may destroy the signal at once.
    void notify() {
        const std::lock_guard<std::mutex> hold(lock);
        set = true;
        changed.notify_all();
    }
    // True when the signal came within the limit.
    bool wait() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kWaitLimit, [this] { return set; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
};

// The object whose deletion the program's operator delete reports.
std::atomic<const void*> watched{nullptr};
Signal* watchedGone = nullptr;

}  // namespace

// Out of line, so that the compiler never pairs the malloc and free here with new and delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p != nullptr && p == watched.load()) watchedGone->notify();
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

// What a probe saw, written on its thread and read by the test after the probe's destructor has
// signalled.
struct Report {
    int passes = 0;
    std::uint32_t idInRun = 0;       // platform::GetCurrentThreadId() inside run
    std::uint32_t threadIdSeen = 0;  // *threadIdAddress() inside run
    bool runningSeen = false;        // running, as run saw it
    int passesAtDestruction = -1;
    std::uint32_t destroyedOnThread = 0;
    Signal entered;          // run has begun
    Signal release;          // run may return
    bool holdInRun = false;  // run waits for release
    Signal destroyed;
};

// A thread object whose run loops a given number of times, and which reports what it saw.
class Probe : public Thread {
public:
    Probe(Report* into, int passes) : report(into), loops(passes) {}
    ~Probe() override {
        report->passesAtDestruction = report->passes;
        report->destroyedOnThread = platform::GetCurrentThreadId();
        report->destroyed.notify();
    }
    void run() override {
        report->idInRun = platform::GetCurrentThreadId();
        report->threadIdSeen = *threadIdAddress();
        report->runningSeen = running;
        report->entered.notify();
        if (report->holdInRun) report->release.wait();
        for (int i = 0; i < loops; ++i) ++report->passes;
    }
    bool isRunning() const { return running; }
    bool isStartRequested() const { return startRequested; }

private:
    Report* report;
    int loops;
};

// ---- The platform's thread start, seen through its hook --------------------------------------

int startCalls = 0;

// Counts the calls and starts the thread with the real service.
std::uintptr_t countingStart(void* security, unsigned stackSize, platform::ThreadEntry entry,
                             void* argument, unsigned initFlag, unsigned* threadId) {
    ++startCalls;
    platform::testHooks.beginThread = nullptr;
    const std::uintptr_t handle =
        platform::_beginthreadex(security, stackSize, entry, argument, initFlag, threadId);
    platform::testHooks.beginThread = countingStart;
    return handle;
}

// Refuses every thread, as the run-time does when it has no resources left.
std::uintptr_t refusingStart(void*, unsigned, platform::ThreadEntry, void*, unsigned, unsigned*) {
    ++startCalls;
    errno = EAGAIN;
    return 0;
}

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        startCalls = 0;
        platform::testHooks.beginThread = countingStart;
    }
    void TearDown() override { platform::testHooks.beginThread = nullptr; }
};

// ---- Tests -----------------------------------------------------------------------------------

// The base class's empty run: the thread deletes the object at once, and nothing is printed.
TEST_F(ThreadTest, BaseObjectIsStartedAndGoneWithoutAMessage) {
    Signal gone;
    watchedGone = &gone;
    Thread* object = new Thread;
    watched = object;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    object->create();
    const bool deleted = gone.wait();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    watched = nullptr;
    EXPECT_TRUE(deleted);
    EXPECT_EQ(1, startCalls);
    EXPECT_EQ("", err);
    EXPECT_EQ("", out);
}

// run goes through its loop once, on the new thread, with create's writes in place; the object
// is deleted after the last pass, on that same thread.
TEST_F(ThreadTest, DerivedRunLoopsAndTheObjectIsDeletedOnItsThread) {
    constexpr int kLoops = 1000;
    Report report;
    (new Probe(&report, kLoops))->create();
    ASSERT_TRUE(report.destroyed.wait());
    EXPECT_EQ(kLoops, report.passes);
    EXPECT_EQ(kLoops, report.passesAtDestruction);
    EXPECT_TRUE(report.runningSeen);
    EXPECT_NE(platform::GetCurrentThreadId(), report.idInRun);
    EXPECT_EQ(report.idInRun, report.destroyedOnThread);
}

// Inside run, threadIdAddress() holds the id of the thread that runs it; two objects, two ids.
TEST_F(ThreadTest, ThreadIdAddressGivesTheRunningThreadsId) {
    Report first;
    Report second;
    (new Probe(&first, 1))->create();
    (new Probe(&second, 1))->create();
    ASSERT_TRUE(first.destroyed.wait());
    ASSERT_TRUE(second.destroyed.wait());
    EXPECT_EQ(first.idInRun, first.threadIdSeen);
    EXPECT_EQ(second.idInRun, second.threadIdSeen);
    EXPECT_NE(first.idInRun, second.idInRun);
    EXPECT_NE(0u, first.threadIdSeen);
}

// While run has not returned, a second create starts nothing and prints nothing.
TEST_F(ThreadTest, CreateTwiceStartsOneThread) {
    Report report;
    report.holdInRun = true;
    Probe* probe = new Probe(&report, 1);
    testing::internal::CaptureStderr();
    probe->create();
    ASSERT_TRUE(report.entered.wait());
    probe->create();  // run is held: the object is alive
    const std::string err = testing::internal::GetCapturedStderr();
    report.release.notify();
    ASSERT_TRUE(report.destroyed.wait());
    EXPECT_EQ(1, startCalls);
    EXPECT_EQ("", err);
    EXPECT_EQ(1, report.passes);
}

// A refused start: one exact line on standard error (none on standard output), both flags false,
// the object still the caller's, and the platform's errno from startThread. A later create starts
// the thread.
TEST_F(ThreadTest, RefusedStartReportsOnceAndALaterCreateTriesAgain) {
    Report report;
    Probe* probe = new Probe(&report, 3);
    platform::testHooks.beginThread = refusingStart;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    probe->create();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(kRefusedMessage, err);
    EXPECT_EQ("", out);
    EXPECT_FALSE(probe->isRunning());
    EXPECT_FALSE(probe->isStartRequested());
    EXPECT_EQ(EAGAIN, probe->startThread(Thread::threadEntry, probe));
    EXPECT_EQ(2, startCalls);

    platform::testHooks.beginThread = countingStart;
    testing::internal::CaptureStderr();
    probe->create();
    ASSERT_TRUE(report.destroyed.wait());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(3, startCalls);
    EXPECT_EQ(3, report.passes);
}

// The entry every thread starts at: run through the virtual slot, delete through the virtual
// destructor, exit code 0. Called here on the test's own thread.
TEST(ThreadEntry, RunsDeletesAndReturnsZero) {
    Report report;
    EXPECT_EQ(0u, Thread::threadEntry(new Probe(&report, 2)));
    EXPECT_EQ(2, report.passesAtDestruction);
    EXPECT_EQ(platform::GetCurrentThreadId(), report.destroyedOnThread);
}

}  // namespace
