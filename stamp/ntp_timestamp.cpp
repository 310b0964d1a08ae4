// NTP timestamps: the arithmetic of their conversions, in integers wherever the unit matters.
#include "stamp/ntp_timestamp.h"

#include <cmath>

namespace stamp {

namespace {

constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1000000000;
constexpr double UNITS_PER_SECOND = 4294967296.0;  // 2^32

}  // namespace

NtpTimestamp ntpFromTime(const platform::PreciseTime& time) {
    // ns × 2^32 stays below 2^62; adding half a second's nanoseconds rounds to the nearest unit,
    // and 999,999,999 ns still rounds below 2^32.
    const std::uint64_t fraction =
        ((std::uint64_t{time.nanoseconds} << 32) + NANOSECONDS_PER_SECOND / 2) /
        NANOSECONDS_PER_SECOND;
    // Unsigned arithmetic wraps the seconds into the era, for times before 1900 as well.
    const std::uint64_t seconds =
        static_cast<std::uint64_t>(time.seconds) + static_cast<std::uint64_t>(NTP_SECONDS_AT_1970);
    return NtpTimestamp{static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(fraction)};
}

platform::PreciseTime timeFromNtp(NtpTimestamp t, std::int64_t referenceUnixSeconds) {
    const std::uint32_t referenceSeconds = ntpFromTime({referenceUnixSeconds, 0}).seconds;
    // The distance from the reference's seconds within the era, taken the nearer way round.
    const auto offset = static_cast<std::int32_t>(t.seconds - referenceSeconds);
    std::int64_t seconds = referenceUnixSeconds + offset;
    std::uint64_t nanoseconds =
        (std::uint64_t{t.fraction} * NANOSECONDS_PER_SECOND + (std::uint64_t{1} << 31)) >> 32;
    // A fraction within half a nanosecond of the next second rounds up to it.
    if (nanoseconds == NANOSECONDS_PER_SECOND) {
        nanoseconds = 0;
        ++seconds;
    }
    return platform::PreciseTime{seconds, static_cast<std::uint32_t>(nanoseconds)};
}

std::int64_t ntpUnitsBetween(NtpTimestamp earlier, NtpTimestamp later) {
    return static_cast<std::int64_t>(later.value() - earlier.value());
}

double ntpSecondsBetween(NtpTimestamp earlier, NtpTimestamp later) {
    return ntpUnitsToSeconds(ntpUnitsBetween(earlier, later));
}

double ntpUnitsToSeconds(std::int64_t units) {
    return static_cast<double>(units) / UNITS_PER_SECOND;
}

NtpTimestamp ntpAddSeconds(NtpTimestamp t, double seconds) {
    const auto units = static_cast<std::uint64_t>(std::llround(seconds * UNITS_PER_SECOND));
    return NtpTimestamp::fromValue(t.value() + units);
}

}  // namespace stamp
