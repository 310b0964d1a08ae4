// The reflection guard on a clock of the test's own: bursts, refill, sources apart, a table that
// a flood of addresses neither grows nor takes from a steady source, and one whose churning
// hands no source a new burst.
#include "app/reply_limiter.h"

#include "tests/support/heap_counter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint32_t kSource = 0x0100007Fu;  // 127.0.0.1, network byte order
constexpr std::uint32_t kOther = 0x0200007Fu;   // 127.0.0.2
constexpr std::uint32_t kSeed = 12345;

// How many of count datagrams from ip, all at time now, may be answered.
int allowedOf(ReplyLimiter& limiter, std::uint32_t ip, int count, double now) {
    int allowed = 0;
    for (int i = 0; i < count; ++i) allowed += limiter.allow(ip, now) ? 1 : 0;
    return allowed;
}

TEST(ReplyLimiter, ABurstGetsTheLimitThenTheRefill) {
    struct Case {
        double later;        // seconds after the burst
        std::int32_t limit;  // replies per second and burst
        int afterwards;      // replies allowed of a second burst then
    } cases[] = {
        {0.5, 1, 0},       {1.0, 1, 1},
        {0.0, 10, 0},      {0.25, 10, 2},
        {5.0, 10, 10},  // the bucket holds no more than the burst
        {0.0015, 1000, 1}, {0.0000015, 1000000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", " << c.later << " s later");
        ReplyLimiter limiter(c.limit, kSeed);
        EXPECT_EQ(c.limit, allowedOf(limiter, kSource, c.limit * 3 + 5, 100.0));
        EXPECT_EQ(c.afterwards, allowedOf(limiter, kSource, c.limit * 3 + 5, 100.0 + c.later));
    }
}

TEST(ReplyLimiter, ASecondSourceIsNotHeldBackByTheFirst) {
    ReplyLimiter limiter(5, kSeed);
    EXPECT_EQ(5, allowedOf(limiter, kSource, 1000, 1.0));
    EXPECT_EQ(5, allowedOf(limiter, kOther, 1000, 1.0));
    // Ports do not count: the address is the source.
    EXPECT_FALSE(limiter.allow(kSource, 1.0));
    EXPECT_EQ(2, limiter.sourcesHeld());
}

// An IPv6 source counts by its /64: every address of one /64 takes from one bucket, so that
// neither a host's own addresses nor a forged flood spread over a network's /64 multiply the
// limit; another /64, even the next one, has a bucket of its own.
TEST(ReplyLimiter, IPv6SourcesShareABucketPerSlash64) {
    ReplyLimiter limiter(5, kSeed);
    std::uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1};
    int allowed = 0;
    for (int host = 0; host < 1000; ++host) {
        // Every byte of the interface identifier differs from one datagram to the next.
        for (int i = 8; i < 16; ++i) address[i] = static_cast<std::uint8_t>(host * 37 + i);
        allowed += limiter.allowIPv6(address, 1.0) ? 1 : 0;
    }
    EXPECT_EQ(5, allowed);
    EXPECT_EQ(1, limiter.sourcesHeld());
    for (int next : {7, 3, 0}) {
        SCOPED_TRACE(next);
        std::uint8_t other[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1};
        other[next] ^= 1;
        int allowedOther = 0;
        for (int i = 0; i < 100; ++i) allowedOther += limiter.allowIPv6(other, 1.0) ? 1 : 0;
        EXPECT_EQ(5, allowedOther);
    }
    // The refill, as for an IPv4 source.
    EXPECT_TRUE(limiter.allowIPv6(address, 1.3));
    EXPECT_FALSE(limiter.allowIPv6(address, 1.3));
}

