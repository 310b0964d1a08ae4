// A thread that is about to wait in a platform call announces itself, and another thread holds
// back the datagram that the wait is for until the announced thread sleeps in the system's wait.
// A test of a wake-up then meets the wake-up path, not the path of a datagram already queued
// when the wait began (which a fixed delay before the datagram cannot rule out).
#pragma once

#ifdef _WIN32
#include "toolkit/platform/platform.h"
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif  // _WIN32

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace loopback {

class WaitAnnouncement {
public:
    // Called by the thread that is about to wait, right before its call.
    void announce() {
        const std::lock_guard<std::mutex> hold(lock_);
        waiter_ = currentThread();
        announced_ = true;
        changed_.notify_all();
    }

    // Called by the thread that sends: true once the announced thread sleeps in a system wait,
    // false when it was not announced or did not come to sleep within 30 seconds.
    bool untilAsleep() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        long waiter = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!changed_.wait_until(hold, limit, [this] { return announced_; })) return false;
            waiter = waiter_;
        }
        while (!asleepInAWait(waiter)) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
#ifdef _WIN32
    static long currentThread() { return static_cast<long>(::GetCurrentThreadId()); }

    // Winsock shows no thread's wait to another thread of the process: between the announcement
    // and the wait are only the few calls of the transfer, which this pause outlasts.
    static bool asleepInAWait(long) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }
#else
    static long currentThread() { return static_cast<long>(::syscall(SYS_gettid)); }

    // The system names the call in which a thread of the process sleeps (its number first), and
    // "running" for a thread that is not asleep, also one preempted inside a call.
    static bool asleepInAWait(long thread) {
        std::ifstream calls("/proc/self/task/" + std::to_string(thread) + "/syscall");
        std::string first;
        if (!(calls >> first) || first == "running") return false;
        const long call = std::strtol(first.c_str(), nullptr, 10);
        for (const long waiting : kWaitingCalls)
            if (call == waiting) return true;
        return false;
    }

    // The calls in which the stand-in's waits and transfers sleep.
    static constexpr long kWaitingCalls[] = {
        SYS_ppoll,  SYS_recvfrom, SYS_recvmsg, SYS_pselect6,
#ifdef SYS_poll
        SYS_poll,
#endif  // SYS_poll
#ifdef SYS_select
        SYS_select,
#endif  // SYS_select
    };
#endif  // _WIN32

    std::mutex lock_;
    std::condition_variable changed_;
    bool announced_ = false;
    long waiter_ = 0;
};

}  // namespace loopback
