// Start-up and clean-up, each case in a child process of its own: start-up runs once per process
// and registers work for process exit, which only a whole process shows.
#include "toolkit/runtime/startup.h"

#include "toolkit/platform/platform.h"
#include "toolkit/runtime/clock.h"

#include "tests/support/stdout_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---- What a child reports --------------------------------------------------------------------
//
// A child captures its standard output, runs start-up and exits; at exit it writes to standard
// error (which the parent reads) the output followed by a line of facts that only exit can show.
// Handlers registered with atexit run last-registered first, so the report, registered before
// start-up, runs after the toolkit's clean-up.

StdoutCapture* childOutput = nullptr;
int fileModeBefore = 0;
int cleanupCalls = 0;

int countingCleanup() {
    ++cleanupCalls;
    return 0;
}

void reportAtExit() {
    const std::string out = childOutput->finish();
    std::fprintf(stderr, "%s[fmode %s, cleanups %d]", out.c_str(),
                 *platform::defaultFileMode() == fileModeBefore ? "unchanged" : "changed",
                 cleanupCalls);
    std::fflush(stderr);
}

void beginChild() {
    childOutput = new StdoutCapture;
    fileModeBefore = *platform::defaultFileMode();
    platform::testHooks.wsaCleanup = countingCleanup;
    std::atexit(reportAtExit);
}

int refusingStartup(platform::WORD, platform::WSADATA*) { return WSASYSNOTREADY; }

platform::WORD requestedVersion = 0;
int recordingStartup(platform::WORD version, platform::WSADATA* data) {
    requestedVersion = version;
    std::memset(data, 0, sizeof *data);
    return 0;
}

platform::BOOL noCounter(std::int64_t* frequency) {
    *frequency = 0;
    return 0;
}

// The banner's build date is "Mmm dd yyyy" (a blank before a one-digit day) and its build time
// "hh:mm:ss".
bool isBuildStamp(const std::string& s) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (s.size() != 20 || s[3] != ' ' || s[6] != ' ' || s[11] != ' ' || s[14] != ':' ||
        s[17] != ':')
        return false;
    bool month = false;
    for (const char* m : months) month = month || s.compare(0, 3, m) == 0;
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(s[i])) != 0; };
    const bool day =
        (s[4] == ' ' || (s[4] >= '1' && s[4] <= '3')) && digit(5) && s.substr(4, 2) != " 0";
    for (size_t i : {7u, 8u, 9u, 10u, 12u, 13u, 15u, 16u, 18u, 19u})
        if (!digit(i)) return false;
    return month && day && s.substr(12, 2) < "24" && s.substr(15, 2) < "60" &&
           s.substr(18, 2) < "60";
}

const std::string kBannerStart =
    "NAVRIL 1.0 (JUNE 06 2006) [MICROSOFT WINDOWS THREAD VERSION] - [COMPILED ";
const std::string kBannerEnd = "]\n\n";

// The banner with any build stamp, then `rest`.
testing::Matcher<const std::string&> bannerThen(const std::string& rest) {
    return testing::Truly([rest](const std::string& s) {
        const size_t stampAt = kBannerStart.size();
        return s.size() == stampAt + 20 + kBannerEnd.size() + rest.size() &&
               s.compare(0, stampAt, kBannerStart) == 0 && isBuildStamp(s.substr(stampAt, 20)) &&
               s.compare(stampAt + 20, kBannerEnd.size(), kBannerEnd) == 0 &&
               s.compare(stampAt + 20 + kBannerEnd.size(), std::string::npos, rest) == 0;
    });
}

class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        // Each child starts the program afresh: no state of this process reaches it.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(StartupTest, PrintsBannerOnceAndRegistersCleanupOnce) {
    EXPECT_EXIT(
        {
            beginChild();
            platform::testHooks.wsaStartup = recordingStartup;
            NAVRILstartup();
            NAVRILstartup();  // a second call does nothing
            if (requestedVersion != 0x0101 || winsockStarted != 1) std::abort();
            if (*platform::defaultFileMode() != platform::fileModeBinary) std::abort();
            *platform::defaultFileMode() = fileModeBefore;
            std::exit(0);
        },
        testing::ExitedWithCode(0), bannerThen("[fmode unchanged, cleanups 1]"));
}

TEST_F(StartupTest, RefusedSocketLibraryEndsProcessBeforeBanner) {
    EXPECT_EXIT(
        {
            beginChild();
            platform::testHooks.wsaStartup = refusingStartup;
            NAVRILstartup();
            std::exit(0);  // not reached
        },
        testing::ExitedWithCode(1),
        testing::Eq("Cannot load the valid winsock 2 dll. Program will be terminated.\n"
                    "[fmode unchanged, cleanups 0]"));
}

TEST_F(StartupTest, WithoutCounterSaysSoBeforeBanner) {
    EXPECT_EXIT(
        {
            beginChild();
            platform::testHooks.queryPerformanceFrequency = noCounter;
            NAVRILstartup();
            if (useFtime != 1) std::abort();
            *platform::defaultFileMode() = fileModeBefore;
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::Truly([](const std::string& s) {
            const std::string notice =
                "High performance counter is not available. ftime function will be used "
                "instead to calculate performance.\n";
            return s.compare(0, notice.size(), notice) == 0 &&
                   testing::Matches(bannerThen("[fmode unchanged, cleanups 1]"))(
                       s.substr(notice.size()));
        }));
}

TEST(DebugLevel, ReadsNavrilDebugAsAtoiDoes) {
    struct Case {
        const char* value;  // null: not set
        std::int32_t level;
    } cases[] = {
        {nullptr, 0},
        {"7", 7},
        {"-2", -2},
        {"12abc", 12},
        {"abc", 0},
        {"  42", 42},
        {"+5", 5},
        {"0x10", 0},
        {"2147483647", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        NAVRILsetDebugLevel(-12345);
        platform::setEnvironment("NAVRIL_DEBUG", c.value);
        NAVRILreadDebugLevel();
        EXPECT_EQ(c.level, debugLevel);
    }
    platform::setEnvironment("NAVRIL_DEBUG", nullptr);
}

}  // namespace
