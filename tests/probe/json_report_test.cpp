// The JSON object of a run's figures.
#include "probe/json_report.h"

#include "tests/probe/some_figures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Round trips and their figures in milliseconds to the clock's microsecond: three decimals.
TEST(ProbeJsonTest, FixedKeysWithTheFigures) {
    const nlohmann::json j = nlohmann::json::parse(formatJson(someFigures()));
    EXPECT_EQ(j["target"], "127.0.0.1:8001");
    EXPECT_EQ(j["form"], "morvane");
    EXPECT_EQ(j["sent"], 10);
    EXPECT_EQ(j["answered"], 7);
    EXPECT_EQ(j["lost"], 2);
    EXPECT_EQ(j["refused"], 1);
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

// Several targets: each target's object in the order given, naming the target as written, then
// the run's date, duration and what came from no target.
TEST(ProbeJsonTest, RunOfSeveralTargets) {
    RunFigures run;
    run.targets = {someFigures(), someFigures()};
    run.targets[0].name = "localhost:8001";
    run.targets[1].target = "127.0.0.2:8001";
    run.targets[1].name = "127.0.0.2:8001";
    run.date = "2026-12-18 18:52:07 UTC";
    run.duration = 2.5;
    run.foreign = 2;
    run.foreignSources = {{"10.0.0.9:53", 2}};
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(formatRunJson(run));
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"targets", "date", "duration_s", "foreign",
                                              "foreign_sources", "foreign_other_sources"}));
    ASSERT_EQ(j["targets"].size(), 2u);
    // Each is the target's own object, with its name after the target.
    nlohmann::ordered_json first = j["targets"][0];
    EXPECT_EQ(first["name"], "localhost:8001");
    first.erase("name");
    EXPECT_EQ(first, nlohmann::ordered_json::parse(formatJson(someFigures())));
    EXPECT_EQ(std::next(first.begin()).key(), "date");
    EXPECT_EQ(j["targets"][1]["target"], "127.0.0.2:8001");
    EXPECT_EQ(j["date"], "2026-12-18 18:52:07 UTC");
    EXPECT_EQ(j["duration_s"], 2.5);
    EXPECT_EQ(j["foreign"], 2);
    EXPECT_EQ(j["foreign_sources"],
              nlohmann::ordered_json::parse(R"([{"address":"10.0.0.9:53","count":2}])"));
    EXPECT_EQ(j["foreign_other_sources"], 0);
    // One target's object names no target as written.
    EXPECT_FALSE(nlohmann::json::parse(formatJson(someFigures())).contains("name"));
}

}  // namespace
