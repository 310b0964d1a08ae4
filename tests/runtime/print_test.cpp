// The diagnostic printers: exact prefixes, the flush, and whole messages under several threads.
#include "toolkit/runtime/print.h"
#include "toolkit/runtime/startup.h"

#include "tests/support/stdout_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

class PrintTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        StdoutCapture banner;
        NAVRILstartup();
    }
};

TEST_F(PrintTest, PrefixesAndLineFeeds) {
    struct Case {
        const char* name;
        std::function<void()> print;
        const char* expected;
    } cases[] = {
        {"debug, no tag", [] { NAVRILdebugPrint(nullptr, 3, "x=%d", 5); }, "    navril(3) x=5\n"},
        {"debug, tag", [] { NAVRILdebugPrint("udp", 1, "%s", "up"); }, "    navril(1) udp: up\n"},
        {"debug, negative level", [] { NAVRILdebugPrint("t", -2, "m"); }, "    navril(-2) t: m\n"},
        {"tagged, no tag", [] { NAVRILtaggedPrint(nullptr, "%u items", 7u); }, "NAVRIL: 7 items\n"},
        {"tagged, tag", [] { NAVRILtaggedPrint("net", "%s", "ready"); }, "NAVRIL: net: ready\n"},
        {"raw", [] { NAVRILrawPrint("a%sb", "-"); }, "a-b"},
        {"raw, empty", [] { NAVRILrawPrint("%s", ""); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        c.print();
        EXPECT_EQ(c.expected, out.finish());
    }
}

TEST_F(PrintTest, EachPrinterFlushes) {
    StdoutCapture out;
    NAVRILrawPrint("raw");
    EXPECT_EQ("raw", out.written());
    NAVRILtaggedPrint(nullptr, "tagged");
    EXPECT_EQ("rawNAVRIL: tagged\n", out.written());
    NAVRILdebugPrint(nullptr, 0, "debug");
    EXPECT_EQ("rawNAVRIL: tagged\n    navril(0) debug\n", out.written());
}

TEST_F(PrintTest, MessagesOfTwoThreadsNeverInterleave) {
    // A message can only be broken up by another thread's printing at the same time. On one busy
    // processor one thread could print everything before the other starts, so both start
    // together and each goes on until it has seen the other print between two of its own
    // messages kSwitches times, within a bounded time; the output must then change threads
    // kOutputSwitches times or more. A run without that overlap fails.
    const std::string longText(300, 'x');
    constexpr int kMessages = 2000;
    constexpr int kSwitches = 30;
    constexpr int kOutputSwitches = 10;
    constexpr int kMostMessages = 100000;  // each; bounds the output of a run that cannot overlap
    constexpr int kLimitSeconds = 30;
    std::atomic<int> started{0};
    std::atomic<int> printed[2] = {{0}, {0}};
    std::atomic<int> satisfied{0};
    int switchesSeen[2] = {0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    auto printer = [&](int self, const std::function<void(int)>& print) {
        ++started;
        while (started.load() < 2) std::this_thread::yield();
        int othersBefore = printed[1 - self].load();
        for (int i = 0; i < kMostMessages; ++i) {
            if (i >= kMessages && satisfied.load() == 2) break;
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) break;
            print(i);
            ++printed[self];
            const int others = printed[1 - self].load();
            if (others != othersBefore && ++switchesSeen[self] == kSwitches) ++satisfied;
            othersBefore = others;
        }
    };
    StdoutCapture out;
    std::thread first(printer, 0,
                      [&](int i) { NAVRILtaggedPrint("A", "%d %s", i % 10, longText.c_str()); });
    std::thread second(printer, 1,
                       [&](int i) { NAVRILdebugPrint("B", 9, "%s %d", longText.c_str(), i % 10); });
    first.join();
    second.join();
    const std::string text = out.finish();
    ASSERT_EQ(2, satisfied.load())
        << "overlap not reached: the printers saw each other print between their messages "
        << switchesSeen[0] << " and " << switchesSeen[1] << " times, not " << kSwitches
        << " each, in " << printed[0].load() << " and " << printed[1].load() << " messages";

    std::set<std::string> allowed;
    for (int d = 0; d < 10; ++d) {
        allowed.insert("NAVRIL: A: " + std::to_string(d) + " " + longText);
        allowed.insert("    navril(9) B: " + longText + " " + std::to_string(d));
    }
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    int outputSwitches = 0;
    char previous = '\0';
    while (std::getline(lines, line)) {
        ASSERT_EQ(1u, allowed.count(line)) << "a message was broken up: " << line.substr(0, 80);
        ++count;
        const char thread = line[0];  // 'N' for the tagged printer, ' ' for the debug printer
        if (previous != '\0' && thread != previous) ++outputSwitches;
        previous = thread;
    }
    EXPECT_EQ(printed[0].load() + printed[1].load(), count);
    EXPECT_GE(printed[0].load(), kMessages);
    EXPECT_GE(printed[1].load(), kMessages);
    EXPECT_GE(outputSwitches, kOutputSwitches) << "the output did not change threads often";
}

TEST_F(PrintTest, ClosedStandardOutputIsIgnored) {
    // Output that cannot be written is not reported and breaks nothing.
    std::fflush(stdout);
    const int saved = dup(fileno(stdout));
    close(fileno(stdout));
    NAVRILtaggedPrint("closed", "%s", "nobody reads this");
    NAVRILrawPrint("nor this");
    NAVRILdebugPrint(nullptr, 1, "nor this");
    std::clearerr(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    StdoutCapture out;
    NAVRILrawPrint("back");
    EXPECT_EQ("back", out.finish());
}

}  // namespace
