// Where a metrics endpoint listens, read from the "[ADDR:]PORT" that both programs take: the one
// place that reads such a text, so that IPv6 forms can join it later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ListenAddress {
    std::uint32_t ipv4 = 0;  // host byte order; 0 is every address (0.0.0.0)
    std::uint16_t port = 0;  // 0 lets the system choose

    // "ADDR:PORT" in dotted form, as it can be read back.
    std::string text() const;
};

// Reads "PORT" (every address) or "ADDR:PORT", ADDR a whole dotted IPv4 address (four decimal
// numbers from 0 to 255) and PORT a decimal number from 0 to 65535, leading zeros allowed in both.
// On success fills *address and returns true; otherwise returns false with *error saying what is
// wrong in one phrase (for the program's own message), and leaves *address as it was.
bool parseListenAddress(std::string_view text, ListenAddress* address, std::string* error);
