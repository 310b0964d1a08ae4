// The STAMP figures as the summary, the JSON object and the plot show them: the lines and the
// keys of each kind of reflector, and nothing of them without --stamp.
#include "probe/stamp_figures.h"

#include "probe/json_report.h"
#include "probe/summary.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds one fully filled set of figures and checks the exact text that the summary, the JSON
// object and the plot note make of it. The builder returns by value, so each test alters its own
// copy and leaves the others' input alone. The first two tests call the STAMP formatters directly;
// the last goes through the whole run's outputs and then checks the plot note. Expected strings
// are spelled out in full, so a change to a value here must be carried into each of them.
StampFigures statefulFigures() {
    StampFigures f;
    f.reflector = StampReflector::Kind::stateful;
    f.split = true;
    f.forwardLost = 3;
    f.backwardLost = 2;
    f.answered = 35;
    // Has more digits than either output keeps, so rounding is tested: 0.0021 in the summary with
    // four decimals, 0.002123 in the JSON object with six.
    f.residenceMin = 0.0021234;
    f.residenceAvg = 0.003;
    f.residenceMax = 0.0125;
    f.residenceP50 = 0.0029;
    f.residenceP99 = 0.012;
    f.ttlMin = 62;
    f.ttlMax = 64;
    // Number of datagrams behind the one-way percentiles, printed as "(35 datagrams)"; setting it
    // to 0 is how the tests below switch the one-way part off.
    f.oneWay = 35;
    f.forwardP50 = 0.0151;
    f.forwardP99 = 0.0302;
    f.backwardP50 = 0.0163;
    f.backwardP99 = 0.0311;
    return f;
}

TEST(StampFiguresTest, SummaryLinesOfEachKindOfReflector) {
    EXPECT_EQ(formatStampSummary(statefulFigures()),
              "stamp: stateful reflector, 3 lost forward, 2 lost backward\n"
              "residence min/avg/max = 0.0021/0.0030/0.0125 ms, p50/p99 = 0.0029/0.0120 ms; TTL "
              "at the reflector 62 to 64\n"
              "one-way p50/p99 = forward 0.0151/0.0302 ms, backward 0.0163/0.0311 ms (35 "
              "datagrams)\n");
    // The lost counts and one-way percentiles keep their values in this copy; clearing split and
    // oneWay alone must be enough to keep them out of the text.
    StampFigures f = statefulFigures();
    f.split = false;
    f.oneWay = 0;
    const std::string noSplit = formatStampSummary(f);
    // Takes the first line with its newline. Were there no newline, npos + 1 wraps to 0 and the
    // empty string fails the comparison.
    EXPECT_EQ(noSplit.substr(0, noSplit.find('\n') + 1),
              "stamp: stateful reflector whose sequence numbers do not count this run's packets: "
              "the loss is round trip only\n");
    EXPECT_NE(noSplit.find("one-way: not measured (both clocks must be synchronised: "
                           "--clock-synchronised and the reflector's S)\n"),
              std::string::npos);
    f.reflector = StampReflector::Kind::stateless;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with check; the lines after the first are left open.
    EXPECT_EQ(formatStampSummary(f).rfind("stamp: stateless reflector (it copies our sequence "
                                          "numbers): the loss is round trip only\n",
                                          0),
              0u);
    // Compares the whole output: with no reflector known, this one line replaces the residence and
    // one-way lines too.
    EXPECT_EQ(formatStampSummary(StampFigures{}), "stamp: no reply from the reflector\n");
    // Over IPv6 the reflector writes the hop limit where the TTL stands.
    StampFigures six = statefulFigures();
    // Only the wording depends on this flag; the range 62 to 64 still comes from ttlMin and
    // ttlMax, in the summary and in the plot note alike.
    six.hopLimit = true;
    EXPECT_NE(formatStampSummary(six).find("; hop limit at the reflector 62 to 64\n"),
              std::string::npos);
    EXPECT_NE(stampPlotNote(six).find("; hop limit 62 to 64;"), std::string::npos);
}

