// The JSON object of a run's figures.
#include "probe/json_report.h"

#include "tests/probe/some_figures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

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
