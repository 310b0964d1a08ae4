// Tests of the endpoint's transfers with details on real loopback sockets: an endpoint bound to
// every address on a port of the platform's choice, and bare platform sockets on 127.0.0.1 that
// write to it at 127.0.0.1 and 127.0.0.5 and read its replies. (The results, modes and errno that
// these transfers share with receive and send are in the table of udp_endpoint_test.cpp.)
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include "tests/net/loopback_peer.h"
#include "tests/support/heap_counter.h"
#include "tests/support/ipv4_address.h"
#include "tests/support/send_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using Udp = NAVRILnet_udp_c;

using loopback::kWaitSeconds;

constexpr std::uint32_t kOne = 0x7F000001u;   // 127.0.0.1, host byte order
constexpr std::uint32_t kFive = 0x7F000005u;  // 127.0.0.5

// A bare socket on 127.0.0.1 that sends with a TTL of its choosing and tells where each datagram
// it takes came from.
class Client {
public:
    Client() : s(platform::socket(AF_INET, SOCK_DGRAM, 0)) {
        platform::sockaddr_in a = loopbackAddress(0);
        platform::bind(s, reinterpret_cast<platform::sockaddr*>(&a), sizeof a);
        port = loopback::localPort(static_cast<std::int32_t>(s));
    }
    ~Client() { platform::closesocket(s); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool setTTL(int ttl) {
        return platform::setsockopt(s, IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&ttl),
                                    sizeof ttl) == 0;
    }

    bool sendTo(std::uint32_t address, std::uint16_t to, const std::string& text) {
        platform::sockaddr_in a = ipv4Address(address, to);
        return platform::sendto(s, text.data(), static_cast<int>(text.size()), 0,
                                reinterpret_cast<platform::sockaddr*>(&a),
                                sizeof a) == static_cast<int>(text.size());
    }

    // The next datagram's text and its sender as "address:port", or "<none>" when none came
    // within waitSeconds.
    std::string receive(std::string* from, int waitSeconds = kWaitSeconds) {
        platform::fd_set set;
        platform::fdZero(&set);
        platform::fdSet(s, &set);
        platform::timeval limit;
        limit.tv_sec = waitSeconds;
        limit.tv_usec = 0;
        if (platform::select(0, &set, nullptr, nullptr, &limit) != 1) return "<none>";
        char buffer[1024];
        platform::sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        int len = sizeof a;
        const int n = platform::recvfrom(s, buffer, sizeof buffer, 0,
                                         reinterpret_cast<platform::sockaddr*>(&a), &len);
        if (n < 0) return "<failed>";
        *from = std::string(platform::inet_ntoa(a.sin_addr)) + ":" +
                std::to_string(platform::ntohs(a.sin_port));
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    std::uint16_t port = 0;

private:
    platform::SOCKET s;
};

std::string at(std::uint32_t address, std::uint16_t port) {
    platform::in_addr a;
    a.s_addr = platform::htonl(address);
    return std::string(platform::inet_ntoa(a)) + ":" + std::to_string(port);
}

class ReceiveDetailsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, udp.init(0));
        port = udp.selfPort();
        ASSERT_NE(0, port);
        udp.setTimeout(kWaitSeconds);
    }
    void TearDown() override { udp.close(); }

    Udp udp;
    std::uint16_t port = 0;
    Client client;
};

// Each datagram's destination and the TTL its sender set, beside its sender as receive records
// it; the result and errno are receive's.
TEST_F(ReceiveDetailsTest, DestinationAndTTLOfEachDatagram) {
    ASSERT_EQ(1, udp.enableReceiveDetails());
    const struct {
        std::uint32_t destination;
        int ttl;
    } cases[] = {{kFive, 7}, {kOne, 200}, {kFive, 255}, {kOne, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(at(c.destination, port) + " TTL " + std::to_string(c.ttl));
        ASSERT_TRUE(client.setTTL(c.ttl));
        ASSERT_TRUE(client.sendTo(c.destination, port, "where to"));
        char buffer[64];
        errno = 4321;
        EXPECT_EQ(8, udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING));
        EXPECT_EQ(0, errno);
        EXPECT_EQ("where to", std::string(buffer, 8));
        EXPECT_EQ(platform::htonl(c.destination), udp.receiveDestinationIPNumber());
        EXPECT_EQ(c.ttl, udp.receiveTTL());
        EXPECT_EQ(platform::htonl(kOne), udp.receiveIPNumber());
        EXPECT_EQ(client.port, udp.receivePort());
    }
}

