// Helpers of the packet tests: byte texts in hex, and a packet copied into a buffer of exactly
// its length, so that a read past the length is a read past the block (which AddressSanitizer
// reports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace stampTest {

// The bytes of a hex text; spaces are skipped.
inline std::vector<std::uint8_t> bytesOf(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (const char c : hex)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string hexOf(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

inline std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    return hexOf(bytes.data(), bytes.size());
}

// The first length bytes of packet in a block of their own (at least one byte long, so that an
// empty packet still has an address).
inline std::vector<std::uint8_t> exactly(const std::vector<std::uint8_t>& packet,
                                         std::size_t length) {
    std::vector<std::uint8_t> copy(packet.begin(),
                                   packet.begin() + static_cast<std::ptrdiff_t>(length));
    copy.shrink_to_fit();
    return copy;
}

}  // namespace stampTest
