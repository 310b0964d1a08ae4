// Network byte order for the packet sources of this folder: loads and stores of 8, 16, 32 and
// 64 bits at a byte pointer, with no alignment asked of it.
#pragma once

#include "stamp/ntp_timestamp.h"

#include <cstddef>
#include <cstdint>

namespace stamp {
namespace wire {

inline std::uint16_t load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t load32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

inline NtpTimestamp loadTimestamp(const std::uint8_t* p) {
    return NtpTimestamp{load32(p), load32(p + 4)};
}

inline void store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void storeTimestamp(std::uint8_t* p, NtpTimestamp t) {
    store32(p, t.seconds);
    store32(p + 4, t.fraction);
}

// Whether every byte of p[0, n) is zero.
inline bool allZero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace wire
}  // namespace stamp