TEST(StampFiguresTest, JsonObjectWithItsKeysAndItsNulls) {
    const nlohmann::ordered_json full = stampJson(statefulFigures());
    // The ordered JSON type keeps keys in the order of insertion, so comparing the dump fixes the
    // key order as well as the values.
    EXPECT_EQ(full.dump(),
              R"({"reflector":"stateful","forward_lost":3,"backward_lost":2,)"
              R"("residence_ms":{"min":0.002123,"avg":0.003,"max":0.0125,"p50":0.0029,)"
              R"("p99":0.012},"ttl":{"min":62,"max":64},"one_way_ms":{"forward":{"p50":0.0151,)"
              R"("p99":0.0302},"backward":{"p50":0.0163,"p99":0.0311}}})");
    StampFigures f = statefulFigures();
    f.reflector = StampReflector::Kind::stateless;
    f.split = false;
    f.oneWay = 0;
    const nlohmann::ordered_json stateless = stampJson(f);
    EXPECT_EQ(stateless["reflector"], "stateless");
    // forwardLost is still 3 and backwardLost 2 in f: null here means the split is unknown, which
    // a reader must be able to tell from a loss of 0.
    EXPECT_TRUE(stateless["forward_lost"].is_null());
    EXPECT_TRUE(stateless["backward_lost"].is_null());
    EXPECT_TRUE(stateless["one_way_ms"].is_null());
    // Without replies the keys stay, so readers find the same layout: residence_ms and ttl remain
    // objects with null members, while one_way_ms is null as a whole.
    EXPECT_EQ(stampJson(StampFigures{}).dump(),
              R"({"reflector":null,"forward_lost":null,"backward_lost":null,)"
              R"("residence_ms":{"min":null,"avg":null,"max":null,"p50":null,"p99":null},)"
              R"("ttl":{"min":null,"max":null},"one_way_ms":null})");
}

// The run's summary and JSON object carry the figures after the round trips; without them,
// nothing of STAMP's.
TEST(StampFiguresTest, RunOutputsCarryThemOnlyWithStamp) {
    ProbeFigures run;
    run.target = "127.0.0.1:862";
    // The form alone must not bring the STAMP part in; run.stamp is still unset for the two
    // outputs taken next.
    run.form = ReplyForm::stamp;
    run.size = 44;
    const std::string plain = formatSummary(run);
    // Parsing also proves the output is well-formed JSON, as parse throws on bad input and the
    // test then fails.
    const nlohmann::ordered_json plainJson = nlohmann::ordered_json::parse(formatJson(run));
    EXPECT_EQ(plain.find("stamp:"), std::string::npos);
    EXPECT_FALSE(plainJson.contains("stamp"));

    run.stamp = statefulFigures();
    const std::string summary = formatSummary(run);
    // Equal offsets mean the STAMP lines start just where the bandwidth line stood before, so they
    // are inserted ahead of it and the text above keeps its length.
    EXPECT_EQ(summary.find("stamp: stateful reflector"), plain.find("bandwidth send"));
    EXPECT_NE(summary.find("44-byte datagrams, reply form stamp\n"), std::string::npos);
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(formatJson(run));
    // back() is the last member in document order, which holds because the text was parsed into
    // the ordered type.
    EXPECT_EQ(j.back(), stampJson(statefulFigures()));
    EXPECT_EQ(j["form"], "stamp");
    // Changes the form while run.stamp stays set; the name is written with a hyphen in the JSON
    // object.
    run.form = ReplyForm::twampLight;
    EXPECT_EQ(nlohmann::json::parse(formatJson(run))["form"], "twamp-light");

    // The note is a single line and a selection: residence without min, avg and max, and one-way
    // delays by their p50 only, with the summary's four decimals.
    EXPECT_EQ(stampPlotNote(statefulFigures()),
              "STAMP, stateful reflector: 3 lost forward, 2 backward; residence p50 0.0029 ms, "
              "p99 0.0120 ms; TTL 62 to 64; one-way p50 0.0151 ms forward, 0.0163 ms backward");
}

}  // namespace
