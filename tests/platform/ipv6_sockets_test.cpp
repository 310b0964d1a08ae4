// The platform's datagram sockets of the IPv6 family, part of the platform contract program: run
// against the POSIX stand-in and against Winsock alike. All traffic stays on the IPv6 loopback
// address ::1, on ports the system picks (one test binds the any-address of both families to one
// port and sends nothing through them).
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using platform::SOCKET;

constexpr platform::WORD kVersion = 0x0202;
constexpr int kIpv6Length = static_cast<int>(sizeof(platform::sockaddr_in6));
constexpr int kIpv4Length = static_cast<int>(sizeof(platform::sockaddr_in));
constexpr long kGenerousSeconds = 5;

platform::sockaddr_in6 ipv6Address(bool loopback, std::uint16_t port) {
    platform::sockaddr_in6 a;
    std::memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_port = platform::htons(port);
    if (loopback) a.sin6_addr.u.Byte[15] = 1;
    return a;
}

platform::sockaddr* asAddress(platform::sockaddr_in6* a) {
    return reinterpret_cast<platform::sockaddr*>(a);
}

bool isLoopback(const platform::in6_addr& a) {
    const platform::sockaddr_in6 loopback = ipv6Address(true, 0);
    return std::memcmp(&a, &loopback.sin6_addr, sizeof a) == 0;
}

::testing::AssertionResult failedWithOneOf(std::initializer_list<int> errors, int result) {
    const int error = platform::WSAGetLastError();
    if (result == SOCKET_ERROR)
        for (const int e : errors)
            if (e == error) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << result << " with error " << error;
}

bool readableWithin(SOCKET s, long seconds) {
    platform::fd_set set;
    platform::fdZero(&set);
    platform::fdSet(s, &set);
    platform::timeval limit;
    limit.tv_sec = static_cast<std::int32_t>(seconds);
    limit.tv_usec = 0;
    return platform::select(0, &set, nullptr, nullptr, &limit) == 1 && platform::fdIsSet(s, &set);
}

int setIntOption(SOCKET s, int level, int option, int value) {
    return platform::setsockopt(s, level, option, reinterpret_cast<const char*>(&value),
                                sizeof value);
}

// A started library and two IPv6 sockets bound to [::1] on ports of the system's choice.
class Ipv6Pair : public ::testing::Test {
protected:
    void SetUp() override {
        platform::WSADATA data;
        ASSERT_EQ(0, platform::WSAStartup(kVersion, &data));
        started_ = true;
        sender = loopbackSocket(&senderAddress);
        receiver = loopbackSocket(&receiverAddress);
    }
    void TearDown() override {
        for (const SOCKET s : sockets_) EXPECT_EQ(0, platform::closesocket(s));
        if (started_) {
            EXPECT_EQ(0, platform::WSACleanup());
        }
    }

    // A socket of family af, closed when the test ends.
    SOCKET openSocket(int af) {
        const SOCKET s = platform::socket(af, SOCK_DGRAM, 0);
        EXPECT_NE(INVALID_SOCKET, s) << "error " << platform::WSAGetLastError();
        if (s != INVALID_SOCKET) sockets_.push_back(s);
        return s;
    }

    // An IPv6 socket bound to [::1]:0, its address as getsockname reports it in *bound.
    SOCKET loopbackSocket(platform::sockaddr_in6* bound) {
        const SOCKET s = openSocket(AF_INET6);
        platform::sockaddr_in6 a = ipv6Address(true, 0);
        EXPECT_EQ(0, platform::bind(s, asAddress(&a), kIpv6Length))
            << "error " << platform::WSAGetLastError();
        std::memset(bound, 0, sizeof *bound);
        int length = kIpv6Length;
        EXPECT_EQ(0, platform::getsockname(s, asAddress(bound), &length))
            << "error " << platform::WSAGetLastError();
        EXPECT_EQ(kIpv6Length, length);
        return s;
    }

