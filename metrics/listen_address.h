// Where a metrics endpoint listens, read from the "[ADDR:]PORT" that both programs take: the one
// place that reads such a text, in either family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ListenAddress {
    std::uint32_t ipv4 = 0;  // host byte order; 0 is every address (0.0.0.0)
    std::uint16_t port = 0;  // 0 lets the system choose
    // An IPv6 address in place of ipv4: its 16 bytes in network order (all zero: every IPv6
    // address, ::) and its scope (a link-local address's interface; 0: none).
    bool isIPv6 = false;
    std::uint8_t ipv6[16] = {};
    std::uint32_t scopeId = 0;

    // "ADDR:PORT" in dotted form, or "[ADDR]:PORT" for IPv6 (a scope as its number), as it can
    // be read back.
    std::string text() const;
};

// Reads "PORT" (every IPv4 address), "ADDR:PORT", ADDR a whole dotted IPv4 address (four decimal
// numbers from 0 to 255, leading zeros allowed), or "[ADDR]:PORT", ADDR an IPv6 address as the
// platform reads one ("[::1]:9100"; "[::]:9100" every IPv6 address; a zone after '%'); PORT a
// decimal number from 0 to 65535, leading zeros allowed. On success fills *address and returns
// true; otherwise returns false with *error saying what is wrong in one phrase (for the program's
// own message), and leaves *address as it was.
bool parseListenAddress(std::string_view text, ListenAddress* address, std::string* error);
