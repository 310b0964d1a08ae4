// The toolkit clock in counter and time-of-day modes, on a test counter and a test time of day.
#include "toolkit/runtime/clock.h"

#include "tests/support/stdout_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A counter and a time of day that the test moves by hand.
std::int64_t testFrequency = 0;
std::int64_t testCounter = 0;
std::int64_t testTime = 0;
unsigned short testMillis = 0;

platform::BOOL testQueryFrequency(std::int64_t* frequency) {
    *frequency = testFrequency;
    return testFrequency != 0;
}
platform::BOOL testQueryCounter(std::int64_t* counter) {
    *counter = testCounter;
    return 1;
}
void testFtime(platform::timeb64* t) {
    t->time = testTime;
    t->millitm = testMillis;
    t->timezone = 0;
    t->dstflag = 0;
}

double combined(const platform::timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 0.000001;
}

class ClockTest : public testing::Test {
protected:
    void SetUp() override {
        platform::testHooks.queryPerformanceFrequency = testQueryFrequency;
        platform::testHooks.queryPerformanceCounter = testQueryCounter;
        platform::testHooks.ftime64 = testFtime;
    }
    void TearDown() override {
        platform::testHooks.queryPerformanceFrequency = nullptr;
        platform::testHooks.queryPerformanceCounter = nullptr;
        platform::testHooks.ftime64 = nullptr;
        StdoutCapture quiet;
        NAVRILstartClock();  // back on the real clock
    }

    static platform::timeval read() {
        platform::timeval t{};
        EXPECT_EQ(0, NAVRILtimeOfDay(&t, nullptr));
        return t;
    }
};

TEST_F(ClockTest, CounterReadingKeepsStartMillisecondsInMicroseconds) {
    testFrequency = 10000000;
    testCounter = 123456789;
    testTime = 1700000000;
    testMillis = 700;
    NAVRILstartClock();
    EXPECT_EQ(0, useFtime);
    EXPECT_EQ(1700000000, baseSeconds);
    EXPECT_EQ(700000, baseMicroseconds);

    testCounter += 6000000;  // 0.6 s later
    const platform::timeval t = read();
    EXPECT_EQ(baseSeconds, t.tv_sec);  // no carry into the seconds
    EXPECT_NEAR(1300000, t.tv_usec, 1);
    EXPECT_NEAR(1700000000.7 + 0.6, combined(t), 2e-6);
}

TEST_F(ClockTest, CounterReadingsNeverDecrease) {
    // Frequencies of common counters, stepped so that readings cross many second boundaries
    // and the start's milliseconds push tv_usec past 999,999.
    struct Case {
        std::int64_t frequency;
        std::int64_t step;
    } cases[] = {{1000000000, 1234567}, {10000000, 3331}, {3579545, 997}, {1000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        testFrequency = c.frequency;
        testCounter = 987654321;
        testTime = 1800000000;
        testMillis = 999;
        NAVRILstartClock();
        double previous = combined(read());
        for (int i = 0; i < 20000; ++i) {
            testCounter += c.step;
            const platform::timeval t = read();
            ASSERT_GE(t.tv_usec, 0);
            ASSERT_LE(t.tv_usec, 1998999);
            const double now = combined(t);
            ASSERT_GE(now, previous) << "reading " << i;
            previous = now;
        }
    }
}

TEST_F(ClockTest, SecondsWrapAtThirtyTwoBits) {
    // The seconds are the low 32 bits of the time of day; past 2^31 - 1 they wrap, never
    // overflow (the sanitizer build would stop here).
    testFrequency = 1000;
    testCounter = 0;
    testTime = (std::int64_t{1} << 32) + 0x7fffffff;
    testMillis = 0;
    NAVRILstartClock();
    EXPECT_EQ(0x7fffffff, baseSeconds);
    testCounter = 2000;
    EXPECT_EQ(INT32_MIN + 1, read().tv_sec);
}

TEST_F(ClockTest, WithoutCounterTimeOfDayIsUsed) {
    testFrequency = 0;
    testTime = (std::int64_t{1} << 32) + 5;
    testMillis = 123;
    StdoutCapture out;
    NAVRILstartClock();
    EXPECT_EQ(
        "High performance counter is not available. ftime function will be used instead "
        "to calculate performance.\n",
        out.finish());
    EXPECT_EQ(1, useFtime);

    platform::timeval t = read();
    EXPECT_EQ(5, t.tv_sec);
    EXPECT_EQ(123000, t.tv_usec);

    // On the real time of day, too, every reading is whole milliseconds.
    platform::testHooks.ftime64 = nullptr;
    for (int i = 0; i < 1000; ++i) {
        t = read();
        ASSERT_EQ(0, t.tv_usec % 1000);
        ASSERT_GE(t.tv_usec, 0);
        ASSERT_LE(t.tv_usec, 999000);
    }
}

TEST(RealClock, ReadingsNeverDecrease) {
    NAVRILstartClock();
    platform::timeval t{};
    NAVRILtimeOfDay(&t, nullptr);
    double previous = combined(t);
    for (int i = 0; i < 100000; ++i) {
        NAVRILtimeOfDay(&t, nullptr);
        const double now = combined(t);
        ASSERT_GE(now, previous);
        previous = now;
    }
}

}  // namespace