    SOCKET sender = INVALID_SOCKET;
    SOCKET receiver = INVALID_SOCKET;
    platform::sockaddr_in6 senderAddress{};
    platform::sockaddr_in6 receiverAddress{};

private:
    bool started_ = false;
    std::vector<SOCKET> sockets_;
};

// getsockname names the bound address of the family; a socket bound to port 0 got one.
TEST_F(Ipv6Pair, SocketNamesAreTheBoundAddresses) {
    for (const platform::sockaddr_in6* a : {&senderAddress, &receiverAddress}) {
        EXPECT_EQ(AF_INET6, a->sin6_family);
        EXPECT_TRUE(isLoopback(a->sin6_addr));
        EXPECT_NE(0, a->sin6_port);
    }
    EXPECT_NE(senderAddress.sin6_port, receiverAddress.sin6_port);
    // An unbound socket has no name; a record of IPv4's size has no room for one.
    const SOCKET unbound = openSocket(AF_INET6);
    platform::sockaddr_in6 name;
    int length = kIpv6Length;
    EXPECT_TRUE(
        failedWithOneOf({WSAEINVAL}, platform::getsockname(unbound, asAddress(&name), &length)));
    length = kIpv4Length;
    EXPECT_TRUE(
        failedWithOneOf({WSAEFAULT}, platform::getsockname(sender, asAddress(&name), &length)));
}

// A datagram goes from one to the other through each pair of calls (single buffer, vectored),
// after select has found the receiver ready, and the receive reports its sender.
TEST_F(Ipv6Pair, DatagramsTravelAndNameTheirSender) {
    ASSERT_EQ(5, platform::sendto(sender, "plain", 5, 0, asAddress(&receiverAddress), kIpv6Length))
        << "error " << platform::WSAGetLastError();
    ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));
    char buffer[32];
    platform::sockaddr_in6 from;
    std::memset(&from, 0, sizeof from);
    int fromLength = kIpv6Length;
    ASSERT_EQ(5,
              platform::recvfrom(receiver, buffer, sizeof buffer, 0, asAddress(&from), &fromLength))
        << "error " << platform::WSAGetLastError();
    EXPECT_EQ("plain", std::string(buffer, 5));
    EXPECT_EQ(kIpv6Length, fromLength);
    EXPECT_EQ(AF_INET6, from.sin6_family);
    EXPECT_TRUE(isLoopback(from.sin6_addr));
    EXPECT_EQ(senderAddress.sin6_port, from.sin6_port);

    char head[] = "vec";
    char tail[] = "tored";
    platform::WSABUF out[2] = {{3, head}, {5, tail}};
    platform::DWORD sent = 0;
    ASSERT_EQ(0, platform::WSASendTo(receiver, out, 2, &sent, 0, asAddress(&senderAddress),
                                     kIpv6Length, nullptr, nullptr))
        << "error " << platform::WSAGetLastError();
    EXPECT_EQ(8u, sent);
    ASSERT_TRUE(readableWithin(sender, kGenerousSeconds));
    char first[4];
    char second[16];
    platform::WSABUF in[2] = {{sizeof first, first}, {sizeof second, second}};
    platform::DWORD received = 0;
    platform::DWORD flags = 0;
    std::memset(&from, 0, sizeof from);
    fromLength = kIpv6Length;
    ASSERT_EQ(0, platform::WSARecvFrom(sender, in, 2, &received, &flags, asAddress(&from),
                                       &fromLength, nullptr, nullptr))
        << "error " << platform::WSAGetLastError();
    EXPECT_EQ(8u, received);
    EXPECT_EQ("vectored", std::string(first, 4) + std::string(second, 4));
    EXPECT_EQ(receiverAddress.sin6_port, from.sin6_port);
}

