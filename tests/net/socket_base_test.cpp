// Tests of the socket base: its clock reader and its traffic statistics, driven by a test clock
// through the platform's hooks, so that every reading is a chosen time and nothing sleeps.
#include "toolkit/net/socket_base.h"
#include "toolkit/platform/platform.h"
#include "toolkit/runtime/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// ---- Test clock ------------------------------------------------------------------------------
//
// A performance counter in microseconds, and a time of day of 1000 s plus clockMillitm ms at the
// moment the time base is fixed (counter 0). Each counter reading then advances it by
// stepMicros, so a test can give every reading its own time.

constexpr double kBaseSeconds = 1000.0;
std::int64_t counterMicros = 0;
std::int64_t stepMicros = 0;
unsigned short clockMillitm = 0;

platform::BOOL testFrequency(std::int64_t* frequency) {
    *frequency = 1000000;
    return 1;
}

platform::BOOL testCounter(std::int64_t* counter) {
    *counter = counterMicros;
    counterMicros += stepMicros;
    return 1;
}

void testTimeOfDay(platform::timeb64* t) {
    t->time = static_cast<std::int64_t>(kBaseSeconds);
    t->millitm = clockMillitm;
    t->timezone = 0;
    t->dstflag = 0;
}

class SocketBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testHooks.queryPerformanceFrequency = testFrequency;
        platform::testHooks.queryPerformanceCounter = testCounter;
        platform::testHooks.ftime64 = testTimeOfDay;
        startClock(0);
    }

    void TearDown() override {
        platform::testHooks.queryPerformanceFrequency = nullptr;
        platform::testHooks.queryPerformanceCounter = nullptr;
        platform::testHooks.ftime64 = nullptr;
        NAVRILstartClock();  // back to the real time base
    }

    // Fixes the time base at kBaseSeconds + millitm ms; the clock then stands still there.
    static void startClock(unsigned short millitm) {
        clockMillitm = millitm;
        counterMicros = 0;
        stepMicros = 0;
        NAVRILstartClock();
    }

    // Every reading from now on is the base plus seconds (until the next call).
    static void setTime(double seconds) { counterMicros = std::llround(seconds * 1e6); }
};

// Equal up to rounding; infinities and not-a-number match only themselves.
void expectFigure(double expected, double actual, const char* name) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << name << " is " << actual;
    else if (std::isinf(expected))
        EXPECT_EQ(expected, actual) << name;
    else
        EXPECT_NEAR(expected, actual, 1e-9 * std::max(1.0, std::fabs(expected))) << name;
}

// ---- Every getter, by name -------------------------------------------------------------------

struct Figure {
    const char* name;
    double (*read)(const NAVRILnet_socketbase_c&);
};

#define FIGURE(getter)                                                                           \
    Figure {                                                                                     \
#getter, [](const NAVRILnet_socketbase_c& s) { return static_cast<double>(s.getter()); } \
    }

const Figure kFigures[] = {
    FIGURE(getLastLatency),
    FIGURE(getMinLatency),
    FIGURE(getMaxLatency),
    FIGURE(getAverageLatency),
    FIGURE(getWindowMeanLatency),
    FIGURE(getLatencyJitter),
    FIGURE(getLastReceiveInterval),
    FIGURE(getMinReceiveInterval),
    FIGURE(getMaxReceiveInterval),
    FIGURE(getAverageReceiveInterval),
    FIGURE(getInstantReceiveBandwidth),
    FIGURE(getAverageReceiveBandwidth),
    FIGURE(getWindowMeanReceiveBandwidth),
    FIGURE(getReceiveBurstiness),
    FIGURE(getInstantSendBandwidth),
    FIGURE(getAverageSendBandwidth),
    FIGURE(getReceiveCount),
    FIGURE(getSendCount),
    FIGURE(getBytesReceived),
    FIGURE(getBytesSent),
};

#undef FIGURE