TEST(ReplyLimiter, AFloodOfAddressesKeepsTheTableBoundedAndASteadySourceLimited) {
    // 100,000 addresses of 10.0.0.0/8, each sending once, 100 per millisecond; among them one
    // steady source asks once per millisecond. Over the second the steady source may get its
    // burst and its refill (20 + 20 replies), however the flood stirs the table.
    const std::int32_t limit = 20;
    ReplyLimiter limiter(limit, kSeed);
    const long allocationsBefore = heap::allocations.load();
    int steadyAllowed = 0;
    int floodAllowed = 0;
    for (std::uint32_t i = 0; i < 100000; ++i) {
        const std::uint32_t millisecond = i / 100;
        const double now = 1000.0 + millisecond * 0.001;
        const std::uint32_t spoofed = 0x0A000000u | (i + 1);  // host order, then as stored
        floodAllowed += limiter.allow(__builtin_bswap32(spoofed), now) ? 1 : 0;
        if (i % 100 == 0) steadyAllowed += limiter.allow(kSource, now) ? 1 : 0;
    }
    EXPECT_EQ(0, heap::allocations.load() - allocationsBefore);
    EXPECT_EQ(ReplyLimiter::kEntries, limiter.sourcesHeld());
    // Each new address gets its first reply.
    EXPECT_EQ(100000, floodAllowed);
    EXPECT_GE(steadyAllowed, limit);
    EXPECT_LE(steadyAllowed, 2 * limit + 1);
}

// Datagrams from count addresses of 10.0.0.0/8 not seen before (from *next on), a tenth of a
// microsecond apart from time from on: enough to push any one source out of its set.
void churn(ReplyLimiter& limiter, std::uint32_t* next, int count, double from) {
    for (int i = 0; i < count; ++i) {
        limiter.allow(__builtin_bswap32(0x0A000000u | (*next)++), from + (i + 1) * 1e-7);
    }
}

constexpr int kChurn = 2 * ReplyLimiter::kEntries;

TEST(ReplyLimiter, ChurningTheTableGivesNoSourceANewBurst) {
    // A victim asks four times its limit per second, for three seconds, and between any two of
    // its datagrams the table is churned by fresh addresses. It may have its burst and three
    // seconds of refill, as if it had never been pushed out.
    const std::int32_t limits[] = {1, 2, 50};
    for (const std::int32_t limit : limits) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        ReplyLimiter limiter(limit, kSeed);
        std::uint32_t next = 1;
        const int asks = 12 * limit;
        const double step = 0.25 / limit;
        int allowed = 0;
        for (int i = 0; i < asks; ++i) {
            const double now = 100.0 + i * step;
            allowed += limiter.allow(kSource, now) ? 1 : 0;
            churn(limiter, &next, kChurn, now);
        }
        const double seconds = (asks - 1) * step;
        EXPECT_LE(allowed, limit + static_cast<int>(limit * seconds));
        // Strangers that left their bucket in its slot may hold it back a little, not much.
        EXPECT_GE(allowed, limit + static_cast<int>(limit * seconds) / 2);
    }
}

TEST(ReplyLimiter, ASourcePushedOutComesBackWithWhatItHadLeft) {
    struct Case {
        double later;    // seconds after the burst that it asks again, the table churned between
        int afterwards;  // replies allowed then
    } cases[] = {{0.0, 0}, {0.1, 0}, {0.2, 1}, {0.5, 2}, {1.0, 5}, {10.0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.later << " s later");
        ReplyLimiter limiter(5, kSeed);
        std::uint32_t next = 1;
        EXPECT_EQ(5, allowedOf(limiter, kSource, 10, 100.0));
        churn(limiter, &next, kChurn, 100.0);
        EXPECT_EQ(c.afterwards, allowedOf(limiter, kSource, 10, 100.0 + c.later));
    }
}

TEST(ReplyLimiter, AClientNewToTheServiceGetsItsBurstAfterAChurn) {
    // What churned the table leaves slots that took a bucket; a second later they are full
    // again, and a client the service has not met gets its whole burst at once.
    ReplyLimiter limiter(5, kSeed);
    std::uint32_t next = 1;
    EXPECT_EQ(5, allowedOf(limiter, kSource, 10, 100.0));
    for (int i = 0; i < 10; ++i) churn(limiter, &next, kChurn, 100.0 + i * 0.01);
    EXPECT_EQ(5, allowedOf(limiter, kOther, 10, 101.1));
    // Nor is any of the churning addresses held back on its first datagram.
    int fresh = 0;
    for (int i = 0; i < 1000; ++i)
        fresh += limiter.allow(__builtin_bswap32(0x0B000000u | i), 101.1);
    EXPECT_EQ(1000, fresh);
}

}  // namespace
