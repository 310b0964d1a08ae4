// The other side of the endpoint tests: a bare platform datagram socket on 127.0.0.1, on a port
// of the platform's choice. Waits that expect data are bounded.
#pragma once

#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include "tests/support/ipv4_address.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace loopback {

constexpr std::uint32_t kAddress = 0x7F000001u;  // 127.0.0.1, host byte order
constexpr int kWaitSeconds = 5;                  // limit of every wait that expects data

// The local port of a socket, host byte order; 0 when it has none.
inline std::uint16_t localPort(std::int32_t fd) {
    platform::sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    int len = sizeof a;
    if (platform::getsockname(static_cast<platform::SOCKET>(fd),
                              reinterpret_cast<platform::sockaddr*>(&a), &len) != 0)
        return 0;
    return platform::ntohs(a.sin_port);
}

class Peer {
public:
    Peer() : s(platform::socket(AF_INET, SOCK_DGRAM, 0)) {
        platform::sockaddr_in a = loopbackAddress(0);
        platform::bind(s, reinterpret_cast<platform::sockaddr*>(&a), sizeof a);
        port = localPort(static_cast<std::int32_t>(s));
    }
    ~Peer() { platform::closesocket(s); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Sends length bytes to 127.0.0.1:to; the bytes sent, or SOCKET_ERROR.
    int sendTo(std::uint16_t to, const char* data, int length) {
        platform::sockaddr_in a = loopbackAddress(to);
        return platform::sendto(s, data, length, 0, reinterpret_cast<platform::sockaddr*>(&a),
                                sizeof a);
    }
    int sendTo(std::uint16_t to, const std::string& text) {
        return sendTo(to, text.data(), static_cast<int>(text.size()));
    }

    // Waits at most waitSeconds for a datagram and takes it: its length (its sender's port in
    // *from), or -1 when none came.
    int receiveFrom(char* buffer, int length, std::uint16_t* from, int waitSeconds = kWaitSeconds) {
        platform::fd_set set;
        platform::fdZero(&set);
        platform::fdSet(s, &set);
        platform::timeval limit;
        limit.tv_sec = waitSeconds;
        limit.tv_usec = 0;
        if (platform::select(0, &set, nullptr, nullptr, &limit) != 1) return -1;
        platform::sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        int len = sizeof a;
        const int n = platform::recvfrom(s, buffer, length, 0,
                                         reinterpret_cast<platform::sockaddr*>(&a), &len);
        if (n >= 0 && from != nullptr) *from = platform::ntohs(a.sin_port);
        return n;
    }
    // The text of the next datagram (its sender's port in *from), or "<none>" when none came
    // within waitSeconds.
    std::string receiveText(std::uint16_t* from = nullptr, int waitSeconds = kWaitSeconds) {
        char buffer[2048];
        const int n = receiveFrom(buffer, sizeof buffer, from, waitSeconds);
        return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(n));
    }

    std::uint16_t port = 0;

private:
    platform::SOCKET s;
};

}  // namespace loopback
