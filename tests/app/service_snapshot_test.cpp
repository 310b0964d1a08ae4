// The service's counters on their way to the window and the statistics line: the exchange
// between the service thread and its readers, the rate over the last seconds, and their text.
#include "app/service_snapshot.h"
#include "app/rate_meter.h"
#include "app/service_status.h"

#include "tests/support/heap_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A record whose every field comes from k, so that a mix of two records shows.
ServiceSnapshot recordOf(std::uint64_t k) {
    ServiceSnapshot s = {};
    s.datagramsReceived = k;
    s.repliesSent = k * 3;
    s.repliesDropped = ~k;
    s.bytesReceived = k << 20;
    s.bytesSent = k * 512;
    s.lastSenderTime = static_cast<double>(k) + 0.5;
    s.instantReceiveBandwidth = static_cast<double>(k) * 2;
    s.averageReceiveBandwidth = static_cast<double>(k) * 4;
    s.windowMeanReceiveBandwidth = static_cast<double>(k) * 8;
    s.receiveBurstiness = static_cast<double>(k) * 16;
    s.lastSenderIPNumber = static_cast<std::uint32_t>(k * 7);
    s.lastSenderPort = static_cast<std::uint16_t>(k);
    s.statisticsFed = static_cast<std::uint16_t>(k & 1);
    s.emptyDatagrams = k * 5;
    s.sendFailures = k * 11;
    s.receiveErrors = k << 40;
    return s;
}

// Whether s is recordOf(k), or for k 0 the all-zero record that comes before any publish.
bool isRecordOf(const ServiceSnapshot& s, std::uint64_t k) {
    const ServiceSnapshot want = k == 0 ? ServiceSnapshot() : recordOf(k);
    return s.datagramsReceived == want.datagramsReceived && s.repliesSent == want.repliesSent &&
           s.repliesDropped == want.repliesDropped && s.bytesReceived == want.bytesReceived &&
           s.bytesSent == want.bytesSent && s.lastSenderTime == want.lastSenderTime &&
           s.instantReceiveBandwidth == want.instantReceiveBandwidth &&
           s.averageReceiveBandwidth == want.averageReceiveBandwidth &&
           s.windowMeanReceiveBandwidth == want.windowMeanReceiveBandwidth &&
           s.receiveBurstiness == want.receiveBurstiness &&
           s.lastSenderIPNumber == want.lastSenderIPNumber &&
           s.lastSenderPort == want.lastSenderPort && s.statisticsFed == want.statisticsFed &&
           s.emptyDatagrams == want.emptyDatagrams && s.sendFailures == want.sendFailures &&
           s.receiveErrors == want.receiveErrors;
}

TEST(ServiceSnapshotExchange, ReadersNeverSeeAHalfWrittenRecord) {
    ServiceSnapshotExchange exchange;
    EXPECT_TRUE(isRecordOf(exchange.read(), 0));

    // A torn copy needs a reader copying while the writer writes. On one busy processor the
    // readers could run only before or after every publish and see nothing to tear, so the three
    // threads start together and the writer goes on until each reader has seen kSightings new
    // records while publishing was under way (on one processor, each of them a switch between
    // the threads), within a bounded time: a run without that overlap fails.
    constexpr int kReaders = 2;
    constexpr int kSightings = 100;
    constexpr std::uint64_t kLeastPublishes = 200000;
    constexpr int kLimitSeconds = 30;
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::atomic<int> readersSatisfied{0};
    std::atomic<int> mixed{0};
    std::atomic<int> backwards{0};
    std::vector<int> sightings(kReaders, 0);
    auto startTogether = [&started]() {
        ++started;
        while (started.load() < kReaders + 1) std::this_thread::yield();
    };
    std::vector<std::thread> readers;
    readers.reserve(kReaders);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r]() {
            startTogether();
            std::uint64_t last = 0;
            while (!done.load()) {
                const ServiceSnapshot s = exchange.read();
                const std::uint64_t k = s.datagramsReceived;
                if (!isRecordOf(s, k)) ++mixed;
                if (k < last) ++backwards;
                if (k != last && !done.load() && ++sightings[r] == kSightings) ++readersSatisfied;
                last = k;
            }
        });
    }
    startTogether();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    std::uint64_t published = 0;
    bool inTime = true;
    while (published < kLeastPublishes || (readersSatisfied.load() < kReaders && inTime)) {
        exchange.publish(recordOf(++published));
        if (published % 256 == 0) inTime = std::chrono::steady_clock::now() < deadline;
    }
    done = true;
    for (std::thread& t : readers) t.join();
    ASSERT_EQ(kReaders, readersSatisfied.load())
        << "overlap not reached: in " << kLimitSeconds << " s and " << published
        << " publishes the readers saw " << sightings[0] << " and " << sightings[1]
        << " new records while publishing went on, not " << kSightings << " each";
    EXPECT_EQ(0, mixed.load());
    EXPECT_EQ(0, backwards.load());
    EXPECT_TRUE(isRecordOf(exchange.read(), published));
}

