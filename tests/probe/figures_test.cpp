// A run's figures from their sources, fed as a run feeds them: the account, the round trips, the
// toolkit's statistics record and the probe's own figures beside it; the jitter in send order;
// and where foreign replies came from.
#include "probe/figures.h"
#include "probe/accounting.h"
#include "probe/distribution.h"
#include "probe/foreign_sources.h"
#include "probe/json_report.h"
#include "probe/send_order_jitter.h"
#include "probe/summary.h"
#include "toolkit/net/socket_base.h"
#include "toolkit/runtime/clock.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// RFC 3550's J over round trips in send order: J += (|D| - J) / 16.
double expectedJitter(const std::vector<double>& inSendOrder) {
    double j = 0;
    for (std::size_t i = 1; i < inSendOrder.size(); ++i)
        j += (std::fabs(inSendOrder[i] - inSendOrder[i - 1]) - j) / 16;
    return j;
}

// What one run feeds, each datagram as the probe takes it: sent, and answered (or not) at a
// time of its own.
class FedRun {
public:
    static constexpr double TIMEOUT = 1.0;

    FedRun() : account(TIMEOUT), jitter(account, TIMEOUT) { NAVRILstartClock(); }

    void send(double at, std::int32_t bytes) {
        account.sent(at);
        record.recordDataSent(static_cast<std::uint32_t>(bytes));
    }
    void answer(std::uint64_t sequence, double at, std::int32_t bytes) {
        const ProbeAccounting::Reply r = account.reply(sequence, true, at);
        ASSERT_EQ(r.verdict, ProbeAccounting::Verdict::answered);
        const double ms = r.roundTrip * 1000;
        record.recordDataReceived(static_cast<std::uint32_t>(bytes));
        received.add(static_cast<std::uint32_t>(bytes), at);
        record.recordLatency(ms);
        roundTrips.add(ms);
        jitter.answered(sequence, ms, at);
    }

    ProbeFigures figures(std::int32_t size, double end) {
        FigureSources s;
        s.target = "127.0.0.1:8001";
        s.size = size;
        s.start = 0;
        s.end = end;
        s.account = &account;
        s.roundTrips = &roundTrips;
        s.record = &record;
        s.received = &received;
        jitter.finish();
        s.jitter = &jitter;
        s.foreign = &foreign;
        return figuresOf(s);
    }

    ProbeAccounting account;
    RoundTripDistribution roundTrips;
    NAVRILnet_socketbase_c record;
    ReceivedBytes received;
    SendOrderJitter jitter;
    ForeignSources foreign;
};

// 70,000 of the largest datagrams each way: 4.27 GB, past the record's 32-bit byte counters
// (which would give 6 % of the bandwidth). Sent every millisecond, answered after 1 to 3 ms.
TEST(ProbeFiguresTest, OverTheWholeRunFromTheProbesOwnCountsPastFourGigabytes) {
    constexpr std::int32_t kSize = 65507;
    constexpr int kCount = 70000;
    FedRun run;
    for (int i = 0; i < kCount; ++i) {
        const double at = 0.001 * i;
        run.send(at, kSize);
        run.answer(static_cast<std::uint64_t>(i), at + 0.001 * (1 + i % 3), kSize);
    }
    const ProbeFigures f = run.figures(kSize, 72);
    const double bytes = static_cast<double>(kSize) * kCount;
    EXPECT_NEAR(f.sendBandwidth, bytes / (0.001 * (kCount - 1)), 1);
    // The first reply at 0.001 s, the last at 69.999 + 0.001 s.
    EXPECT_NEAR(f.receiveBandwidth, bytes / (0.001 * (kCount - 1)), 1);
    EXPECT_NEAR(f.rttMin, 1, 1e-6);
    EXPECT_NEAR(f.rttMax, 3, 1e-6);
    EXPECT_NEAR(f.rttAvg, (2.0 * (kCount - 1) + 1) / kCount, 1e-6);  // 23,334 of 1 ms
    // Round trips 1, 2, 3, 1, 2, 3 ...: |D| is 1, 1, 2, ...; the record's last 100 hold 33 or 34
    // of each.
    EXPECT_NEAR(f.windowMeanLatency, 2, 0.02);
    EXPECT_NEAR(f.windowJitter, 2.0 / 3, 0.02);
    EXPECT_NEAR(f.duration, 72, 0);
}

