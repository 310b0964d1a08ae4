// The summary and the JSON object of a run's figures.
#include "probe/summary.h"
#include "probe/json_report.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

ProbeFigures someFigures() {
    ProbeFigures f;
    f.target = "127.0.0.1:8001";
    f.date = "2026-12-18 18:52:07 UTC";
    f.form = ReplyForm::morvane;
    f.size = 32;
    f.counts.sent = 10;
    f.counts.answered = 7;
    f.counts.lost = 2;
    f.counts.wrong = 1;
    f.counts.late = 1;
    f.counts.duplicated = 3;
    f.counts.reordered = 4;
    f.counts.foreign = 5;
    f.foreignSources = {{"127.0.0.1:19407", 3}, {"10.0.0.7:8001", 1}};
    f.foreignOthers = 1;
    f.rttMin = 0.05;
    f.rttAvg = 0.0626;
    f.rttMax = 0.125;
    f.rttMdev = 0.01;
    f.p50 = 0.06;
    f.p90 = 0.1;
    f.p99 = 0.125;
    f.p999 = 0.125;
    f.windowMeanLatency = 0.0626;
    f.jitter = 0.02;
    f.windowJitter = 0.015;
    f.sendBandwidth = 160;
    f.receiveBandwidth = 2560.4;
    f.receiveBurstiness = 12;
    f.duration = 1.8;
    return f;
}

TEST(ProbeSummaryTest, HeadingCountsThenFiguresOneLineEach) {
    EXPECT_EQ(formatSummary(someFigures()),
              "--- 127.0.0.1:8001 probe statistics ---\n"
              "10 sent, 7 answered, 2 lost, 1 wrong, 20% loss, time 1800 ms\n"
              "1 late, 3 duplicated, 4 reordered, 5 foreign\n"
              "foreign replies from 127.0.0.1:19407 (3), 10.0.0.7:8001 (1), 1 from others\n"
              "rtt min/avg/max/mdev = 0.050/0.063/0.125/0.010 ms\n"
              "rtt p50/p90/p99/p99.9 = 0.060/0.100/0.125/0.125 ms\n"
              "jitter 0.020 ms (RFC 3550, in send order); last 100 round trips: window mean "
              "0.063 ms, window jitter 0.015 ms\n"
              "bandwidth send 160 B/s, receive 2560 B/s, receive burstiness 12 B/s\n"
              "32-byte datagrams, reply form morvane\n");
}

TEST(ProbeSummaryTest, WithoutRepliesNoRoundTripFigures) {
    ProbeFigures f = someFigures();
    f.counts.answered = 0;
    f.form = ReplyForm::automatic;
    f.counts.foreign = 0;
    f.foreignSources.clear();
    const std::string s = formatSummary(f);
    EXPECT_EQ(s.find("foreign replies from"), std::string::npos);
    EXPECT_NE(s.find("rtt: no round trips\n"), std::string::npos);
    EXPECT_EQ(s.find("rtt min"), std::string::npos);
    EXPECT_NE(s.find("reply form unknown"), std::string::npos);
    EXPECT_EQ(f.exitStatus(), 1);
}

// Round trips and their figures in milliseconds to the clock's microsecond: three decimals.
TEST(ProbeJsonTest, FixedKeysWithTheFigures) {
    const nlohmann::json j = nlohmann::json::parse(formatJson(someFigures()));
    EXPECT_EQ(j["target"], "127.0.0.1:8001");
    EXPECT_EQ(j["form"], "morvane");
    EXPECT_EQ(j["sent"], 10);
    EXPECT_EQ(j["answered"], 7);
    EXPECT_EQ(j["lost"], 2);
    EXPECT_EQ(j["late"], 1);
    EXPECT_EQ(j["duplicated"], 3);
    EXPECT_EQ(j["reordered"], 4);
    EXPECT_EQ(j["wrong"], 1);
    EXPECT_EQ(j["foreign"], 5);
    EXPECT_EQ(j["foreign_sources"], nlohmann::json::parse(R"([{"address":"127.0.0.1:19407",
        "count":3},{"address":"10.0.0.7:8001","count":1}])"));
    EXPECT_EQ(j["foreign_other_sources"], 1);
    EXPECT_EQ(j["rtt_ms"]["min"], 0.05);
    EXPECT_EQ(j["rtt_ms"]["avg"], 0.063);
    EXPECT_EQ(j["rtt_ms"]["max"], 0.125);
    EXPECT_EQ(j["rtt_ms"]["mdev"], 0.01);
    EXPECT_EQ(j["rtt_ms"]["p50"], 0.06);
    EXPECT_EQ(j["rtt_ms"]["p90"], 0.1);
    EXPECT_EQ(j["rtt_ms"]["p99"], 0.125);
    EXPECT_EQ(j["rtt_ms"]["p999"], 0.125);
    EXPECT_EQ(j["jitter_ms"], 0.02);
    EXPECT_EQ(j["window_mean_latency_ms"], 0.063);
    EXPECT_EQ(j["window_jitter_ms"], 0.015);
    EXPECT_EQ(j["send_bandwidth_Bps"], 160);
    EXPECT_EQ(j["receive_bandwidth_Bps"], 2560.4);
    EXPECT_EQ(j["receive_burstiness_Bps"], 12);
    EXPECT_EQ(j["duration_s"], 1.8);
}

TEST(ProbeJsonTest, FiguresWithoutAValueAreNull) {
    ProbeFigures f = someFigures();
    f.counts.answered = 0;
    f.form = ReplyForm::automatic;
    f.receiveBandwidth = HUGE_VAL;  // the record's average over no time
    f.target = "bad\xff name";      // not UTF-8: replaced, not thrown
    const nlohmann::json j = nlohmann::json::parse(formatJson(f));
    EXPECT_TRUE(j["form"].is_null());
    for (const char* key : {"min", "avg", "max", "mdev", "p50", "p90", "p99", "p999"})
        EXPECT_TRUE(j["rtt_ms"][key].is_null()) << key;
    for (const char* key : {"jitter_ms", "window_mean_latency_ms", "window_jitter_ms"})
        EXPECT_TRUE(j[key].is_null()) << key;
    EXPECT_TRUE(j["receive_bandwidth_Bps"].is_null());
    EXPECT_TRUE(j["target"].is_string());
}

}  // namespace
