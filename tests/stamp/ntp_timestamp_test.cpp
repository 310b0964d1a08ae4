// NTP timestamps: known instants and their bits, the era wrap of 2036 both ways, nanoseconds
// through the fraction and back, and differences exact to the unit.
#include "stamp/ntp_timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using stamp::NtpTimestamp;

struct Instant {
    const char* name;
    std::int64_t unixSeconds;
    std::uint32_t nanoseconds;
    std::uint32_t ntpSeconds;
    std::uint32_t fraction;
};

// Worked out by hand from the origin 1900-01-01 and 2208988800 s to 1970; 2^32 s after the origin
// is 2036-02-07 06:28:16 UTC, where the seconds start again from 0.
const Instant kInstants[] = {
    {"1900-01-01", -2208988800, 0, 0, 0},
    {"1970-01-01", 0, 0, 2208988800u, 0},
    {"1970-01-01 + 1 ns", 0, 1, 2208988800u, 4},
    {"2024-02-29 12:00:00.5", 1709208000, 500000000, 3918196800u, 0x80000000u},
    {"2036-02-07 06:28:15.999999999", 2085978495, 999999999, 0xFFFFFFFFu, 4294967292u},
    {"2036-02-07 06:28:16 (era 1 begins)", 2085978496, 0, 0, 0},
    {"2040-01-01", 2208988800, 0, 123010304u, 0},
    {"2040-01-01 + 0.123456789", 2208988800, 123456789, 123010304u, 530242871u},
};

TEST(NtpTimestamp, KnownInstantsHaveTheirSecondsAndFraction) {
    for (const Instant& i : kInstants) {
        const NtpTimestamp t = stamp::ntpFromTime({i.unixSeconds, i.nanoseconds});
        EXPECT_EQ(i.ntpSeconds, t.seconds) << i.name;
        EXPECT_EQ(i.fraction, t.fraction) << i.name;
    }
}

// Each timestamp read back next to a reference anywhere within 68 years of it is its instant,
// to the nanosecond, whichever era the reference lies in.
TEST(NtpTimestamp, TimestampsReadBackToTheirInstantNearAReference) {
    constexpr std::int64_t kYear = 31556952;
    for (const Instant& i : kInstants) {
        const NtpTimestamp t{i.ntpSeconds, i.fraction};
        for (const std::int64_t offset :
             {std::int64_t{0}, 60 * kYear, -60 * kYear, std::int64_t{1000}}) {
            const platform::PreciseTime back = stamp::timeFromNtp(t, i.unixSeconds + offset);
            EXPECT_EQ(i.unixSeconds, back.seconds) << i.name << ", reference offset " << offset;
            EXPECT_EQ(i.nanoseconds, back.nanoseconds) << i.name << ", reference offset " << offset;
        }
    }
}

// The same bits are 1900 to a reference of 1910, and 2036 to a reference of 2030.
TEST(NtpTimestamp, TheReferenceChoosesTheEra) {
    const NtpTimestamp zero{0, 0};
    EXPECT_EQ(-2208988800, stamp::timeFromNtp(zero, -1893456000).seconds);  // 1910-01-01
    EXPECT_EQ(2085978496, stamp::timeFromNtp(zero, 1893456000).seconds);    // 2030-01-01
}

TEST(NtpTimestamp, NanosecondsSurviveTheFraction) {
    for (const std::uint32_t ns :
         {0u, 1u, 2u, 3u, 499999999u, 500000000u, 500000001u, 999999998u, 999999999u}) {
        const platform::PreciseTime back =
            stamp::timeFromNtp(stamp::ntpFromTime({1700000000, ns}), 1700000000);
        EXPECT_EQ(1700000000, back.seconds) << ns;
        EXPECT_EQ(ns, back.nanoseconds) << ns;
    }
}

// A fraction within half a nanosecond of the next second is read as that second, not as
// 1,000,000,000 nanoseconds.
TEST(NtpTimestamp, FractionJustBelowASecondRoundsIntoTheNextSecond) {
    const platform::PreciseTime back = stamp::timeFromNtp({2208988800u, 0xFFFFFFFFu}, 0);
    EXPECT_EQ(1, back.seconds);
    EXPECT_EQ(0u, back.nanoseconds);
}

TEST(NtpTimestamp, DifferencesAreExactAndCrossTheEraWrap) {
    struct Case {
        NtpTimestamp earlier;
        NtpTimestamp later;
        std::int64_t units;
        double seconds;
    };
    const Case cases[] = {
        {{100, 0}, {100, 1}, 1, 1.0 / 4294967296.0},
        {{100, 1}, {100, 0}, -1, -1.0 / 4294967296.0},
        // A day and one unit: 53 bits hold it whole.
        {{100, 0}, {100 + 86400, 1}, 86400LL * 4294967296LL + 1, 86400.0 + 1.0 / 4294967296.0},
        // Across 2036: from the last half second of era 0 to a quarter second into era 1.
        {{0xFFFFFFFFu, 0x80000000u}, {0, 0x40000000u}, 0xC0000000LL, 0.75},
        {{0, 0x40000000u}, {0xFFFFFFFFu, 0x80000000u}, -0xC0000000LL, -0.75},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.units, stamp::ntpUnitsBetween(c.earlier, c.later));
        EXPECT_EQ(c.seconds, stamp::ntpSecondsBetween(c.earlier, c.later));
    }
}

TEST(NtpTimestamp, AddingSecondsRoundsToTheUnitAndWrapsTheEra) {
    EXPECT_EQ((NtpTimestamp{0, 0x40000000u}),
              stamp::ntpAddSeconds({0xFFFFFFFFu, 0x80000000u}, 0.75));
    EXPECT_EQ((NtpTimestamp{0xFFFFFFFFu, 0x80000000u}),
              stamp::ntpAddSeconds({0, 0x40000000u}, -0.75));
    EXPECT_EQ((NtpTimestamp{7, 1}), stamp::ntpAddSeconds({7, 0}, 0.6 / 4294967296.0));
    EXPECT_EQ((NtpTimestamp{7, 0}), stamp::ntpAddSeconds({7, 0}, 0.4 / 4294967296.0));
}

}  // namespace
