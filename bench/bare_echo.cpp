// The yardstick of the echo service's load benchmark: a bare loop straight on the platform's
// socket calls that answers every datagram as the service does (formatEchoReply's 512 bytes, sent
// back to the sender), with none of the toolkit's endpoint in between.
//
//   bare_echo PORT [plain|waits|pktinfo] [ipv4|ipv6]
//
// plain: recvfrom, then sendto. waits: a select for reading before recvfrom and a select for
// writing before sendto, the two waits that every receive and send of the endpoint makes.
// pktinfo: the calls of a server that answers from the address reached, as the service bound to
// every address does: WSARecvMsg with IP_PKTINFO (each datagram's destination), then WSASendMsg
// with an IP_PKTINFO that makes the reply leave from that destination; on IPv6 the same with
// IPV6_RECVPKTINFO and IPV6_PKTINFO. PORT 0 lets the system choose. ipv6 serves every IPv6
// address (IPV6_V6ONLY set, as the service's IPv6 endpoint has it) in place of every IPv4 one.
// Once bound, one line "bare_echo: serving UDP port N (MODE)" goes to standard output; then the
// loop serves until the process is ended from outside.
#include "app/echo_server.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr, "usage: bare_echo PORT [plain|waits|pktinfo] [ipv4|ipv6]\n");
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

// The source of a reply as the service gives it: the destination address alone, on any interface.
template <typename Info>
bool takeDestination(platform::WSACMSGHDR* c, int level, int type, Info* info) {
    if (c->cmsg_level != level || c->cmsg_type != type || c->cmsg_len < WSA_CMSG_LEN(sizeof *info))
        return false;
    std::memcpy(info, WSA_CMSG_DATA(c), sizeof *info);
    return true;
}

// The loop of pktinfo: each reply sent from the destination of its datagram. Returns only when
// the receive of messages cannot be had.
int serveFromDestination(platform::SOCKET s, bool ipv6) {
    const int on = 1;
    const int level = ipv6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int type = ipv6 ? IPV6_PKTINFO : IP_PKTINFO;
    platform::GUID id = WSAID_WSARECVMSG;
    platform::LPFN_WSARECVMSG receiveMessage = nullptr;
    platform::DWORD length = 0;
    if (platform::setsockopt(s, level, ipv6 ? IPV6_RECVPKTINFO : IP_PKTINFO,
                             reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
        platform::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &receiveMessage,
                           sizeof receiveMessage, &length, nullptr, nullptr) != 0 ||
        receiveMessage == nullptr) {
        std::fprintf(stderr, "bare_echo: no receive of messages (error %d)\n",
                     platform::WSAGetLastError());
        return 1;
    }
    char buffer[echoBufferSize];
    char reply[echoBufferSize];
    alignas(platform::WSACMSGHDR) char received[128];
    alignas(platform::WSACMSGHDR) char source[128];
    for (;;) {
        platform::sockaddr_in6 sender;  // room for either family's
        platform::WSABUF data{echoBufferSize, buffer};
        platform::WSAMSG in;
        std::memset(&in, 0, sizeof in);
        in.name = reinterpret_cast<platform::sockaddr*>(&sender);
        in.namelen = static_cast<int>(sizeof sender);
        in.lpBuffers = &data;
        in.dwBufferCount = 1;
        in.Control.buf = received;
        in.Control.len = sizeof received;
        platform::DWORD n = 0;
        // As in plain: a longer datagram leaves its first 512 bytes (Winsock need not give the
        // count then), other failures are retried.
        if (receiveMessage(s, &in, &n, nullptr, nullptr) != 0) {
            if (platform::WSAGetLastError() != WSAEMSGSIZE) continue;
            n = echoBufferSize;
        }
        if (n == 0) continue;
        platform::IN_PKTINFO info;
        platform::IN6_PKTINFO info6;
        std::memset(&info, 0, sizeof info);
        std::memset(&info6, 0, sizeof info6);
        for (platform::WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&in); c != nullptr;
             c = WSA_CMSG_NXTHDR(&in, c))
            if (ipv6 ? takeDestination(c, level, type, &info6)
                     : takeDestination(c, level, type, &info))
                break;
        info.ipi_ifindex = 0;
        info6.ipi6_ifindex = 0;
        const void* infoData = ipv6 ? static_cast<const void*>(&info6) : &info;
        const std::size_t infoLength = ipv6 ? sizeof info6 : sizeof info;
        formatEchoReply(buffer, static_cast<int>(n), reply);
        platform::WSABUF out{echoBufferSize, reply};
        platform::WSAMSG msg;
        std::memset(&msg, 0, sizeof msg);
        msg.name = reinterpret_cast<platform::sockaddr*>(&sender);
        msg.namelen = in.namelen;
        msg.lpBuffers = &out;
        msg.dwBufferCount = 1;
        msg.Control.buf = source;
        msg.Control.len = static_cast<platform::u_long>(WSA_CMSG_SPACE(infoLength));
        std::memset(source, 0, msg.Control.len);
        platform::WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&msg);
        header->cmsg_len = WSA_CMSG_LEN(infoLength);
        header->cmsg_level = level;
        header->cmsg_type = type;
        std::memcpy(WSA_CMSG_DATA(header), infoData, infoLength);
        platform::DWORD sent = 0;
        platform::WSASendMsg(s, &msg, 0, &sent, nullptr, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) return usage();
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || port < 0 || port > 65535) return usage();
    const char* mode = argc >= 3 ? argv[2] : "plain";
    const bool waits = std::strcmp(mode, "waits") == 0;
    const bool pktinfo = std::strcmp(mode, "pktinfo") == 0;
    if (!waits && !pktinfo && std::strcmp(mode, "plain") != 0) return usage();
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
    if (pktinfo) return serveFromDestination(s, ipv6);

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
