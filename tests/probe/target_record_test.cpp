// A target's record fed by hand as the loop feeds it, no socket between: each datagram it gives
// is sent back (or not, or altered, or from elsewhere), and what it feeds the outputs (reply
// lines, CSV rows, plot marks) and the figures it makes are read back.
#include "probe/target_record.h"
#include "probe/csv_writer.h"
#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/plot_data.h"
#include "tests/probe/written_file.h"
#include "toolkit/platform/platform.h"
#include "toolkit/runtime/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string s;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) s.append(chunk, n);
    return s;
}

constexpr std::uint32_t kTargetIP = 0x0100007f;  // 127.0.0.1 in network byte order
constexpr std::uint16_t kTargetPort = 8001;

// One of each outcome, in the echo form: datagram 0 answered, 1 lost (its limit passes), 2
// answered altered, 3 answered twice; and one reply from another port, foreign.
TEST(TargetRecordTest, EachOutcomeFeedsTheOutputsAndTheCounts) {
    NAVRILstartClock();
    ProbeOptions o;
    o.size = 40;
    o.timeout = 1;
    o.form = ReplyForm::echo;
    std::FILE* lines = std::tmpfile();
    std::FILE* rows = std::tmpfile();
    ASSERT_TRUE(lines && rows);
    LiveOutput live(lines, false, false, "127.0.0.1:8001");
    CsvWriter csv(rows);
    PlotData plot;
    ProbeTarget target;
    target.address = NAVRILnet_address_c::ipv4(kTargetIP, kTargetPort);
    target.text = "127.0.0.1:8001";
    TargetFeeds feeds;
    feeds.live = &live;
    feeds.csv = &csv;
    feeds.plot = &plot;
    const double start = 100;
    TargetRecord record(o, target, feeds, start);

    std::vector<std::string> sent;
    for (int i = 0; i < 4; ++i) {
        const double at = start + 0.1 * i;
        record.takeLosses(at);
        sent.emplace_back(record.datagram(at), static_cast<std::size_t>(record.datagramSize()));
        record.sent(at, true);
    }
    EXPECT_EQ(record.inFlight(), 4u);
    EXPECT_DOUBLE_EQ(record.nextDeadline(), start + 1);

    const auto reply = [&](const std::string& d, std::uint16_t port, double at) {
        record.takeLosses(at);
        record.take(d.data(), static_cast<std::int32_t>(d.size()),
                    NAVRILnet_address_c::ipv4(kTargetIP, port), at);
    };
    reply(sent[0], kTargetPort, start + 0.002);
    std::string altered = sent[2];
    altered.back() ^= 1;
    reply(altered, kTargetPort, start + 0.25);
    reply(sent[3], kTargetPort, start + 0.35);
    reply(sent[3], kTargetPort, start + 0.36);
    reply(sent[0], 9999, start + 0.4);  // the right bytes from the wrong port
    EXPECT_EQ(record.inFlight(), 1u);   // datagram 1, until its limit
    record.takeLosses(start + 1.2);
    EXPECT_EQ(record.inFlight(), 0u);

    const LiveOutput::Status status = record.status();
    EXPECT_EQ(status.counts.sent, 4u);
    EXPECT_NEAR(status.lastRoundTrip, 50, 1e-6);

    const ProbeFigures f = record.figures(start + 1.5);
    EXPECT_EQ(f.target, "127.0.0.1:8001");
    EXPECT_EQ(f.form, ReplyForm::echo);
    EXPECT_EQ(f.size, 40);
    const ProbeCounts& c = f.counts;
    EXPECT_EQ(c.sent, 4u);
    EXPECT_EQ(c.answered, 2u);
    EXPECT_EQ(c.lost, 1u);
    EXPECT_EQ(c.wrong, 1u);
    EXPECT_EQ(c.duplicated, 1u);
    EXPECT_EQ(c.late, 0u);
    EXPECT_EQ(c.reordered, 0u);
    EXPECT_EQ(c.foreign, 1u);
    ASSERT_EQ(f.foreignSources.size(), 1u);
    EXPECT_EQ(f.foreignSources[0].first, "127.0.0.1:9999");
    EXPECT_NEAR(f.rttMin, 2, 1e-6);
    EXPECT_NEAR(f.rttMax, 50, 1e-6);
    EXPECT_DOUBLE_EQ(f.duration, 1.5);
    EXPECT_EQ(f.exitStatus(), 1);

    // The outputs in the order the outcomes came; the lost datagram's row at its limit.
    EXPECT_EQ(contents(rows),
              "sequence,send_time_s,rtt_ms\n"
              "0,0.000000,2.000\n"
              "2,0.200000,wrong\n"
              "3,0.300000,50.000\n"
              "1,0.100000,lost\n");
    EXPECT_EQ(contents(lines),
              "40 bytes from 127.0.0.1:8001: seq=0 time=2.000 ms\n"
              "40 bytes from 127.0.0.1:8001: seq=2 (wrong reply)\n"
              "40 bytes from 127.0.0.1:8001: seq=3 time=50.000 ms\n"
              "40 bytes from 127.0.0.1:8001: seq=3 time=60.000 ms (duplicate)\n"
              "40 bytes from 127.0.0.1:9999: foreign\n");
    EXPECT_EQ(plot.answeredCount(), 2u);
    ASSERT_EQ(plot.lostTimes().size(), 1u);
    EXPECT_NEAR(plot.lostTimes()[0], 0.1, 1e-9);
    ASSERT_EQ(plot.wrongTimes().size(), 1u);
    EXPECT_NEAR(plot.wrongTimes()[0], 0.2, 1e-9);
    std::fclose(rows);
    std::fclose(lines);
}