TEST(ServiceSnapshotExchange, PublishAndReadAllocateNothing) {
    ServiceSnapshotExchange exchange;
    const long before = heap::allocations.load();
    std::uint64_t seen = 0;
    for (std::uint64_t k = 1; k <= 1000; ++k) {
        exchange.publish(recordOf(k));
        seen += exchange.read().datagramsReceived;
    }
    EXPECT_EQ(0, heap::allocations.load() - before);
    EXPECT_EQ(500500u, seen);
}

TEST(RateMeter, GrowthPerSecondOverTheWindow) {
    struct Reading {
        double time;
        std::uint64_t count;
    };
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        double perSecond;
    } cases[] = {
        {"no reading", {}, 0.0},
        {"one reading", {{10.0, 50}}, 0.0},
        {"no time between", {{10.0, 50}, {10.0, 60}}, 0.0},
        {"steady 4 a second", {{10.0, 0}, {11.0, 4}, {12.0, 8}, {13.0, 12}}, 4.0},
        // Only readings within 5 s of the latest count: the burst before them does not.
        {"old burst left out", {{0.0, 0}, {1.0, 1000}, {7.0, 1000}, {8.0, 1002}, {9.0, 1004}}, 2.0},
        {"traffic stopped", {{0.0, 0}, {1.0, 100}, {4.0, 100}, {7.0, 100}}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateMeter meter(5.0);
        for (const Reading& r : c.readings) meter.add(r.time, r.count);
        EXPECT_DOUBLE_EQ(c.perSecond, meter.perSecond());
    }

    // More readings than the ring holds: the oldest go, the rate stays right.
    RateMeter meter(1000.0);
    for (int i = 0; i < 3 * RateMeter::kReadings; ++i)
        meter.add(i * 0.25, static_cast<std::uint64_t>(i) * 3);
    EXPECT_DOUBLE_EQ(12.0, meter.perSecond());
}

ServiceSnapshot sample(bool statisticsFed) {
    ServiceSnapshot s = {};
    s.datagramsReceived = 12;
    s.repliesSent = 10;
    s.repliesDropped = 2;
    s.bytesReceived = 345;
    s.bytesSent = 5120;
    s.lastSenderTime = 1766084645.75;  // 19:04:05 UTC
    s.lastSenderIPNumber = 0x0100007Fu;
    s.lastSenderPort = 40000;
    s.statisticsFed = statisticsFed ? 1 : 0;
    s.instantReceiveBandwidth = 1500.4;
    s.averageReceiveBandwidth = 700;
    s.windowMeanReceiveBandwidth = 900.6;
    s.receiveBurstiness = 120;
    return s;
}

TEST(ServiceStatus, StatsLineAndWindowLines) {
    char line[256];
    formatStatsLine(sample(false), 2.25, line, sizeof line);
    EXPECT_STREQ(
        "morvane: answered=10 dropped=2 received=12 bytes_in=345 bytes_out=5120 "
        "rate=2.2/s last=127.0.0.1:40000@19:04:05",
        line);
    formatStatsLine(ServiceSnapshot(), 0.0, line, sizeof line);
    EXPECT_STREQ(
        "morvane: answered=0 dropped=0 received=0 bytes_in=0 bytes_out=0 rate=0.0/s "
        "last=-",
        line);
    // Cut to the buffer, always terminated.
    char small[12];
    formatStatsLine(sample(false), 0.0, small, sizeof small);
    EXPECT_STREQ("morvane: an", small);

    const std::vector<std::string> fed = {
        "Datagrams answered: 10  (dropped by the limit: 2)",
        "Received: 12 datagrams, 345 bytes",
        "Sent: 5120 bytes",
        "Last sender: 127.0.0.1:40000 at 19:04:05 UTC",
        "Datagrams per second, last 5 s: 2.2",
        "Receive bandwidth: 1500 B/s now, 700 B/s average",
        "Receive bandwidth, last 100: 901 B/s, burstiness 120 B/s",
    };
    StatusLines lines;
    formatStatusLines(sample(true), 2.25, 5.0, &lines);
    ASSERT_EQ(static_cast<int>(fed.size()), lines.count);
    for (int i = 0; i < lines.count; ++i) EXPECT_EQ(fed[i], lines.line[i]);

    // Without the socket base's figures, and before the first datagram.
    formatStatusLines(ServiceSnapshot(), 0.0, 5.0, &lines);
    ASSERT_EQ(5, lines.count);
    EXPECT_STREQ("Last sender: -", lines.line[3]);
}

