// The NTP clock: its readings are the platform's time of day, converted, and its Error Estimate
// covers the platform's resolution.
#include "stamp/ntp_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace {

TEST(NtpClock, ReadingsLieBetweenTheTimesOfDayAroundThem) {
    for (int i = 0; i < 100; ++i) {
        platform::PreciseTime before;
        platform::preciseTimeOfDay(&before);
        const stamp::NtpTimestamp now = stamp::ntpNow();
        platform::PreciseTime after;
        platform::preciseTimeOfDay(&after);
        // Only a step of the system's clock between the readings could put these out of order.
        ASSERT_LE(0, stamp::ntpUnitsBetween(stamp::ntpFromTime(before), now)) << i;
        ASSERT_LE(0, stamp::ntpUnitsBetween(now, stamp::ntpFromTime(after))) << i;
    }
}

TEST(NtpClock, ErrorEstimateCoversTheResolution) {
    const std::uint32_t resolution = stamp::ntpClockResolution();
    EXPECT_EQ(platform::preciseTimeResolution(), resolution);
    const stamp::ErrorEstimate stated = stamp::ntpClockErrorEstimate(false);
    std::printf("clock resolution %lu ns: Scale %u, Multiplier %u, %.3f ns\n",
                static_cast<unsigned long>(resolution), stated.scale, stated.multiplier,
                stated.errorSeconds() * 1e9);
    for (const bool synchronised : {false, true}) {
        const stamp::ErrorEstimate e = stamp::ntpClockErrorEstimate(synchronised);
        EXPECT_EQ(synchronised, e.synchronised);
        EXPECT_FALSE(e.ptpFormat);
        EXPECT_GE(e.multiplier, 1);
        EXPECT_EQ(stamp::ErrorEstimate::forResolution(resolution, synchronised), e);
        EXPECT_GE(e.errorSeconds(), resolution * 1e-9);
    }
}

}  // namespace
