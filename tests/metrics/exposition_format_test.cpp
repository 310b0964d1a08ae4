// The format that a scraper's Accept header asks for, and each format's content type.
#include "metrics/exposition_format.h"

#include <gtest/gtest.h>

namespace {

struct AcceptCase {
    const char* accept;
    ExpositionFormat format;
};

constexpr ExpositionFormat PROM = ExpositionFormat::prometheusText;
constexpr ExpositionFormat OM = ExpositionFormat::openMetrics;

const AcceptCase ACCEPT_CASES[] = {
    {"", PROM},
    {"*/*", PROM},
    {"text/plain;version=0.0.4", PROM},
    {"application/json", PROM},
    {"application/openmetrics-text", OM},
    {"application/openmetrics-text; version=1.0.0; charset=utf-8", OM},
    // What a Prometheus server sends: OpenMetrics first, the text format as a fall-back.
    {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
     "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
     OM},
    {"text/plain;q=0.9, Application/OpenMetrics-Text ;q=0.5", OM},  // any place, any case
    {"application/openmetrics-text;q=0", PROM},                     // refused outright
    {"application/openmetrics-text; Q = 0.000", PROM},
    {"application/openmetrics-text;q=0.001", OM},
    {"application/openmetrics-text;q=1", OM},
    {"application/openmetrics-textual", PROM},            // another type that starts the same
    {"text/plain;x=application/openmetrics-text", PROM},  // a parameter is no media range
    {",,application/openmetrics-text,", OM},
};

TEST(ExpositionFormatTest, AcceptHeaderChoosesTheFormat) {
    for (const AcceptCase& c : ACCEPT_CASES) {
        EXPECT_EQ(formatForAccept(c.accept), c.format) << "Accept: " << c.accept;
    }
}

TEST(ExpositionFormatTest, ContentTypeOfEachFormat) {
    EXPECT_STREQ(contentType(PROM), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_STREQ(contentType(OM), "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

}  // namespace
