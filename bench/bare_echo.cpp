// The yardstick of the echo service's load benchmark: a bare loop straight on the platform's
// socket calls that answers every datagram as the service does (formatEchoReply's 512 bytes, sent
// back to the sender), with none of the toolkit's endpoint in between.
//
//   bare_echo PORT [plain|waits] [ipv4|ipv6]
//
// plain: recvfrom, then sendto. waits: a select for reading before recvfrom and a select for
// writing before sendto, the two waits that every receive and send of the endpoint makes. PORT 0
// lets the system choose. ipv6 serves every IPv6 address (IPV6_V6ONLY set, as the service's IPv6
// endpoint has it) in place of every IPv4 one. Once bound, one line "bare_echo: serving UDP port N
// (MODE)" goes to standard output; then the loop serves until the process is ended from outside.
#include "app/echo_server.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr, "usage: bare_echo PORT [plain|waits] [ipv4|ipv6]\n");
    return 2;
}

// One select on s alone, with no time limit, for reading or for writing; what the endpoint's wait
// does before each transfer. True when s is ready; false, with the socket error, when the wait
// failed.
bool waitUntilReady(platform::SOCKET s, bool writing, int* error) {
    platform::fd_set descriptors;
    platform::fdZero(&descriptors);
    platform::fdSet(s, &descriptors);
    platform::fd_set* readSet = writing ? nullptr : &descriptors;
    platform::fd_set* writeSet = writing ? &descriptors : nullptr;
    if (platform::select(static_cast<int>(s) + 1, readSet, writeSet, nullptr, nullptr) ==
        SOCKET_ERROR) {
        *error = platform::WSAGetLastError();
        return false;
    }
    return platform::fdIsSet(s, &descriptors);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) return usage();
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || port < 0 || port > 65535) return usage();
    const char* mode = argc >= 3 ? argv[2] : "plain";
    const bool waits = std::strcmp(mode, "waits") == 0;
    if (!waits && std::strcmp(mode, "plain") != 0) return usage();
    const char* family = argc == 4 ? argv[3] : "ipv4";
    const bool ipv6 = std::strcmp(family, "ipv6") == 0;
    if (!ipv6 && std::strcmp(family, "ipv4") != 0) return usage();

    platform::WSADATA data;
    if (platform::WSAStartup(0x0101, &data) != 0) {
        std::fprintf(stderr, "bare_echo: the socket library did not start\n");
        return 1;
    }
    const platform::SOCKET s = platform::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        std::fprintf(stderr, "bare_echo: no socket (error %d)\n", platform::WSAGetLastError());
        return 1;
    }
    // Either family's record; the port stands at the same place in both.
    union {
        platform::sockaddr_in v4;
        platform::sockaddr_in6 v6;
    } self;
    std::memset(&self, 0, sizeof self);
    int selfLength = 0;
    if (ipv6) {
        const int only = 1;
        platform::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
                             static_cast<int>(sizeof only));
        self.v6.sin6_family = AF_INET6;
        self.v6.sin6_port = platform::htons(static_cast<std::uint16_t>(port));
        selfLength = static_cast<int>(sizeof self.v6);
    } else {
        self.v4.sin_family = AF_INET;
        self.v4.sin_addr.s_addr = platform::htonl(INADDR_ANY);
        self.v4.sin_port = platform::htons(static_cast<std::uint16_t>(port));
        selfLength = static_cast<int>(sizeof self.v4);
    }
    if (platform::bind(s, reinterpret_cast<const platform::sockaddr*>(&self), selfLength) ==
            SOCKET_ERROR ||
        platform::getsockname(s, reinterpret_cast<platform::sockaddr*>(&self), &selfLength) ==
            SOCKET_ERROR) {
        std::fprintf(stderr, "bare_echo: cannot bind UDP port %ld (error %d)\n", port,
                     platform::WSAGetLastError());
        return 1;
    }
    std::printf("bare_echo: serving UDP port %u (%s)\n",
                static_cast<unsigned>(platform::ntohs(self.v4.sin_port)), mode);
    std::fflush(stdout);

    char buffer[echoBufferSize];
    char reply[echoBufferSize];
    for (;;) {
        int error = 0;
        if (waits && !waitUntilReady(s, false, &error)) {
            // A yardstick that quietly spun or slowed down would measure nothing: stop instead.
            std::fprintf(stderr, "bare_echo: the wait for reading failed (error %d)\n", error);
            return 1;
        }
        platform::sockaddr_in6 sender;  // room for either family's
        int senderLength = static_cast<int>(sizeof sender);
        int n = platform::recvfrom(s, buffer, echoBufferSize, 0,
                                   reinterpret_cast<platform::sockaddr*>(&sender), &senderLength);
        if (n == SOCKET_ERROR) {
            // A longer datagram leaves its first 512 bytes, as the service takes them. Any other
            // failure (on Windows the reset that a closed client port reports) is retried at once,
            // as the service retries it.
            if (platform::WSAGetLastError() != WSAEMSGSIZE) continue;
            n = echoBufferSize;
        }
        if (n == 0) continue;  // an empty datagram gets no reply
        formatEchoReply(buffer, n, reply);
        if (waits && !waitUntilReady(s, true, &error)) {
            std::fprintf(stderr, "bare_echo: the wait for writing failed (error %d)\n", error);
            return 1;
        }
        platform::sendto(s, reply, echoBufferSize, 0,
                         reinterpret_cast<const platform::sockaddr*>(&sender), senderLength);
    }
}
