// Where a run's foreign replies came from: the first few source addresses and ports seen, each
// with its count, and how many came from sources beyond them.
#pragma once

#include "toolkit/net/address.h"

#include <cstdint>
#include <string>

class ForeignSources {
public:
    // Sources kept one by one; replies from further sources only add to others().
    static constexpr std::size_t MAX_SOURCES = 8;

    struct Source {
        NAVRILnet_address_c address;  // of either family, with its port
        std::uint64_t count = 0;
    };

    // Counts a foreign reply from source. Allocates nothing.
    void add(const NAVRILnet_address_c& source);
    // The same from the IPv4 address ip (network byte order) and port (host byte order).
    void add(std::uint32_t ip, std::uint16_t port) { add(NAVRILnet_address_c::ipv4(ip, port)); }

    // The sources kept, in the order they were first seen.
    std::size_t size() const { return kept; }
    const Source& operator[](std::size_t i) const { return sources[i]; }
    // Foreign replies from sources that were not kept.
    std::uint64_t others() const { return otherCount; }

    // "127.0.0.1:19407", "[::1]:19407".
    static std::string addressText(const NAVRILnet_address_c& address);
    static std::string addressText(std::uint32_t ip, std::uint16_t port) {
        return addressText(NAVRILnet_address_c::ipv4(ip, port));
    }

private:
    Source sources[MAX_SOURCES];
    std::size_t kept = 0;
    std::uint64_t otherCount = 0;
};