// An IPv6 sender in brackets, with its scope when it has one, in the line and in the window.
TEST(ServiceStatus, AnIPv6SenderIsWrittenInBrackets) {
    ServiceSnapshot s = sample(false);
    s.lastSenderIPNumber = 0;
    s.lastSenderIsIPv6 = 1;
    const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(s.lastSenderIPv6, loopback, sizeof loopback);
    char line[256];
    formatStatsLine(s, 2.25, line, sizeof line);
    EXPECT_STREQ(
        "morvane: answered=10 dropped=2 received=12 bytes_in=345 bytes_out=5120 "
        "rate=2.2/s last=[::1]:40000@19:04:05",
        line);
    // The longest: every group written out, and a scope of ten digits.
    std::memset(s.lastSenderIPv6, 0xfe, sizeof s.lastSenderIPv6);
    s.lastSenderScope = 4000000000u;
    s.lastSenderPort = 65535;
    StatusLines lines;
    formatStatusLines(s, 2.25, 5.0, &lines);
    EXPECT_STREQ(
        "Last sender: [fefe:fefe:fefe:fefe:fefe:fefe:fefe:fefe%4000000000]:65535 at 19:04:05 UTC",
        lines.line[3]);
}

// With the reflector, its counts follow the echo service's, in the line and in the window; the
// echo service's text is unchanged before them.
TEST(ServiceStatus, TheReflectorsCountsFollowTheEchoServicesOnes) {
    ServiceSnapshot s = sample(true);
    s.stampServed = 1;
    s.stampReceived = 20;
    s.stampAnswered = 15;
    s.stampShort = 3;
    s.stampDropped = 2;
    s.stampBytesReceived = 900;
    s.stampBytesSent = 800;
    char line[512];
    formatStatsLine(s, 2.25, line, sizeof line);
    EXPECT_STREQ(
        "morvane: answered=10 dropped=2 received=12 bytes_in=345 bytes_out=5120 "
        "rate=2.2/s last=127.0.0.1:40000@19:04:05 stamp_answered=15 stamp_short=3 "
        "stamp_dropped=2 stamp_received=20 stamp_bytes_in=900 stamp_bytes_out=800",
        line);
    // Cut to the buffer: in the echo service's part, or in the reflector's.
    char small[80];
    formatStatsLine(s, 2.25, small, sizeof small);
    EXPECT_EQ(std::string(line).substr(0, sizeof small - 1), small);
    char middle[120];
    formatStatsLine(s, 2.25, middle, sizeof middle);
    EXPECT_EQ(std::string(line).substr(0, sizeof middle - 1), middle);

    // The largest counts still fit the statistics line's buffer.
    ServiceSnapshot largest = s;
    for (std::uint64_t* n :
         {&largest.repliesSent, &largest.repliesDropped, &largest.datagramsReceived,
          &largest.bytesReceived, &largest.bytesSent, &largest.stampAnswered, &largest.stampShort,
          &largest.stampDropped, &largest.stampReceived, &largest.stampBytesReceived,
          &largest.stampBytesSent})
        *n = ~std::uint64_t{0};
    formatStatsLine(largest, 1e9, line, sizeof line);
    EXPECT_NE(nullptr, std::strstr(line, " stamp_bytes_out=18446744073709551615"));

    StatusLines lines;
    formatStatusLines(s, 2.25, 5.0, &lines);
    ASSERT_EQ(StatusLines::kMaxLines, lines.count);
    EXPECT_STREQ("Receive bandwidth, last 100: 901 B/s, burstiness 120 B/s", lines.line[6]);
    EXPECT_STREQ("STAMP reflector: 15 of 20 answered (short: 3, dropped by the limit: 2)",
                 lines.line[7]);
    formatStatusLines(largest, 0.0, 5.0, &lines);
    EXPECT_EQ(0u, std::string(lines.line[7]).find("STAMP reflector: 18446744073709551615 of "));
}

}  // namespace