std::vector<double> allFigures(const NAVRILnet_socketbase_c& s) {
    std::vector<double> figures;
    for (const Figure& f : kFigures) figures.push_back(f.read(s));
    return figures;
}

void expectSameFigures(const std::vector<double>& expected, const NAVRILnet_socketbase_c& s) {
    const std::vector<double> actual = allFigures(s);
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(expected[i], actual[i]) << kFigures[i].name;
}

// ---- Clock reader and base descriptor --------------------------------------------------------

TEST_F(SocketBaseTest, TimeInSecondsReadsTheToolkitClock) {
    setTime(2.25);
    expectFigure(kBaseSeconds + 2.25, NAVRILnet_socketbase_c::timeInSeconds(),
                 "whole and fraction");

    // A base of .999 s plus .5 s gives tv_usec 1,499,000: taken as it is, not cut or carried.
    startClock(999);
    setTime(0.5);
    platform::timeval tv;
    NAVRILtimeOfDay(&tv, nullptr);
    ASSERT_EQ(1499000, tv.tv_usec);
    expectFigure(kBaseSeconds + 1.499, NAVRILnet_socketbase_c::timeInSeconds(),
                 "tv_usec past a second");
}

TEST_F(SocketBaseTest, BaseSocketDescriptorPrintsAndReturnsZero) {
    const NAVRILnet_socketbase_c base;
    const NAVRILnet_socketbase_c& asBase = base;
    testing::internal::CaptureStdout();
    const std::int32_t fd = asBase.socketDescriptor();
    EXPECT_EQ("In Socketbase\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, fd);
}

TEST_F(SocketBaseTest, NewObjectReportsZeroEverywhere) {
    setTime(5.0);  // construction reads the clock; no figure may show it
    const NAVRILnet_socketbase_c s;
    for (const Figure& f : kFigures) EXPECT_EQ(0.0, f.read(s)) << f.name;
}

// ---- Latency ---------------------------------------------------------------------------------

struct LatencyCase {
    const char* name;
    std::vector<double> samples;
    double last, min, max, average, windowMean, jitter;
};

// Rows print as their names.
void PrintTo(const LatencyCase& c, std::ostream* os) { *os << c.name; }

class LatencyFigures : public SocketBaseTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(LatencyFigures, FollowSamples) {
    const LatencyCase& c = GetParam();
    NAVRILnet_socketbase_c s;
    for (double x : c.samples) s.recordLatency(x);
    expectFigure(c.last, s.getLastLatency(), "last");
    expectFigure(c.min, s.getMinLatency(), "min");
    expectFigure(c.max, s.getMaxLatency(), "max");
    expectFigure(c.average, s.getAverageLatency(), "average");
    expectFigure(c.windowMean, s.getWindowMeanLatency(), "window mean");
    expectFigure(c.jitter, s.getLatencyJitter(), "jitter");
}

// Last, min and max keep signs; average, window mean and jitter work on magnitudes.
INSTANTIATE_TEST_SUITE_P(
    Samples, LatencyFigures,
    ::testing::Values(
        LatencyCase{
            "MixedSigns", {0.010, 0.030, -0.020}, -0.020, -0.020, 0.030, 0.020, 0.020, 0.02 / 3},
        // The largest starts at 0 and only grows; the smallest starts from the first sample.
        LatencyCase{"OnlyNegative", {-0.5, -0.1, -0.9}, -0.9, -0.9, 0.0, 0.5, 0.5, 0.8 / 3},
        LatencyCase{"FirstSampleIsTheSmallest", {3.0, 5.0, 4.0}, 4.0, 3.0, 5.0, 4.0, 4.0, 2.0 / 3},
        LatencyCase{"One", {0.25}, 0.25, 0.25, 0.25, 0.25, 0.25, 0.0}),
    [](const ::testing::TestParamInfo<LatencyCase>& p) { return std::string(p.param.name); });

// Signed zeros are the only equal values that tell a strict comparison from a loose one: an
// equal sample must leave the smallest and the largest as they are.
TEST_F(SocketBaseTest, EqualLatencyChangesNeitherMinNorMax) {
    NAVRILnet_socketbase_c zeroFirst;
    zeroFirst.recordLatency(0.0);
    zeroFirst.recordLatency(-0.0);
    EXPECT_FALSE(std::signbit(zeroFirst.getMinLatency()));
    EXPECT_TRUE(std::signbit(zeroFirst.getLastLatency()));

    NAVRILnet_socketbase_c negativeZero;
    negativeZero.recordLatency(-0.0);
    EXPECT_FALSE(std::signbit(negativeZero.getMaxLatency()));
    EXPECT_TRUE(std::signbit(negativeZero.getMinLatency()));
}

// Samples 1, 2, 3, ...: any 100 consecutive ones have jitter 25.
TEST_F(SocketBaseTest, LatencyWindowRollsAfterOneHundredSamples) {
    NAVRILnet_socketbase_c s;
    for (int k = 1; k <= 100; ++k) s.recordLatency(k);
    expectFigure(50.5, s.getWindowMeanLatency(), "mean of 1..100");
    expectFigure(25.0, s.getLatencyJitter(), "jitter of 1..100");

    // The 101st sample takes slot 0, in place of the first; the window stays full.
    s.recordLatency(101);
    expectFigure(51.5, s.getWindowMeanLatency(), "mean of 2..101");
    expectFigure(25.0, s.getLatencyJitter(), "jitter of 2..101");
    expectFigure(51.0, s.getAverageLatency(), "average of all 101");

    for (int k = 102; k <= 150; ++k) s.recordLatency(k);
    expectFigure(100.5, s.getWindowMeanLatency(), "mean of 51..150");
    expectFigure(25.0, s.getLatencyJitter(), "jitter of 51..150");
    expectFigure(75.5, s.getAverageLatency(), "average of all 150");
    expectFigure(150.0, s.getMaxLatency(), "max");
    expectFigure(1.0, s.getMinLatency(), "min");
}

// ---- Byte counts and bandwidths, the same in both directions ---------------------------------

struct Event {
    double time;  // seconds after the time base; every reading of the event sees it
    std::uint32_t bytes;
};

struct Direction {
    const char* name;
    void (*record)(NAVRILnet_socketbase_c&, std::uint32_t);
    std::uint32_t (*bytes)(const NAVRILnet_socketbase_c&);
    std::uint32_t (*count)(const NAVRILnet_socketbase_c&);
    double (*instant)(const NAVRILnet_socketbase_c&);
    double (*average)(const NAVRILnet_socketbase_c&);
};

const Direction kReceiving{
    "Receiving",
    [](NAVRILnet_socketbase_c& s, std::uint32_t n) { s.recordDataReceived(n); },
    [](const NAVRILnet_socketbase_c& s) { return s.getBytesReceived(); },
    [](const NAVRILnet_socketbase_c& s) { return s.getReceiveCount(); },
    [](const NAVRILnet_socketbase_c& s) { return s.getInstantReceiveBandwidth(); },
    [](const NAVRILnet_socketbase_c& s) { return s.getAverageReceiveBandwidth(); }};

const Direction kSending{
    "Sending",
    [](NAVRILnet_socketbase_c& s, std::uint32_t n) { s.recordDataSent(n); },
    [](const NAVRILnet_socketbase_c& s) { return s.getBytesSent(); },
    [](const NAVRILnet_socketbase_c& s) { return s.getSendCount(); },
    [](const NAVRILnet_socketbase_c& s) { return s.getInstantSendBandwidth(); },
    [](const NAVRILnet_socketbase_c& s) { return s.getAverageSendBandwidth(); }};

struct BandwidthCase {
    const char* name;
    std::vector<Event> events;
    std::uint32_t bytes, count;
    double instant, average;
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

const BandwidthCase kBandwidthCases[] = {
    // The first event only counts and starts the clock of its direction.
    {"One", {{0, 100}}, 100, 1, 0, 0},
    // The first event's bytes count in the average, not in the instantaneous bandwidth.
    {"TwoSecondsApart", {{0, 100}, {2, 200}}, 300, 2, 100, 150},
    {"Three", {{0, 100}, {1, 200}, {1.5, 300}}, 600, 3, 600, 400},
    // Elapsed 0: the instantaneous bandwidth keeps its value; the average divides by zero.
    {"SameReading", {{0, 100}, {0, 200}}, 300, 2, 0, kInfinity},
    {"SameReadingNoBytes", {{0, 0}, {0, 0}}, 0, 2, 0, kNotANumber},
    {"SameReadingKeepsBandwidth", {{0, 100}, {1, 200}, {1, 300}}, 600, 3, 200, 600},
    // The counter wraps to 0x100; the instantaneous bandwidth still sees 0x200 bytes.
    {"CounterWraps", {{0, 0xFFFFFF00u}, {1, 0x200u}}, 0x100u, 2, 512, 256},
};

void PrintTo(const Direction& d, std::ostream* os) { *os << d.name; }
void PrintTo(const BandwidthCase& c, std::ostream* os) { *os << c.name; }

class BandwidthFigures
    : public SocketBaseTest,
      public ::testing::WithParamInterface<std::tuple<Direction, BandwidthCase>> {};

TEST_P(BandwidthFigures, FollowEvents) {
    const Direction& d = std::get<0>(GetParam());
    const BandwidthCase& c = std::get<1>(GetParam());
    NAVRILnet_socketbase_c s;
    for (const Event& e : c.events) {
        setTime(e.time);
        d.record(s, e.bytes);
    }
    EXPECT_EQ(c.bytes, d.bytes(s));
    EXPECT_EQ(c.count, d.count(s));
    expectFigure(c.instant, d.instant(s), "instantaneous bandwidth");
    expectFigure(c.average, d.average(s), "average bandwidth");
}

INSTANTIATE_TEST_SUITE_P(
    Events, BandwidthFigures,
    ::testing::Combine(::testing::Values(kReceiving, kSending),
                       ::testing::ValuesIn(kBandwidthCases)),
    [](const ::testing::TestParamInfo<std::tuple<Direction, BandwidthCase>>& p) {
        return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
    });

// Each event's readings, one clock step apart, go to their own figures: a reception reads the
// clock for its interval, again for the instantaneous bandwidth, again for the average; a sending
// reads it for the instantaneous bandwidth and again for the average.
TEST_F(SocketBaseTest, EachStepTakesItsOwnClockReading) {
    NAVRILnet_socketbase_c s;
    stepMicros = 1000000;  // readings at 0, 1, 2, ... s from here on

    s.recordDataReceived(400);  // interval clock 0; start of the bandwidths 1
    s.recordDataReceived(200);  // interval clock 2; instantaneous 3; average 4
    expectFigure(2.0, s.getLastReceiveInterval(), "interval: 2 - 0");
    expectFigure(100.0, s.getInstantReceiveBandwidth(), "instantaneous: 200 bytes / (3 - 1)");
    expectFigure(200.0, s.getAverageReceiveBandwidth(), "average: 600 bytes / (4 - 1)");

    s.recordDataSent(400);  // start 5
    s.recordDataSent(200);  // instantaneous 6; average 7
    expectFigure(200.0, s.getInstantSendBandwidth(), "instantaneous: 200 bytes / (6 - 5)");
    expectFigure(300.0, s.getAverageSendBandwidth(), "average: 600 bytes / (7 - 5)");
}

// ---- Reception intervals and the bandwidth window --------------------------------------------

struct ReceptionCase {
    const char* name;
    std::vector<Event> events;
    double lastInterval, minInterval, maxInterval, averageInterval;
    double windowMean, burstiness;
};

void PrintTo(const ReceptionCase& c, std::ostream* os) { *os << c.name; }

class ReceptionFigures : public SocketBaseTest,
                         public ::testing::WithParamInterface<ReceptionCase> {};

TEST_P(ReceptionFigures, FollowReceptions) {
    const ReceptionCase& c = GetParam();
    NAVRILnet_socketbase_c s;
    for (const Event& e : c.events) {
        setTime(e.time);
        s.recordDataReceived(e.bytes);
    }
    expectFigure(c.lastInterval, s.getLastReceiveInterval(), "last interval");
    expectFigure(c.minInterval, s.getMinReceiveInterval(), "min interval");
    expectFigure(c.maxInterval, s.getMaxReceiveInterval(), "max interval");
    expectFigure(c.averageInterval, s.getAverageReceiveInterval(), "average interval");
    expectFigure(c.windowMean, s.getWindowMeanReceiveBandwidth(), "window mean");
    expectFigure(c.burstiness, s.getReceiveBurstiness(), "burstiness");
}

INSTANTIATE_TEST_SUITE_P(
    Receptions, ReceptionFigures,
    ::testing::Values(
        // The first reception yields no interval and enters nothing into the window.
        ReceptionCase{"One", {{0, 100}}, 0, 0, 0, 0, 0, 0},
        // Bandwidths 200 then 600 enter the window.
        ReceptionCase{"Three", {{0, 100}, {1, 200}, {1.5, 300}}, 0.5, 0.5, 1.0, 0.75, 400, 200},
        // The third keeps the bandwidth of the second, which enters the window again.
        ReceptionCase{
            "ThirdAtSameReading", {{0, 100}, {1, 200}, {1, 300}}, 0, 0, 1.0, 0.5, 200, 0}),
    [](const ::testing::TestParamInfo<ReceptionCase>& p) { return std::string(p.param.name); });

// Reception k at k seconds with k bytes: from the second on each enters bandwidth k.
TEST_F(SocketBaseTest, ReceiveWindowHoldsTheLatestOneHundredBandwidths) {
    NAVRILnet_socketbase_c s;
    for (int k = 1; k <= 101; ++k) {
        setTime(k);
        s.recordDataReceived(static_cast<std::uint32_t>(k));
    }
    expectFigure(51.5, s.getWindowMeanReceiveBandwidth(), "receptions 2..101");
    expectFigure(25.0, s.getReceiveBurstiness(), "burstiness of 2..101");

    // Reception 102's value takes slot 0, in place of reception 2's.
    setTime(102);
    s.recordDataReceived(102);
    expectFigure(52.5, s.getWindowMeanReceiveBandwidth(), "receptions 3..102");
    expectFigure(25.0, s.getReceiveBurstiness(), "burstiness of 3..102");
    expectFigure(1.0, s.getAverageReceiveInterval(), "average interval");
    EXPECT_EQ(102u, s.getReceiveCount());
}

// ---- Copies ----------------------------------------------------------------------------------

TEST_F(SocketBaseTest, CopyCarriesTheWholeRecordAndContinuesAlone) {
    NAVRILnet_socketbase_c original;
    for (int k = 1; k <= 120; ++k) {
        setTime(k);
        original.recordLatency(k % 7);
        original.recordDataReceived(static_cast<std::uint32_t>(10 * k));
        original.recordDataSent(static_cast<std::uint32_t>(20 * k));
    }
    const std::vector<double> before = allFigures(original);

    NAVRILnet_socketbase_c copy(original);
    expectSameFigures(before, copy);

    setTime(121.5);
    copy.recordLatency(50);
    copy.recordDataReceived(5000);
    copy.recordDataSent(7000);
    expectSameFigures(before, original);

    // The copy went on from the same state (windows, indices, time stamps, previous counts), so
    // the same events give the original the same figures.
    original.recordLatency(50);
    original.recordDataReceived(5000);
    original.recordDataSent(7000);
    expectSameFigures(allFigures(copy), original);
    EXPECT_NE(before, allFigures(original));
}

}  // namespace