// A record of the other family, or too short for this one's, is refused. The codes differ: the
// stand-in gives Winsock's (WSAEFAULT for a record shorter than the socket's family's,
// WSAEAFNOSUPPORT for one of a family the socket does not speak); Wine passes the call to its
// host and gives the host's refusal.
TEST_F(Ipv6Pair, RecordsOfTheOtherFamilyAreRefused) {
    platform::sockaddr_in ipv4;
    std::memset(&ipv4, 0, sizeof ipv4);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = receiverAddress.sin6_port;
    ipv4.sin_addr.s_addr = platform::htonl(0x7F000001u);
    EXPECT_TRUE(failedWithOneOf(
        {WSAEFAULT, WSAENETUNREACH},
        platform::sendto(sender, "x", 1, 0, reinterpret_cast<platform::sockaddr*>(&ipv4),
                         kIpv4Length)));
    const SOCKET unbound = openSocket(AF_INET6);
    EXPECT_TRUE(failedWithOneOf(
        {WSAEFAULT, WSAEINVAL},
        platform::bind(unbound, reinterpret_cast<platform::sockaddr*>(&ipv4), kIpv4Length)));
    EXPECT_TRUE(failedWithOneOf(
        {WSAEFAULT},
        platform::sendto(sender, "x", 1, 0, asAddress(&receiverAddress), kIpv6Length - 1)));
    const SOCKET ipv4Socket = openSocket(AF_INET);
    EXPECT_TRUE(failedWithOneOf(
        {WSAEAFNOSUPPORT, WSAEFAULT, WSAEOPNOTSUPP},
        platform::sendto(ipv4Socket, "x", 1, 0, asAddress(&receiverAddress), kIpv6Length)));
}

// With IPV6_V6ONLY set an IPv6 socket on every address leaves the port's IPv4 side to an IPv4
// socket, in either order of binding.
TEST_F(Ipv6Pair, IPv6OnlySocketSharesItsPortWithAnIPv4One) {
    const SOCKET ipv6 = openSocket(AF_INET6);
    ASSERT_EQ(0, setIntOption(ipv6, IPPROTO_IPV6, IPV6_V6ONLY, 1))
        << "error " << platform::WSAGetLastError();
    platform::sockaddr_in6 any6 = ipv6Address(false, 0);
    ASSERT_EQ(0, platform::bind(ipv6, asAddress(&any6), kIpv6Length));
    platform::sockaddr_in6 bound;
    int length = kIpv6Length;
    ASSERT_EQ(0, platform::getsockname(ipv6, asAddress(&bound), &length));

    const SOCKET ipv4 = openSocket(AF_INET);
    platform::sockaddr_in any4;
    std::memset(&any4, 0, sizeof any4);
    any4.sin_family = AF_INET;
    any4.sin_port = bound.sin6_port;
    EXPECT_EQ(0, platform::bind(ipv4, reinterpret_cast<platform::sockaddr*>(&any4), kIpv4Length))
        << "error " << platform::WSAGetLastError();
}

