// The exposition's text in both formats, against exact expected texts: families of each kind,
// labels, escaping and numbers.
#include "metrics/exposition_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

namespace {

constexpr ExpositionFormat PROM = ExpositionFormat::prometheusText;
constexpr ExpositionFormat OM = ExpositionFormat::openMetrics;

// One run of the writer: write makes the calls, and expected is the whole text that finish() must
// then give in that format. The same function can serve two cases, one for each format, so that
// the tables show just where the formats differ. name becomes part of the test's name, so it must
// be unique and hold only letters, digits and underscores.
struct WriterCase {
    const char* name;
    ExpositionFormat format;
    std::function<void(ExpositionWriter&)> write;
    const char* expected;
};

void counterWithLabels(ExpositionWriter& w) {
    // The family is named without "_total". The writer adds the suffix to the samples in both
    // formats, but to the HELP and TYPE lines only in the Prometheus text.
    w.counterFamily("morvane_probe_sent", "Datagrams sent.");
    w.counter({{"target", "127.0.0.1:8001"}, {"form", "reply512"}}, 10);
    w.counter({{"target", "10.0.0.7:7"}, {"form", "echo"}}, 0);
}

void gaugesWithoutLabels(ExpositionWriter& w) {
    w.gaugeFamily("morvane_probe_up", "1 while answering.");
    w.gauge({}, 1);
    // An empty help text leaves out the HELP line; the TYPE line stays.
    w.gaugeFamily("morvane_probe_jitter_seconds", "");
    w.gauge({}, 0.000125);
}

// Two buckets and the overflow: counts 1, 0, 2 become 1, 1, 3 cumulative.
void histogramWithLabel(ExpositionWriter& w) {
    static const double bounds[] = {2.5e-05, 0.5};
    static const std::uint64_t counts[] = {1, 0, 2};
    w.histogramFamily("rtt_seconds", "Round trips.");
    // The sum is written as given, while the _count line is derived from the bucket counts: 1 + 0
    // + 2 = 3, the same as the +Inf bucket.
    w.histogram({{"target", "a"}}, HistogramSample{bounds, counts, 2, 3.75});
}

// With no observations every line is still written, with zeros: the one bound, +Inf, the sum and
// the count.
void histogramWithoutLabels(ExpositionWriter& w) {
    static const double bounds[] = {1};
    static const std::uint64_t counts[] = {0, 0};
    w.histogramFamily("empty_seconds", "No observation yet.");
    w.histogram({}, HistogramSample{bounds, counts, 1, 0});
}

// The writer keeps the texts of the last bounds; bounds that change, even in the same array and
// of the same count, are written as they are now.
void histogramsWithChangingBounds(ExpositionWriter& w) {
    double bounds[] = {1, 2};
    static const std::uint64_t counts[] = {1, 1, 1};
    w.histogramFamily("h", "");
    w.histogram({{"n", "1"}}, HistogramSample{bounds, counts, 2, 3});
    // The array's address and the number of bounds stay the same here, so a writer that compared
    // only those would repeat le="2" where le="4" is due.
    bounds[1] = 4;
    w.histogram({{"n", "2"}}, HistogramSample{bounds, counts, 2, 3});
    // Now only the first bound counts, and with it the first two counts, the second as the
    // overflow: the buckets read 1 and 2, and the count is 2, not 3.
    w.histogram({{"n", "3"}}, HistogramSample{bounds, counts, 1, 3});
}

void escapes(ExpositionWriter& w) {
    w.gaugeFamily("g", "say \"hi\" \\ then\nmore");
    // The path has a backslash directly before a quote. Each must be escaped by itself, so that
    // pair becomes three backslashes and a quote. The second label shows that an ordinary value
    // after it is left as it is.
    w.gauge({{"path", "C:\\dir\\\"x\"\nnext"}, {"plain", "ok"}}, 2);
}

void counterExtremes(ExpositionWriter& w) {
    w.counterFamily("c", "");
    w.counter({}, std::numeric_limits<std::uint64_t>::max());
    // 2^53 + 1: a counter that passed through a double would come out as 9007199254740992. The
    // empty label value is still written, as k="".
    w.counter({{"k", ""}}, 9007199254740993ULL);  // past what a double holds exactly
}

// The expected texts are C++ literals, so the exposition's own escapes appear escaped once more:
// four backslashes here are two in the output. The comparison is exact, so the order of labels,
// the final line feed and the "# EOF" line all count.
const WriterCase WRITER_CASES[] = {
    {"counter_prometheus", PROM, counterWithLabels,
     "# HELP morvane_probe_sent_total Datagrams sent.\n"
     "# TYPE morvane_probe_sent_total counter\n"
     "morvane_probe_sent_total{target=\"127.0.0.1:8001\",form=\"reply512\"} 10\n"
     "morvane_probe_sent_total{target=\"10.0.0.7:7\",form=\"echo\"} 0\n"},
    {"counter_openmetrics", OM, counterWithLabels,
     "# HELP morvane_probe_sent Datagrams sent.\n"
     "# TYPE morvane_probe_sent counter\n"
     "morvane_probe_sent_total{target=\"127.0.0.1:8001\",form=\"reply512\"} 10\n"
     "morvane_probe_sent_total{target=\"10.0.0.7:7\",form=\"echo\"} 0\n"
     "# EOF\n"},
    {"gauges_prometheus", PROM, gaugesWithoutLabels,
     "# HELP morvane_probe_up 1 while answering.\n"
     "# TYPE morvane_probe_up gauge\n"
     "morvane_probe_up 1\n"
     "# TYPE morvane_probe_jitter_seconds gauge\n"
     "morvane_probe_jitter_seconds 0.000125\n"},
    {"gauges_openmetrics", OM, gaugesWithoutLabels,
     "# HELP morvane_probe_up 1 while answering.\n"
     "# TYPE morvane_probe_up gauge\n"
     "morvane_probe_up 1\n"
     "# TYPE morvane_probe_jitter_seconds gauge\n"
     "morvane_probe_jitter_seconds 0.000125\n"
     "# EOF\n"},
    {"histogram_prometheus", PROM, histogramWithLabel,
     "# HELP rtt_seconds Round trips.\n"
     "# TYPE rtt_seconds histogram\n"
     "rtt_seconds_bucket{target=\"a\",le=\"2.5e-05\"} 1\n"
     "rtt_seconds_bucket{target=\"a\",le=\"0.5\"} 1\n"
     "rtt_seconds_bucket{target=\"a\",le=\"+Inf\"} 3\n"
     "rtt_seconds_sum{target=\"a\"} 3.75\n"
     "rtt_seconds_count{target=\"a\"} 3\n"},
    {"histogram_openmetrics", OM, histogramWithLabel,
     "# HELP rtt_seconds Round trips.\n"
     "# TYPE rtt_seconds histogram\n"
     "rtt_seconds_bucket{target=\"a\",le=\"2.5e-05\"} 1\n"
     "rtt_seconds_bucket{target=\"a\",le=\"0.5\"} 1\n"
     "rtt_seconds_bucket{target=\"a\",le=\"+Inf\"} 3\n"
     "rtt_seconds_sum{target=\"a\"} 3.75\n"
     "rtt_seconds_count{target=\"a\"} 3\n"
     "# EOF\n"},
    {"histogram_no_labels", PROM, histogramWithoutLabels,
     "# HELP empty_seconds No observation yet.\n"
     "# TYPE empty_seconds histogram\n"
     "empty_seconds_bucket{le=\"1\"} 0\n"
     "empty_seconds_bucket{le=\"+Inf\"} 0\n"
     "empty_seconds_sum 0\n"
     "empty_seconds_count 0\n"},
    {"histogram_bounds_change", PROM, histogramsWithChangingBounds,
     "# TYPE h histogram\n"
     "h_bucket{n=\"1\",le=\"1\"} 1\n"
     "h_bucket{n=\"1\",le=\"2\"} 2\n"
     "h_bucket{n=\"1\",le=\"+Inf\"} 3\n"
     "h_sum{n=\"1\"} 3\n"
     "h_count{n=\"1\"} 3\n"
     "h_bucket{n=\"2\",le=\"1\"} 1\n"
     "h_bucket{n=\"2\",le=\"4\"} 2\n"
     "h_bucket{n=\"2\",le=\"+Inf\"} 3\n"
     "h_sum{n=\"2\"} 3\n"
     "h_count{n=\"2\"} 3\n"
     "h_bucket{n=\"3\",le=\"1\"} 1\n"
     "h_bucket{n=\"3\",le=\"+Inf\"} 2\n"
     "h_sum{n=\"3\"} 3\n"
     "h_count{n=\"3\"} 2\n"},
    // Label values escape backslash, quote and line feed in both formats; HELP escapes the quote
    // only in OpenMetrics (the older format reads \" there as an error).
    {"escapes_prometheus", PROM, escapes,
     "# HELP g say \"hi\" \\\\ then\\nmore\n"
     "# TYPE g gauge\n"
     "g{path=\"C:\\\\dir\\\\\\\"x\\\"\\nnext\",plain=\"ok\"} 2\n"},
    {"escapes_openmetrics", OM, escapes,
     "# HELP g say \\\"hi\\\" \\\\ then\\nmore\n"
     "# TYPE g gauge\n"
     "g{path=\"C:\\\\dir\\\\\\\"x\\\"\\nnext\",plain=\"ok\"} 2\n"
     "# EOF\n"},
    {"counter_integers_exact", PROM, counterExtremes,
     "# TYPE c_total counter\n"
     "c_total 18446744073709551615\n"
     "c_total{k=\"\"} 9007199254740993\n"},
    {"empty_prometheus", PROM, [](ExpositionWriter&) {}, ""},
    {"empty_openmetrics", OM, [](ExpositionWriter&) {}, "# EOF\n"},
};

class ExpositionWriterTest : public testing::TestWithParam<WriterCase> {};

// Each case gets a writer of its own, so no bounds kept from another histogram case can affect its
// text.
TEST_P(ExpositionWriterTest, WritesExactText) {
    const WriterCase& c = GetParam();
    ExpositionWriter w(c.format);
    c.write(w);
    EXPECT_EQ(w.finish(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpositionWriterTest, testing::ValuesIn(WRITER_CASES),
                         [](const testing::TestParamInfo<WriterCase>& param) {
                             // Names each test after its case instead of its index, so a failure
                             // shows which row of the table it came from.
                             return std::string(param.param.name);
                         });

// A writer is reused from scrape to scrape: start() drops the text and may change the format, and
// finish() may be called on each exposition once.
TEST(ExpositionWriterReuseTest, StartBeginsAFreshExpositionInTheNewFormat) {
    ExpositionWriter w(OM);
    counterWithLabels(w);
    // The text is not looked at here; the call completes the first exposition, so that start() is
    // tried on a writer that has already been finished.
    w.finish();
    w.start(PROM);
    EXPECT_EQ(w.format(), PROM);
    w.gaugeFamily("g", "");
    w.gauge({}, 1);
    // Neither the earlier counters nor the "# EOF" of the OpenMetrics exposition may remain.
    EXPECT_EQ(w.finish(), "# TYPE g gauge\ng 1\n");
    w.start(OM);
    // With nothing written since start(), only the end mark is left; the gauge of the exposition
    // before is gone.
    EXPECT_EQ(w.finish(), "# EOF\n");
}

struct NumberCase {
    double value;
    const char* text;
};

// The digits must be as few as still name the same double. 0.1 + 0.2 needs all 17, because 0.3 is
// a different double, while 0.1 needs just one. The rows around 1e-04 and 1e21 fix where the
// notation changes.
const NumberCase NUMBER_CASES[] = {
    {0, "0"},
    {-0.0, "-0"},
    {1, "1"},
    {-42, "-42"},
    {0.1, "0.1"},
    {0.1 + 0.2, "0.30000000000000004"},
    {2.5e-05, "2.5e-05"},  // exponent below -4: exponent notation
    {1e-04, "0.0001"},     // -4 and above: fixed
    {0.00012345, "0.00012345"},
    {26.2144, "26.2144"},
    {9007199254740993.0, "9007199254740992"},  // the double nearest to it
    {1e20, "100000000000000000000"},           // exponent 20: still fixed
    {1e21, "1e+21"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {std::numeric_limits<double>::lowest(), "-1.7976931348623157e+308"},
    {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::numeric_limits<double>::infinity(), "+Inf"},
    {-std::numeric_limits<double>::infinity(), "-Inf"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN"},
};

TEST(ExpositionNumberTest, ShortestTextThatReadsBackAsTheSameDouble) {
    for (const NumberCase& c : NUMBER_CASES) {
        NumberDigits digits;
        // The result is copied into a string at once, so the checks below do not depend on the
        // digits buffer.
        const std::string text(numberText(c.value, digits));
        EXPECT_EQ(text, c.text) << "for " << c.text;
        // NaN equals nothing, itself included, so reading it back could never pass; the infinities
        // are left to the text check too. Minus zero also relies on that check for its sign, since
        // -0.0 == 0.0.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text << " reads back";
        }
        // Starting from a string that is not empty shows that appendNumber() adds at the end and
        // keeps what was there, with the same text as numberText() gives.
        std::string appended = "x=";
        appendNumber(appended, c.value);
        EXPECT_EQ(appended, "x=" + text);
    }
}

}  // namespace
