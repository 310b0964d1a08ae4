// What a run shows while it goes: reply lines into a pipe, a status line on a terminal, nothing
// when quiet. Each writes into a temporary file, read back here.
#include "probe/live_output.h"

#include "tests/probe/written_file.h"
#include "toolkit/platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

ProbeAccounting::Reply replyOf(ProbeAccounting::Verdict v, std::uint64_t sequence,
                               bool reordered = false) {
    ProbeAccounting::Reply r;
    r.verdict = v;
    r.sequence = sequence;
    r.reordered = reordered;
    return r;
}

TEST(LiveOutputTest, IntoAPipeOneLinePerReply) {
    using V = ProbeAccounting::Verdict;
    Written w;
    ASSERT_NE(w.file, nullptr);
    LiveOutput live(w.file, false, false, "127.0.0.1:8001");
    EXPECT_FALSE(live.showsStatus());
    live.reply(replyOf(V::answered, 3), 512, 0.0834);
    live.reply(replyOf(V::answered, 2, true), 512, 0.5);
    live.reply(replyOf(V::wrong, 4), 511, 0);
    live.reply(replyOf(V::late, 5), 512, 1200);
    live.reply(replyOf(V::duplicated, 3), 512, 0.09);
    live.reply(replyOf(V::foreign, 0), 512, 0);  // shown by foreign(), with its source
    live.foreign(32, "127.0.0.1:19407");
    live.status(10, LiveOutput::Status{}, true);  // no status line into a pipe
    live.finish();
    EXPECT_EQ(w.text(),
              "512 bytes from 127.0.0.1:8001: seq=3 time=0.083 ms\n"
              "512 bytes from 127.0.0.1:8001: seq=2 time=0.500 ms (reordered)\n"
              "511 bytes from 127.0.0.1:8001: seq=4 (wrong reply)\n"
              "512 bytes from 127.0.0.1:8001: seq=5 time=1200.000 ms (late)\n"
              "512 bytes from 127.0.0.1:8001: seq=3 time=0.090 ms (duplicate)\n"
              "32 bytes from 127.0.0.1:19407: foreign\n");
}

// A late reply to a datagram too far back to remember has no round trip to show.
TEST(LiveOutputTest, LateReplyWithoutASendTimeShowsNoTime) {
    Written w;
    ASSERT_NE(w.file, nullptr);
    LiveOutput live(w.file, false, false, "127.0.0.1:8001");
    live.reply(replyOf(ProbeAccounting::Verdict::late, 7), 512, -1);
    EXPECT_EQ(w.text(), "512 bytes from 127.0.0.1:8001: seq=7 (late)\n");
}

TEST(LiveOutputTest, OnATerminalOneStatusLineRedrawnAtMostFourTimesASecond) {
    Written w;
    LiveOutput live(w.file, true, false, "127.0.0.1:8001");
    ASSERT_TRUE(live.showsStatus());
    live.reply(replyOf(ProbeAccounting::Verdict::answered, 1), 512, 1);  // not shown
    LiveOutput::Status s;
    s.counts.sent = 10;
    s.counts.answered = 9;
    s.counts.lost = 1;
    s.lastRoundTrip = 0.25;
    s.p50 = 0.2;
    s.p99 = 0.3;
    s.elapsed = 2;
    s.progress = 0.5;
    live.status(100.0, s);
    live.status(100.2, s);  // too soon: not drawn
    s.progress = -1;
    live.status(100.3, s);
    s.counts.foreign = 3;  // shown once there are any
    live.status(100.6, s);
    live.finish();
    EXPECT_EQ(w.text(),
              "\r[##########..........]  50% sent 10, answered 9, loss 10.0%, last 0.250 ms, "
              "p50 0.200 ms, p99 0.300 ms, 5/s"
              "\rsent 10, answered 9, loss 10.0%, last 0.250 ms, p50 0.200 ms, p99 0.300 ms, 5/s" +
                  std::string(28, ' ') +
                  "\rsent 10, answered 9, loss 10.0%, foreign 3, last 0.250 ms, p50 0.200 ms, "
                  "p99 0.300 ms, 5/s\n");
}