// The datagram's destination and hop limit come as control messages of WSARecvMsg once asked
// for (IPV6_RECVPKTINFO, IPV6_RECVHOPLIMIT); WSASendMsg takes an IPV6_PKTINFO source.
TEST_F(Ipv6Pair, MessagesBringTheDestinationAndTheHopLimit) {
    ASSERT_EQ(0, setIntOption(receiver, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1))
        << "error " << platform::WSAGetLastError();
    ASSERT_EQ(0, setIntOption(receiver, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1))
        << "error " << platform::WSAGetLastError();
    ASSERT_EQ(0, setIntOption(sender, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 9))
        << "error " << platform::WSAGetLastError();
    platform::GUID id = WSAID_WSARECVMSG;
    platform::LPFN_WSARECVMSG receiveMessage = nullptr;
    platform::DWORD length = 0;
    ASSERT_EQ(
        0, platform::WSAIoctl(receiver, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id,
                              &receiveMessage, sizeof receiveMessage, &length, nullptr, nullptr));

    ASSERT_EQ(7,
              platform::sendto(sender, "details", 7, 0, asAddress(&receiverAddress), kIpv6Length));
    ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));
    char buffer[32];
    platform::WSABUF piece{sizeof buffer, buffer};
    alignas(platform::WSACMSGHDR) char control[128];
    platform::sockaddr_in6 from;
    std::memset(&from, 0, sizeof from);
    platform::WSAMSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.name = asAddress(&from);
    msg.namelen = kIpv6Length;
    msg.lpBuffers = &piece;
    msg.dwBufferCount = 1;
    msg.Control.buf = control;
    msg.Control.len = sizeof control;
    platform::DWORD count = 0;
    ASSERT_EQ(0, receiveMessage(receiver, &msg, &count, nullptr, nullptr))
        << "error " << platform::WSAGetLastError();
    EXPECT_EQ("details", std::string(buffer, count));
    EXPECT_EQ(senderAddress.sin6_port, from.sin6_port);
    bool destinationCame = false;
    int hopLimit = -1;
    for (platform::WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c != nullptr;
         c = WSA_CMSG_NXTHDR(&msg, c)) {
        EXPECT_EQ(IPPROTO_IPV6, c->cmsg_level);
        if (c->cmsg_type == IPV6_PKTINFO) {
            EXPECT_EQ(WSA_CMSG_LEN(sizeof(platform::IN6_PKTINFO)), c->cmsg_len);
            platform::IN6_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            EXPECT_TRUE(isLoopback(info.ipi6_addr));
            destinationCame = true;
        } else if (c->cmsg_type == IPV6_HOPLIMIT) {
            EXPECT_EQ(WSA_CMSG_LEN(sizeof(int)), c->cmsg_len);
            std::memcpy(&hopLimit, WSA_CMSG_DATA(c), sizeof hopLimit);
        } else {
            ADD_FAILURE() << "control message of type " << c->cmsg_type;
        }
    }
    EXPECT_TRUE(destinationCame);
    EXPECT_EQ(9, hopLimit);

    // The reply leaves from the source asked for, ::1, from the receiver's port.
    alignas(platform::WSACMSGHDR) char out[64];
    std::memset(out, 0, sizeof out);
    platform::WSABUF reply{5, const_cast<char*>("reply")};
    platform::WSAMSG answer;
    std::memset(&answer, 0, sizeof answer);
    answer.name = asAddress(&senderAddress);
    answer.namelen = kIpv6Length;
    answer.lpBuffers = &reply;
    answer.dwBufferCount = 1;
    answer.Control.buf = out;
    answer.Control.len = WSA_CMSG_SPACE(sizeof(platform::IN6_PKTINFO));
    platform::WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&answer);
    header->cmsg_len = WSA_CMSG_LEN(sizeof(platform::IN6_PKTINFO));
    header->cmsg_level = IPPROTO_IPV6;
    header->cmsg_type = IPV6_PKTINFO;
    platform::IN6_PKTINFO source;
    std::memset(&source, 0, sizeof source);
    source.ipi6_addr = receiverAddress.sin6_addr;
    std::memcpy(WSA_CMSG_DATA(header), &source, sizeof source);
    platform::DWORD sent = 0;
    ASSERT_EQ(0, platform::WSASendMsg(receiver, &answer, 0, &sent, nullptr, nullptr))
        << "error " << platform::WSAGetLastError();
    EXPECT_EQ(5u, sent);
    ASSERT_TRUE(readableWithin(sender, kGenerousSeconds));
    std::memset(&from, 0, sizeof from);
    int fromLength = kIpv6Length;
    ASSERT_EQ(5,
              platform::recvfrom(sender, buffer, sizeof buffer, 0, asAddress(&from), &fromLength));
    EXPECT_TRUE(isLoopback(from.sin6_addr));
    EXPECT_EQ(receiverAddress.sin6_port, from.sin6_port);
}

}  // namespace