// A long datagram gives the length, errno 0 and its details, as receive gives; the next one
// follows with its own.
TEST_F(ReceiveDetailsTest, LongDatagramIsCutAndKeepsItsDetails) {
    ASSERT_EQ(1, udp.enableReceiveDetails());
    ASSERT_TRUE(client.setTTL(9));
    ASSERT_TRUE(client.sendTo(kFive, port, "a long datagram, cut"));
    ASSERT_TRUE(client.setTTL(10));
    ASSERT_TRUE(client.sendTo(kOne, port, "next"));
    char buffer[6];
    errno = 4321;
    EXPECT_EQ(6, udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ(0, errno);
    EXPECT_EQ("a long", std::string(buffer, 6));
    EXPECT_EQ(platform::htonl(kFive), udp.receiveDestinationIPNumber());
    EXPECT_EQ(9, udp.receiveTTL());
    EXPECT_EQ(4, udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ("next", std::string(buffer, 4));
    EXPECT_EQ(platform::htonl(kOne), udp.receiveDestinationIPNumber());
    EXPECT_EQ(10, udp.receiveTTL());
}

// Unknown until asked for: a fresh endpoint knows none, one that did not ask receives as receive
// does and knows none, and one that is not open cannot ask. A transfer that takes no datagram
// leaves the details of the last one.
TEST_F(ReceiveDetailsTest, DetailsAreKnownOnlyWhenAskedForAndOfTheLastDatagram) {
    EXPECT_EQ(0u, udp.receiveDestinationIPNumber());
    EXPECT_EQ(-1, udp.receiveTTL());
    Udp closed;
    EXPECT_EQ(0, closed.enableReceiveDetails());

    char buffer[16];
    ASSERT_TRUE(client.sendTo(kFive, port, "plain"));
    EXPECT_EQ(5, udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ(0u, udp.receiveDestinationIPNumber());
    EXPECT_EQ(-1, udp.receiveTTL());
    EXPECT_EQ(client.port, udp.receivePort());

    ASSERT_EQ(1, udp.enableReceiveDetails());
    ASSERT_TRUE(client.setTTL(33));
    ASSERT_TRUE(client.sendTo(kFive, port, "asked"));
    EXPECT_EQ(5, udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ(Udp::NO_DATA, udp.receiveWithDetails(buffer, sizeof buffer, Udp::NON_BLOCKING));
    udp.setTimeout(0);
    EXPECT_EQ(Udp::TIMED_OUT, udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ(platform::htonl(kFive), udp.receiveDestinationIPNumber());
    EXPECT_EQ(33, udp.receiveTTL());

    // receive itself neither reads nor clears them.
    udp.setTimeout(kWaitSeconds);
    ASSERT_TRUE(client.sendTo(kOne, port, "bare"));
    EXPECT_EQ(4, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ(platform::htonl(kFive), udp.receiveDestinationIPNumber());
}

// The destination alone: each datagram's destination, its TTL unknown, also after the TTL was
// asked for; asking for the details again brings the TTL back.
TEST_F(ReceiveDetailsTest, DestinationAloneLeavesTheTTLUnknown) {
    Udp closed;
    EXPECT_EQ(0, closed.enableReceiveDestination());
    ASSERT_TRUE(client.setTTL(44));
    const struct {
        bool withTTL;
        std::uint32_t destination;
        int ttl;
    } steps[] = {{false, kFive, -1}, {true, kOne, 44}, {false, kOne, -1}, {true, kFive, 44}};
    for (const auto& step : steps) {
        SCOPED_TRACE(at(step.destination, port) + (step.withTTL ? " with TTL" : " alone"));
        ASSERT_EQ(1, step.withTTL ? udp.enableReceiveDetails() : udp.enableReceiveDestination());
        ASSERT_TRUE(client.sendTo(step.destination, port, "where"));
        char buffer[16];
        EXPECT_EQ(5, udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING));
        EXPECT_EQ(platform::htonl(step.destination), udp.receiveDestinationIPNumber());
        EXPECT_EQ(step.ttl, udp.receiveTTL());
    }
}

// A reply aimed back at the client leaves from the address asked, from the endpoint's port (where
// the platform ignores the source, from the route's choice: sendMessageSourceMayBeIgnored); 0
// leaves as send does. The result and errno are send's.
TEST_F(ReceiveDetailsTest, SendFromLeavesFromTheAddressAsked) {
    ASSERT_EQ(1, udp.enableReceiveDetails());
    const std::uint32_t routesChoice = kOne;
    const struct {
        std::uint32_t writtenTo;
        bool fromDestination;  // else source 0
        std::uint32_t arrivesFrom;
    } cases[] = {
        {kFive, true, sendMessageSourceMayBeIgnored() ? routesChoice : kFive},
        {kOne, true, kOne},
        {kFive, false, routesChoice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(at(c.writtenTo, port) + (c.fromDestination ? " from there" : " source 0"));
        ASSERT_TRUE(client.sendTo(c.writtenTo, port, "ask"));
        char buffer[16];
        ASSERT_EQ(3, udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING));
        udp.useReceiveAddressAsSendAddress();
        errno = 4321;
        EXPECT_EQ(6, udp.sendFrom("answer", 6, Udp::DEFAULT_MODE,
                                  c.fromDestination ? udp.receiveDestinationIPNumber() : 0));
        EXPECT_EQ(0, errno);
        std::string from;
        EXPECT_EQ("answer", client.receive(&from));
        EXPECT_EQ(at(c.arrivesFrom, port), from);
    }
}

// An address that is not this host's cannot be a source: FAILED with the platform's code in
// errno, nothing sent. (Where the platform ignores the source, the datagram leaves from the
// route's choice.)
TEST_F(ReceiveDetailsTest, SendFromAnAddressOfNoLocalInterfaceFails) {
    ASSERT_TRUE(client.sendTo(kOne, port, "ask"));
    char buffer[16];
    ASSERT_EQ(3, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    udp.useReceiveAddressAsSendAddress();
    const std::uint32_t documentation = platform::htonl(0xC0000201u);  // 192.0.2.1
    errno = 0;
    const std::int32_t result = udp.sendFrom("answer", 6, Udp::BLOCKING, documentation);
    std::string from;
    if (sendMessageSourceMayBeIgnored()) {
        EXPECT_EQ(6, result);
        EXPECT_EQ("answer", client.receive(&from));
        EXPECT_EQ(at(kOne, port), from);
        return;
    }
    const int code = errno;
    EXPECT_EQ(Udp::FAILED, result);
    EXPECT_NE(0, code);
    EXPECT_EQ(platform::WSAGetLastError(), code);
    EXPECT_EQ("<none>", client.receive(&from, 0));
}

// The echo service's round, with details, allocates nothing.
// The receive buffer asked of an open endpoint is taken (the system may grant less), and the
// endpoint receives as before; a request that cannot be made is refused with 0.
TEST_F(ReceiveDetailsTest, ReceiveBufferIsAskedOfAnOpenEndpointOnly) {
    EXPECT_EQ(1, udp.askReceiveBuffer(1 << 20));
    EXPECT_EQ(0, udp.askReceiveBuffer(0));
    EXPECT_EQ(0, udp.askReceiveBuffer(-1));
    ASSERT_TRUE(client.sendTo(kOne, port, "after"));
    char buffer[16];
    EXPECT_EQ(5, udp.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
    Udp closed;
    EXPECT_EQ(0, closed.askReceiveBuffer(1 << 20));
}

TEST_F(ReceiveDetailsTest, TransfersWithDetailsAllocateNothing) {
    ASSERT_EQ(1, udp.enableReceiveDetails());
    constexpr int kRounds = 200;
    char buffer[64];
    int moved = 0;
    const long before = heap::allocations.load();
    for (int i = 0; i < kRounds; ++i) {
        client.sendTo(kFive, port, "data");
        moved += udp.receiveWithDetails(buffer, sizeof buffer, Udp::BLOCKING) == 4;
        udp.useReceiveAddressAsSendAddress();
        moved += udp.sendFrom("back", 4, Udp::DEFAULT_MODE, udp.receiveDestinationIPNumber()) == 4;
        moved += udp.receiveWithDetails(buffer, sizeof buffer, Udp::NON_BLOCKING) == Udp::NO_DATA;
        std::string from;
        client.receive(&from, 1);
    }
    const long allocations = heap::allocations.load() - before;
    EXPECT_EQ(3 * kRounds, moved);
    EXPECT_EQ(0, allocations);
}

}  // namespace
