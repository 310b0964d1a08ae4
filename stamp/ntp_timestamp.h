// NTP timestamps as the test packets carry them: 32 bits of seconds since 1 January 1900 and a
// 32-bit fraction of a second (units of 2^-32 s); their conversions from and to the time of day,
// across the era wrap of the seconds (first on 7 February 2036), and to seconds as figures.
#pragma once

#include "toolkit/platform/platform.h"

#include <cstdint>

namespace stamp {

// Seconds from 1 January 1900 to 1 January 1970.
constexpr std::int64_t NTP_SECONDS_AT_1970 = 2208988800;

struct NtpTimestamp {
    std::uint32_t seconds;   // since 1 January 1900, modulo 2^32 (the era)
    std::uint32_t fraction;  // of a second, in units of 2^-32 s

    // The 64-bit fixed-point value: seconds in the high half, fraction in the low one.
    std::uint64_t value() const { return (std::uint64_t{seconds} << 32) | fraction; }
    static NtpTimestamp fromValue(std::uint64_t v) {
        return NtpTimestamp{static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
    }
};

inline bool operator==(NtpTimestamp a, NtpTimestamp b) { return a.value() == b.value(); }
inline bool operator!=(NtpTimestamp a, NtpTimestamp b) { return !(a == b); }

// The timestamp of a time of day (nanoseconds 0 to 999,999,999), its fraction rounded to the
// nearest 2^-32 s and its seconds taken modulo the era: any time, before 1900 or after 2036,
// has one.
NtpTimestamp ntpFromTime(const platform::PreciseTime& time);

// The time of day that t stands for: of all the times whose timestamp has t's seconds, the one
// nearest the reference time (seconds since 1970), so the right era for any t within 68 years
// of it; the nanoseconds rounded to the nearest, carried into the seconds at 10^9.
platform::PreciseTime timeFromNtp(NtpTimestamp t, std::int64_t referenceUnixSeconds);

// later − earlier in units of 2^-32 s, read as the difference of least magnitude modulo 2^64,
// so right across an era wrap for any two timestamps less than 68 years apart.
std::int64_t ntpUnitsBetween(NtpTimestamp earlier, NtpTimestamp later);

// later − earlier in seconds (ntpUnitsBetween over 2^32): exact to the unit for differences
// below 2^21 s (24 days), the nearest double beyond.
double ntpSecondsBetween(NtpTimestamp earlier, NtpTimestamp later);

// Units of 2^-32 s as seconds, for differences that the caller has already combined.
double ntpUnitsToSeconds(std::int64_t units);

// t moved by seconds (negative: back), rounded to the nearest unit, modulo the era; for
// |seconds| below 2^31.
NtpTimestamp ntpAddSeconds(NtpTimestamp t, double seconds);

}  // namespace stamp
