// The Error Estimate of a test packet's timestamp: S (the clock is synchronised to UTC by an
// outside source), Z (the timestamp's format: 0 NTP, 1 PTP), Scale and Multiplier, with
// error = Multiplier × 2^(Scale − 32) s; its 16 bits on the wire and its choice for a clock.
#pragma once

#include <cstdint>

namespace stamp {

struct ErrorEstimate {
    bool synchronised;        // S
    bool ptpFormat;           // Z: the timestamps are PTP's truncated format, not NTP's
    std::uint8_t scale;       // 0 to 63
    std::uint8_t multiplier;  // 1 to 255 in a valid estimate; 0 is never sent

    // The 16 bits, S first: S, Z, Scale (6 bits, its higher bits dropped), Multiplier (8).
    std::uint16_t encode() const;
    // The fields of 16 bits as they came: every value has one, a Multiplier of 0 included.
    static ErrorEstimate decode(std::uint16_t bits);

    // The error it states, in seconds.
    double errorSeconds() const;

    // The estimate for a clock whose readings step by resolutionNanoseconds: NTP format, S as
    // given, and of all Scale and Multiplier pairs whose error covers the step the one of least
    // error (the least Scale among equals). A step of 0 gets the least estimate (Scale 0,
    // Multiplier 1: 2^-32 s); one beyond the greatest (255 × 2^31 s) gets the greatest.
    static ErrorEstimate forResolution(std::uint64_t resolutionNanoseconds, bool synchronised);
};

inline bool operator==(const ErrorEstimate& a, const ErrorEstimate& b) {
    return a.encode() == b.encode();
}
inline bool operator!=(const ErrorEstimate& a, const ErrorEstimate& b) { return !(a == b); }

}  // namespace stamp