// A datagram the system refused counts as sent, and ends lost; the bandwidth counts only the
// bytes the system took. The errors stream says why once for a run of one error: again when the
// error changes or after a send taken; the target as written, and the address probed.
TEST(TargetRecordTest, ARefusedSendCountsSentAndEndsLost) {
    NAVRILstartClock();
    ProbeOptions o;
    o.size = 100;
    Written lines, errors;
    LiveOutput live(lines.file, false, true, "t", errors.file);
    ProbeTarget target;
    target.address = NAVRILnet_address_c::ipv4(kTargetIP, kTargetPort);
    target.text = "127.0.0.1:8001";
    TargetFeeds feeds;
    feeds.live = &live;
    feeds.name = "localhost:8001";
    TargetRecord record(o, target, feeds, 0);
    const struct {
        bool taken;
        std::int32_t error;
    } sends[] = {
        {true, 0}, {false, WSAENETUNREACH}, {false, WSAENETUNREACH}, {false, WSAEHOSTUNREACH},
        {true, 0}, {false, WSAEHOSTUNREACH}};
    double at = 0;
    for (const auto& send : sends) {
        record.datagram(at);
        record.sent(at, send.taken, send.error);
        at += 0.2;
    }
    record.takeLosses(10);
    const ProbeFigures f = record.figures(10);
    EXPECT_EQ(f.counts.sent, 6u);
    EXPECT_EQ(f.counts.lost, 6u);
    EXPECT_EQ(f.counts.refused, 4u);
    EXPECT_DOUBLE_EQ(f.sendBandwidth, 200);  // 200 bytes taken over the second from 0 to 1
    const std::string who = "morvane-probe: localhost:8001 (127.0.0.1:8001): cannot send: ";
    EXPECT_EQ(errors.text(), who + "network unreachable (error 10051)\n" + who +
                                 "host unreachable (error 10065)\n" + who +
                                 "host unreachable (error 10065)\n");
    EXPECT_EQ(lines.text(), "");
}

// The targets of one run each tag with a number of their own, never 0, also where the clock's
// microseconds plus the index wrap to the number that would be 0; the first target's is that of
// a run of one.
TEST(TargetRecordTest, EveryTargetOfARunHasARunNumberOfItsOwn) {
    for (const double start : {0.0, 100.000001, 4294.967293, 4294.967294, 4294.967295}) {
        std::set<std::uint32_t> seen;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t run = targetRunNumber(start, i, 4);
            EXPECT_NE(run, 0u) << start << ", target " << i;
            seen.insert(run);
        }
        EXPECT_EQ(seen.size(), 4u) << start;
    }
}

}  // namespace