// A send the system refused: one line on the errors stream, also when quiet, with what the
// error means where it is one a send meets; on a terminal the status line is wiped first and
// drawn again, below the line, at the next redraw whatever the interval.
TEST(LiveOutputTest, RefusedSendsOnTheErrorsStream) {
    Written pipe, quietErrors;
    LiveOutput quiet(pipe.file, false, true, "t", quietErrors.file);
    quiet.sendRefused("localhost:8001 (127.0.0.1:8001)", WSAENETUNREACH);
    quiet.sendRefused("[::1]:8001", 10004);  // WSAEINTR: no send's error
    EXPECT_EQ(pipe.text(), "");
    EXPECT_EQ(quietErrors.text(),
              "morvane-probe: localhost:8001 (127.0.0.1:8001): cannot send: network unreachable "
              "(error 10051)\n"
              "morvane-probe: [::1]:8001: cannot send: refused by the system (error 10004)\n");

    Written screen, errors;
    LiveOutput terminal(screen.file, true, false, "t", errors.file);
    LiveOutput::Status s;
    s.counts.sent = 1;
    terminal.status(10, s);
    terminal.sendRefused("t", WSAEHOSTUNREACH);
    terminal.status(10.1, s);
    terminal.finish();
    const std::string line = LiveOutput::statusText(s);
    EXPECT_EQ(screen.text(),
              "\r" + line + "\r" + std::string(line.size(), ' ') + "\r\r" + line + "\n");
    EXPECT_EQ(errors.text(), "morvane-probe: t: cannot send: host unreachable (error 10065)\n");
}

TEST(LiveOutputTest, QuietShowsNothing) {
    Written w;
    LiveOutput pipe(w.file, false, true, "t");
    pipe.reply(replyOf(ProbeAccounting::Verdict::answered, 1), 512, 1);
    pipe.foreign(32, "127.0.0.1:19407");
    LiveOutput terminal(w.file, true, true, "t");
    terminal.status(1, LiveOutput::Status{}, true);
    terminal.finish();
    EXPECT_EQ(w.text(), "");
}

// Several targets: reply lines after the target as written; the status line has the totals, then
// the targets in the order given (the worst first) as long as they fit in 79 columns.
TEST(LiveOutputTest, SeveralTargets) {
    Written w;
    LiveOutput pipe(w.file, false, false, "first");
    pipe.reply("localhost:8001: ", "127.0.0.1:8001", replyOf(ProbeAccounting::Verdict::answered, 0),
               32, 0.052);
    pipe.reply("b: ", "127.0.0.9:8001", replyOf(ProbeAccounting::Verdict::wrong, 3), 32, 1);
    EXPECT_EQ(w.text(),
              "localhost:8001: 32 bytes from 127.0.0.1:8001: seq=0 time=0.052 ms\n"
              "b: 32 bytes from 127.0.0.9:8001: seq=3 (wrong reply)\n");

    LiveOutput::Status totals;
    totals.counts.sent = 200;
    totals.counts.lost = 30;
    totals.counts.wrong = 1;
    totals.elapsed = 2;
    totals.progress = 0.5;
    const std::vector<LiveOutput::TargetStatus> worst = {
        {"a:1", 0.25, 1.5}, {"b:1", 0.05, 0.1234}, {"127.0.0.200:8001", 0, 9}};
    EXPECT_EQ(LiveOutput::statusText(LiveOutput::Status{}, {{"silent:1", 1, 0}}),
              "sent 0, loss 0.0%, 0/s | silent:1 100.0% -");
    EXPECT_EQ(LiveOutput::statusText(totals, worst),
              "50% sent 200, loss 15.0%, wrong 1, 100/s | a:1 25.0% 1.500 ms");
    totals.progress = -1;
    const std::string line = LiveOutput::statusText(totals, worst);
    EXPECT_EQ(line,
              "sent 200, loss 15.0%, wrong 1, 100/s | a:1 25.0% 1.500 ms | b:1 5.0% 0.123 ms");
    EXPECT_EQ(line.size(), 77u);  // the third would pass LiveOutput::STATUS_WIDTH
}

}  // namespace
