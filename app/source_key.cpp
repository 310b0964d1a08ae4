// The keyed fold of an IPv6 source.
#include "app/source_key.h"

std::uint32_t ipv6SourceKey(const std::uint8_t* address, std::int32_t prefixBytes,
                            std::uint32_t seed) {
    std::uint64_t h =
        0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(seed) * 0xD6E8FEB86659FD93ull);
    for (std::int32_t at = 0; at < prefixBytes; at += 8) {
        std::uint64_t word = 0;
        for (std::int32_t i = 0; i < 8 && at + i < prefixBytes; ++i)
            word = word << 8 | address[at + i];
        // A multiply and a fold per word: every bit of the word reaches the high bits.
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
}
