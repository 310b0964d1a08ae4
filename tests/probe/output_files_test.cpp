// What a run writes while it goes and after: the live output, the CSV rows, the plot's bounded
// data and the SVG picture. Each writes into a temporary file, read back here.
#include "probe/csv_writer.h"
#include "probe/live_output.h"
#include "probe/plot_data.h"
#include "probe/svg_plot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A temporary file, and what has been written to it.
class Written {
public:
    Written() : file(std::tmpfile()) {}
    ~Written() {
        if (file) std::fclose(file);
    }
    std::string text() {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) s.append(chunk, n);
        return s;
    }
    std::FILE* file;
};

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

// Round trips to the clock's microsecond: three decimals of a millisecond.
TEST(CsvWriterTest, HeaderThenOneRowPerDatagram) {
    Written w;
    CsvWriter csv(w.file);
    csv.answered(0, 0.0, 0.0834);
    csv.lost(1, 0.2);
    csv.wrong(2, 0.4);
    EXPECT_TRUE(csv.good());
    EXPECT_EQ(w.text(),
              "sequence,send_time_s,rtt_ms\n"
              "0,0.000000,0.083\n"
              "1,0.200000,lost\n"
              "2,0.400000,wrong\n");
}

// A form's own columns follow the three, in the header and in every row.
TEST(CsvWriterTest, ExtraColumnsAfterTheThree) {
    Written w;
    CsvWriter csv(w.file, "a,b");
    csv.answered(0, 0.0, 0.0834, "1,2");
    csv.lost(1, 0.2, ",");
    csv.wrong(2, 0.4, "x,");
    EXPECT_EQ(w.text(),
              "sequence,send_time_s,rtt_ms,a,b\n"
              "0,0.000000,0.083,1,2\n"
              "1,0.200000,lost,,\n"
              "2,0.400000,wrong,x,\n");
}

TEST(PlotDataTest, LongRunsKeepABoundedEvenlySpreadShare) {
    PlotData d;
    const int offered = 100000;
    for (int i = 0; i < offered; ++i) d.answered(i, 1.0);
    for (int i = 0; i < 12000; ++i) d.lost(i);
    const auto& points = d.points();
    ASSERT_LE(points.size(), PlotData::MAX_POINTS);
    ASSERT_GE(points.size(), PlotData::MAX_POINTS / 2);
    // Every kept point is one of every stride offered, from the first on.
    const double stride = points[1].time - points[0].time;
    EXPECT_EQ(points[0].time, 0);
    for (std::size_t i = 1; i < points.size(); ++i)
        ASSERT_EQ(points[i].time - points[i - 1].time, stride) << i;
    EXPECT_GT(points.back().time, offered - 1 - stride);
    EXPECT_LE(d.lostTimes().size(), PlotData::MAX_MARKS);
    EXPECT_TRUE(d.wrongTimes().empty());
}

TEST(SvgPlotTest, Ticks) {
    EXPECT_EQ(linearTicks(0, 1, 5), (std::vector<double>{0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}));
    EXPECT_EQ(linearTicks(0, 7.3, 10), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(linearTicks(0, 0, 10), std::vector<double>{});
    EXPECT_EQ(logTicks(0.001, 10), (std::vector<double>{0.001, 0.01, 0.1, 1, 10}));
    EXPECT_EQ(logTicks(0.1, 10), (std::vector<double>{0.1, 0.2, 0.5, 1, 2, 5, 10}));
    EXPECT_EQ(logTicks(0, 10), std::vector<double>{});
    EXPECT_FALSE(wantsLogScale(0.05, 1.0));
    EXPECT_TRUE(wantsLogScale(0.05, 1.01));
}

std::size_t occurrences(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(SvgPlotTest, TwoPanelsWithEveryPointMarkAndLine) {
    PlotData d;
    d.answered(0.0, 0.05);
    d.answered(0.1, 0.07);
    d.answered(0.2, 2.0);
    d.lost(0.3);
    d.wrong(0.4);
    SvgPlotInput in;
    in.title = "morvane-probe 127.0.0.1:8001 & <friends>";
    in.subtitle = "3 sent";
    in.data = &d;
    in.cumulative = {{0.05, 1.0 / 3}, {0.07, 2.0 / 3}, {2.0, 1.0}};
    in.p50 = 0.07;
    in.p99 = 2.0;
    in.duration = 0.5;
    const std::string svg = renderSvgPlot(in);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
    EXPECT_NE(svg.find("127.0.0.1:8001 &amp; &lt;friends&gt;"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "<circle"), 3u + 1);             // the points and the legend's
    EXPECT_EQ(occurrences(svg, "stroke=\"#d62728\""), 1u + 1);  // the loss and the legend's
    EXPECT_NE(svg.find("p50 0.070 ms"), std::string::npos);
    EXPECT_NE(svg.find("p99 2.000 ms"), std::string::npos);
    EXPECT_NE(svg.find("time since start (s)"), std::string::npos);
    // A spread of 40 times: the distribution is drawn on a logarithmic axis.
    EXPECT_NE(svg.find("logarithmic axis"), std::string::npos);
    // The line under the counts only when there is one.
    EXPECT_EQ(svg.find("y=\"68.0\""), std::string::npos);
    in.note = "STAMP, stateful reflector";
    EXPECT_NE(renderSvgPlot(in).find("y=\"68.0\" text-anchor=\"middle\" font-size=\"11\">"
                                     "STAMP, stateful reflector</text>"),
              std::string::npos);

    PlotData empty;
    in.data = &empty;
    in.cumulative.clear();
    EXPECT_NE(renderSvgPlot(in).find("no round trips"), std::string::npos);
}

}  // namespace
