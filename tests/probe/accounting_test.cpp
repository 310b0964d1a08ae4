// The account of a run: each datagram ends as exactly one of answered, lost or wrong, and late,
// duplicated, reordered and foreign replies are counted beside them. Times are chosen numbers.
#include "probe/accounting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using V = ProbeAccounting::Verdict;

struct Counts {
    std::uint64_t answered, lost, wrong, late, duplicated, reordered, foreign;
};

void expectCounts(const ProbeAccounting& a, const Counts& c) {
    EXPECT_EQ(a.counts().answered, c.answered);
    EXPECT_EQ(a.counts().lost, c.lost);
    EXPECT_EQ(a.counts().wrong, c.wrong);
    EXPECT_EQ(a.counts().late, c.late);
    EXPECT_EQ(a.counts().duplicated, c.duplicated);
    EXPECT_EQ(a.counts().reordered, c.reordered);
    EXPECT_EQ(a.counts().foreign, c.foreign);
    // Every datagram sent is answered, lost, wrong or still in flight.
    EXPECT_EQ(a.counts().sent,
              a.counts().answered + a.counts().lost + a.counts().wrong + a.inFlight());
}

TEST(ProbeAccountingTest, EveryKindOfReplyIsSortedAndCounted) {
    ProbeAccounting a(1.0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.sent(10.0 + i * 0.1), static_cast<std::uint64_t>(i));
    EXPECT_EQ(a.inFlight(), 6u);

    const ProbeAccounting::Reply first = a.reply(0, true, 10.25);
    EXPECT_EQ(first.verdict, V::answered);
    EXPECT_NEAR(first.roundTrip, 0.25, 1e-12);
    EXPECT_EQ(a.reply(0, true, 10.3).verdict, V::duplicated);
    EXPECT_EQ(a.reply(2, true, 10.4).verdict, V::answered);
    const ProbeAccounting::Reply behind = a.reply(1, true, 10.45);  // after the later 2
    EXPECT_EQ(behind.verdict, V::answered);
    EXPECT_TRUE(behind.reordered);
    EXPECT_EQ(a.reply(3, false, 10.5).verdict, V::wrong);
    EXPECT_EQ(a.reply(3, true, 10.55).verdict, V::duplicated);  // a further reply, now right
    EXPECT_EQ(a.reply(9, true, 10.6).verdict, V::foreign);      // never sent
    expectCounts(a, {3, 0, 1, 0, 2, 1, 1});

    // Datagram 4 runs out at 11.4 and 5 at 11.5; a reply after that is late.
    std::uint64_t sequence = 0;
    double sendTime = 0;
    EXPECT_FALSE(a.takeLost(11.39, &sequence, &sendTime));
    EXPECT_DOUBLE_EQ(a.nextDeadline(), 11.4);
    ASSERT_TRUE(a.takeLost(11.45, &sequence, &sendTime));
    EXPECT_EQ(sequence, 4u);
    EXPECT_DOUBLE_EQ(sendTime, 10.4);
    EXPECT_FALSE(a.takeLost(11.45, &sequence, &sendTime));
    EXPECT_EQ(a.reply(4, true, 11.46).verdict, V::late);
    EXPECT_EQ(a.reply(5, true, 11.47).verdict, V::answered);
    expectCounts(a, {4, 1, 1, 1, 2, 1, 1});
    EXPECT_EQ(a.inFlight(), 0u);
    EXPECT_LT(a.nextDeadline(), 0);
}

TEST(ProbeAccountingTest, LowBitsOfAReplyNameTheLatestDatagramWithThem) {
    ProbeAccounting a(1.0);
    std::uint64_t sequence = 0;
    EXPECT_FALSE(a.sequenceOf(0, &sequence));  // nothing sent yet
    for (int i = 0; i < 3; ++i) a.sent(0);
    ASSERT_TRUE(a.sequenceOf(2, &sequence));
    EXPECT_EQ(sequence, 2u);
    ASSERT_TRUE(a.sequenceOf(0, &sequence));
    EXPECT_EQ(sequence, 0u);
    EXPECT_FALSE(a.sequenceOf(3, &sequence));  // would be before the first datagram
}

TEST(ProbeAccountingTest, DatagramAHistoryBackIsGivenUpAndItsReplyIsLate) {
    ProbeAccounting a(1000.0);
    a.sent(0);  // never answered
    std::uint64_t sequence = 0;
    double sendTime = 0;
    for (std::uint32_t i = 1; i < ProbeAccounting::HISTORY; ++i) {
        a.sent(0);
        a.reply(i, true, 0.001);
    }
    // The next send would take datagram 0's place: it is lost now, long before its limit.
    ASSERT_TRUE(a.takeLost(0.002, &sequence, &sendTime));
    EXPECT_EQ(sequence, 0u);
    a.sent(0.003);
    EXPECT_EQ(a.reply(0, true, 0.004).verdict, V::late);
    expectCounts(a, {ProbeAccounting::HISTORY - 1, 1, 0, 1, 0, 0, 0});
}

// A caller that sends on without takeLost: the datagram whose place the send takes still ends
// exactly once, lost, and the newer one in its place is answered, not late.
TEST(ProbeAccountingTest, SendIntoAPlaceStillOwedConcludesItsDatagramLost) {
    ProbeAccounting a(1000.0);
    a.sent(0);  // never answered
    for (std::uint32_t i = 1; i < ProbeAccounting::HISTORY; ++i) {
        a.sent(0);
        a.reply(i, true, 0.001);
    }
    const std::uint64_t displacing = a.sent(0.002);
    expectCounts(a, {ProbeAccounting::HISTORY - 1, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(a.inFlight(), 1u);
    EXPECT_EQ(a.reply(displacing, true, 0.003).verdict, V::answered);
    std::uint64_t sequence = 0;
    double sendTime = 0;
    EXPECT_FALSE(a.takeLost(HUGE_VAL, &sequence, &sendTime));  // nothing owed is left
    expectCounts(a, {ProbeAccounting::HISTORY, 1, 0, 0, 0, 0, 0});
}

TEST(ProbeAccountingTest, EndOfRunGivesUpEverythingInFlight) {
    ProbeAccounting a(1.0);
    a.sent(0);
    a.sent(0.5);
    std::uint64_t sequence = 0;
    double sendTime = 0;
    int lost = 0;
    while (a.takeLost(HUGE_VAL, &sequence, &sendTime)) ++lost;
    EXPECT_EQ(lost, 2);
    expectCounts(a, {0, 2, 0, 0, 0, 0, 0});
}

}  // namespace