// A single datagram each way has no time to divide by; none has no bytes.
TEST(ProbeFiguresTest, BandwidthsOfOneDatagramAndOfNone) {
    FedRun one;
    one.send(0.5, 100);
    one.answer(0, 0.501, 100);
    const ProbeFigures f = one.figures(100, 1);
    EXPECT_TRUE(std::isinf(f.sendBandwidth));
    EXPECT_TRUE(std::isinf(f.receiveBandwidth));
    EXPECT_EQ(f.jitter, 0);

    FedRun none;
    const ProbeFigures g = none.figures(100, 1);
    EXPECT_EQ(g.sendBandwidth, 0);
    EXPECT_EQ(g.receiveBandwidth, 0);
}

// What the server does with six datagrams, sent at i * 0.01 s with a limit of 0.1 s: its replies
// in the order they come, and the round trips in send order that the jitter must be made of.
// held: round trips still held back when the last reply has come (before the end of the run).
struct JitterCase {
    const char* name;
    struct Event {
        std::uint64_t sequence;
        double at;           // seconds
        double roundTripMs;  // negative: the reply came back altered
    };
    std::vector<Event> arrivals;
    std::vector<double> inSendOrder;
    std::size_t held;
};

const JitterCase kJitterCases[] = {
    {"in order",
     {{0, .051, 1}, {1, .052, 4}, {2, .053, 2}, {3, .054, 8}, {4, .055, 1}, {5, .056, 3}},
     {1, 4, 2, 8, 1, 3},
     0},
    // 1 comes after 2 and 3: its place is between 0 and 2 all the same.
    {"reordered",
     {{0, .051, 1}, {2, .052, 2}, {3, .053, 3}, {1, .054, 30}, {4, .055, 1}, {5, .056, 3}},
     {1, 30, 2, 3, 1, 3},
     0},
    // 2 never comes: 3 waits behind it until its limit (0.12 s) has passed.
    {"lost",
     {{0, .051, 1}, {1, .052, 4}, {3, .053, 8}, {4, .125, 1}, {5, .126, 40}},
     {1, 4, 8, 1, 40},
     0},
    // 2 comes back altered: it has no round trip, and holds nothing back.
    {"altered",
     {{0, .051, 1}, {1, .052, 4}, {2, .053, -1}, {3, .054, 8}, {4, .055, 1}, {5, .056, 3}},
     {1, 4, 8, 1, 3},
     0},
    // 4 is still owed when the run ends: 5 is held until then.
    {"owed at the end",
     {{0, .051, 1}, {1, .052, 4}, {2, .053, 2}, {3, .054, 8}, {5, .056, 3}},
     {1, 4, 2, 8, 3},
     1},
};

class SendOrderJitterTest : public ::testing::TestWithParam<JitterCase> {};

TEST_P(SendOrderJitterTest, IsRfc3550OverTheAnsweredDatagramsInSendOrder) {
    const JitterCase& c = GetParam();
    constexpr double kTimeout = 0.1;
    ProbeAccounting account(kTimeout);
    SendOrderJitter jitter(account, kTimeout);
    for (int i = 0; i < 6; ++i) account.sent(0.01 * i);
    for (const JitterCase::Event& e : c.arrivals) {
        // As the run does: the losses up to now first.
        std::uint64_t lost = 0;
        double sendTime = 0;
        while (account.takeLost(e.at, &lost, &sendTime)) {
        }
        const ProbeAccounting::Reply r = account.reply(e.sequence, e.roundTripMs >= 0, e.at);
        ASSERT_NE(r.verdict, ProbeAccounting::Verdict::late) << e.sequence;
        if (e.roundTripMs >= 0)
            jitter.answered(e.sequence, e.roundTripMs, e.at);
        else
            jitter.unanswered(e.sequence, e.at);
    }
    EXPECT_EQ(jitter.held(), c.held);
    jitter.finish();
    EXPECT_EQ(jitter.held(), 0u);
    EXPECT_DOUBLE_EQ(jitter.jitter(), expectedJitter(c.inSendOrder));
}

