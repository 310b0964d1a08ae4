// The summary of a run's figures.
#include "probe/summary.h"

#include "tests/probe/some_figures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
