// The summary of a run's figures.
#include "probe/summary.h"

#include "tests/probe/some_figures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The whole text is compared, so a change in spacing, order or rounding fails here. The counts
// agree with each other: 7 answered, 2 lost and 1 wrong make the 10 sent, the 20% counts the lost
// without the wrong, and the foreign sources (3, 1 and 1 from others) add up to 5.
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
    // The round-trip figures keep their values, so their lines must give way because of the count,
    // not because the fields are empty.
    f.counts.answered = 0;
    f.form = ReplyForm::automatic;
    // The count and the list of sources are cleared together, to keep the figures consistent.
    f.counts.foreign = 0;
    f.foreignSources.clear();
    const std::string s = formatSummary(f);
    EXPECT_EQ(s.find("foreign replies from"), std::string::npos);
    EXPECT_NE(s.find("rtt: no round trips\n"), std::string::npos);
    EXPECT_EQ(s.find("rtt min"), std::string::npos);
    EXPECT_NE(s.find("reply form unknown"), std::string::npos);
    EXPECT_EQ(f.exitStatus(), 1);
}

// A target that answered nothing, and one that answered everything, beside someFigures().
ProbeFigures silentFigures(const char* target) {
    ProbeFigures f;
    f.target = target;
    f.size = 32;
    f.counts.sent = 10;
    // Lost equals sent, hence the 100% loss; the round-trip fields stay unset, as nothing
    // answered.
    f.counts.lost = 10;
    // In seconds, printed as 1900 ms. It is longer than the 1.8 of flawlessFigures(), so the
    // totals show whether the longest time was taken.
    f.duration = 1.9;
    return f;
}

ProbeFigures flawlessFigures() {
    // Built on the silent target, so lost has to go back to 0 when answered becomes 10, or the
    // counts would exceed the 10 sent.
    ProbeFigures f = silentFigures("127.0.0.2:8001");
    f.form = ReplyForm::echo;
    f.counts.lost = 0;
    f.counts.answered = 10;
    f.rttMin = 0.041;
    f.rttAvg = 0.052;
    f.rttMax = 0.071;
    f.duration = 1.8;
    return f;
}

// The blocks expected here come from formatSummary() itself, so this test covers how they are
// joined and totalled; their own wording is pinned by the first test.
TEST(ProbeSummaryTest, SeveralTargetsBlocksOrLinesThenTotals) {
    const ProbeFigures some = someFigures();
    const ProbeFigures silent = silentFigures("127.0.0.10:8001");
    const ProbeFigures flawless = flawlessFigures();
    // The average tells weighting apart: (7 * 0.0626 + 10 * 0.052) / 17 = 0.0564 prints as 0.056,
    // while a plain mean of the two, 0.0573, would print as 0.057. Loss is taken from the summed
    // counts, 12 of 30.
    const std::vector<ProbeFigures> three = {some, silent, flawless};
    const std::vector<ProbeFigures> twoSilent = {silent, silentFigures("10.1.1.1:7")};
    struct Case {
        const char* what;
        std::vector<ProbeFigures> targets;
        bool quiet;
        std::string expected;
    };
    // Totals appear from two targets on. In the quiet lines the names pad to the longest one, a
    // target without answers has no min/avg/max, and "wrong" is left out when it is 0, in the
    // totals too.
    const Case cases[] = {
        {"none", {}, false, ""},
        {"one", {some}, false, formatSummary(some)},
        {"one, quiet: the block all the same", {some}, true, formatSummary(some)},
        // The minimum of the answering targets only, the average weighted by their answers
        // (7 at 0.0626, 10 at 0.052), the longest time.
        {"three", three, false,
         formatSummary(some) + "\n" + formatSummary(silent) + "\n" + formatSummary(flawless) +
             "\n"
             "--- totals of 3 targets ---\n"
             "30 sent, 17 answered, 12 lost, 1 wrong, 40% loss, time 1900 ms\n"
             "1 late, 3 duplicated, 4 reordered, 5 foreign\n"
             "rtt min/avg/max = 0.041/0.056/0.125 ms\n"
             "1 of 3 targets answered every datagram correctly\n"},
        {"three, quiet", three, true,
         "127.0.0.1:8001  : xmt/rcv/%loss = 10/7/20%, min/avg/max = 0.050/0.063/0.125, wrong = 1\n"
         "127.0.0.10:8001 : xmt/rcv/%loss = 10/0/100%\n"
         "127.0.0.2:8001  : xmt/rcv/%loss = 10/10/0%, min/avg/max = 0.041/0.052/0.071\n"
         "totals          : xmt/rcv/%loss = 30/17/40%, min/avg/max = 0.041/0.056/0.125, "
         "wrong = 1; 1 of 3 targets answered every datagram correctly\n"},
        {"nothing answered", twoSilent, false,
         formatSummary(twoSilent[0]) + "\n" + formatSummary(twoSilent[1]) +
             "\n"
             "--- totals of 2 targets ---\n"
             "20 sent, 0 answered, 20 lost, 0 wrong, 100% loss, time 1900 ms\n"
             "0 late, 0 duplicated, 0 reordered, 0 foreign\n"
             "rtt: no round trips\n"
             "0 of 2 targets answered every datagram correctly\n"},
        // A name shorter than "totals" pads to its width.
        {"a short name, quiet",
         {silentFigures("h:7"), flawless},
         true,
         "h:7            : xmt/rcv/%loss = 10/0/100%\n"
         "127.0.0.2:8001 : xmt/rcv/%loss = 10/10/0%, min/avg/max = 0.041/0.052/0.071\n"
         "totals         : xmt/rcv/%loss = 20/10/50%, min/avg/max = 0.041/0.052/0.071; "
         "1 of 2 targets answered every datagram correctly\n"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the loop goes on to the remaining rows after a
        // mismatch.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formatSummaries(c.targets, c.quiet), c.expected);
    }
}

}  // namespace
