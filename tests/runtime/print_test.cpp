// The diagnostic printers: exact prefixes, the flush, and whole messages under several threads.
#include "toolkit/runtime/print.h"
#include "toolkit/runtime/startup.h"

#include "tests/support/stdout_capture.h"

#include <gtest/gtest.h>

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
    const std::string longText(300, 'x');
    constexpr int kMessages = 2000;
    StdoutCapture out;
    auto tagged = [&] {
        for (int i = 0; i < kMessages; ++i)
            NAVRILtaggedPrint("A", "%d %s", i % 10, longText.c_str());
    };
    auto debug = [&] {
        for (int i = 0; i < kMessages; ++i)
            NAVRILdebugPrint("B", 9, "%s %d", longText.c_str(), i % 10);
    };
    std::thread first(tagged);
    std::thread second(debug);
    first.join();
    second.join();
    const std::string text = out.finish();

    std::set<std::string> allowed;
    for (int d = 0; d < 10; ++d) {
        allowed.insert("NAVRIL: A: " + std::to_string(d) + " " + longText);
        allowed.insert("    navril(9) B: " + longText + " " + std::to_string(d));
    }
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(1u, allowed.count(line)) << "a message was broken up: " << line.substr(0, 80);
        ++count;
    }
    EXPECT_EQ(2 * kMessages, count);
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
