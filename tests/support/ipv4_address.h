// The one builder of the tests' IPv4 socket addresses.
#pragma once

#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <cstdint>
#include <cstring>

// An AF_INET address of hostOrderAddress and port (both in host byte order), the rest zero.
inline platform::sockaddr_in ipv4Address(std::uint32_t hostOrderAddress, std::uint16_t port) {
    platform::sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = platform::htons(port);
    a.sin_addr.s_addr = platform::htonl(hostOrderAddress);
    return a;
}

// 127.0.0.1 and port.
inline platform::sockaddr_in loopbackAddress(std::uint16_t port = 0) {
    return ipv4Address(0x7F000001u, port);
}