INSTANTIATE_TEST_SUITE_P(Cases, SendOrderJitterTest, ::testing::ValuesIn(kJitterCases),
                         [](const ::testing::TestParamInfo<JitterCase>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// The figures' jitter is RFC 3550's, beside the record's mean absolute deviation of its window,
// each under its own name in the summary and the JSON object.
TEST(ProbeFiguresTest, JitterIsSmoothedInSendOrderAndTheWindowsFigureKeptApart) {
    FedRun run;
    const std::vector<double> roundTrips = {1, 5, 1, 5, 9, 1};
    for (std::size_t i = 0; i < roundTrips.size(); ++i) {
        run.send(0.1 * static_cast<double>(i), 32);
        run.answer(i, 0.1 * static_cast<double>(i) + roundTrips[i] / 1000, 32);
    }
    const ProbeFigures f = run.figures(32, 1);
    const double rfc = expectedJitter(roundTrips);  // 1.353
    EXPECT_NEAR(f.jitter, rfc, 1e-9);
    EXPECT_NEAR(f.windowMeanLatency, 22.0 / 6, 1e-9);
    EXPECT_NEAR(f.windowJitter, 16.0 / 6, 1e-9);  // the mean absolute deviation: 2.667
    const nlohmann::json j = nlohmann::json::parse(formatJson(f));
    EXPECT_EQ(j["jitter_ms"], std::round(rfc * 1000) / 1000);
    EXPECT_EQ(j["window_jitter_ms"], std::round(f.windowJitter * 1000) / 1000);
    EXPECT_EQ(j["window_mean_latency_ms"], 3.667);
    char line[160];
    std::snprintf(line, sizeof line,
                  "jitter %.3f ms (RFC 3550, in send order); last 100 round trips: window mean "
                  "3.667 ms, window jitter %.3f ms\n",
                  rfc, f.windowJitter);
    EXPECT_NE(formatSummary(f).find(line), std::string::npos) << formatSummary(f);
}

// Sources in the order first seen, each with its count; past the eighth only a count of the rest.
TEST(ForeignSourcesTest, TheFirstEightSourcesWithTheirCountsThenTheRest) {
    ForeignSources sources;
    const std::uint32_t loopback = 0x0100007f;  // 127.0.0.1 in network byte order
    sources.add(loopback, 19407);
    sources.add(loopback, 8001);
    sources.add(loopback, 19407);
    EXPECT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].address.port(), 19407);
    EXPECT_EQ(sources[0].count, 2u);
    EXPECT_EQ(sources[1].address.port(), 8001);
    EXPECT_EQ(sources[1].count, 1u);
    for (std::uint16_t port = 1; port <= 10; ++port) sources.add(loopback + 0x01000000, port);
    EXPECT_EQ(sources.size(), ForeignSources::MAX_SOURCES);
    EXPECT_EQ(sources.others(), 4u);  // 127.0.0.2 ports 7 to 10
    sources.add(loopback, 19407);     // a kept source still counts on
    EXPECT_EQ(sources[0].count, 3u);
    EXPECT_EQ(sources.others(), 4u);
    EXPECT_EQ(ForeignSources::addressText(sources[2].address), "127.0.0.2:1");
}

// A server that answers from another port: the summary and the JSON object say from where.
TEST(ProbeFiguresTest, ForeignRepliesSayWhereTheyCameFrom) {
    FedRun run;
    run.send(0, 32);
    run.answer(0, 0.001, 32);
    const std::uint32_t loopback = 0x0100007f;
    for (int i = 0; i < 3; ++i) {
        run.account.foreign();
        run.foreign.add(loopback, 19407);
    }
    run.account.foreign();
    run.foreign.add(loopback, 8001);
    const ProbeFigures f = run.figures(32, 1);
    EXPECT_NE(
        formatSummary(f).find("0 late, 0 duplicated, 0 reordered, 4 foreign\n"
                              "foreign replies from 127.0.0.1:19407 (3), 127.0.0.1:8001 (1)\n"),
        std::string::npos)
        << formatSummary(f);
    const nlohmann::json j = nlohmann::json::parse(formatJson(f));
    EXPECT_EQ(j["foreign"], 4);
    EXPECT_EQ(j["foreign_sources"], nlohmann::json::parse(R"([{"address":"127.0.0.1:19407",
        "count":3},{"address":"127.0.0.1:8001","count":1}])"));
    EXPECT_EQ(j["foreign_other_sources"], 0);
}

}  // namespace
