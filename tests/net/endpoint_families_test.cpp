// The endpoint on either family: opened on the loopback address of IPv4 (127.0.0.1) or of IPv6
// (::1) with initAddress, the same cases run as one table over the two families; the IPv4-only
// accessors on an IPv6 endpoint; and two endpoints, one per family, on one port.
#include "toolkit/net/address.h"
#include "toolkit/net/buffer_list.h"
#include "toolkit/net/udp_endpoint.h"

#include "tests/net/loopback_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using loopback::kWaitSeconds;

struct Family {
    const char* name;
    const char* loopbackText;
    std::int32_t family;
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

const Family kFamilies[] = {{"IPv4", "127.0.0.1", NAVRILnet_address_c::IPV4},
                            {"IPv6", "::1", NAVRILnet_address_c::IPV6}};

NAVRILnet_address_c loopbackOf(const Family& f, std::uint16_t port = 0) {
    NAVRILnet_address_c a;
    EXPECT_TRUE(a.readText(f.loopbackText, NAVRILnet_address_c::NO_PORT));
    a.setPort(port);
    return a;
}

std::string textOf(const NAVRILnet_address_c& a) {
    char text[NAVRILnet_address_c::TEXT_SIZE];
    return a.writeText(text, sizeof text) ? std::string(text) : std::string("<none>");
}

// Two endpoints of one family on its loopback address: the one under test and its peer.
class EndpointFamilies : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        ASSERT_EQ(1, udp.initAddress(loopbackOf(GetParam())));
        ASSERT_EQ(1, peer.initAddress(loopbackOf(GetParam())));
        udp.setTimeout(kWaitSeconds);
        peer.setTimeout(kWaitSeconds);
        port = udp.selfPort();
        ASSERT_NE(0, port);
        ASSERT_EQ(1, peer.setSendAddress(loopbackOf(GetParam(), port)));
    }
    void TearDown() override {
        udp.close();
        peer.close();
    }

    NAVRILnet_udp_c udp;
    NAVRILnet_udp_c peer;
    std::uint16_t port = 0;
};

// The endpoint names its family and its bound address; a datagram's sender is reported as a value
// of the family, the endpoint answers it, and the answer comes from the endpoint's address.
TEST_P(EndpointFamilies, ReceiveAimBackAndAnswer) {
    EXPECT_EQ(GetParam().family, udp.family());
    EXPECT_EQ(textOf(loopbackOf(GetParam(), port)), textOf(udp.selfAddressValue()));

    ASSERT_EQ(5, peer.send("hello", 5, NAVRILnet_udp_c::BLOCKING));
    char buffer[64];
    ASSERT_EQ(5, udp.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
    EXPECT_EQ("hello", std::string(buffer, 5));
    EXPECT_EQ(textOf(loopbackOf(GetParam(), peer.selfPort())), textOf(udp.receiveAddressValue()));
    EXPECT_EQ(peer.selfPort(), udp.receivePort());

    udp.useReceiveAddressAsSendAddress();
    EXPECT_EQ(udp.receiveAddressValue(), udp.sendAddressValue());
    EXPECT_EQ(peer.selfPort(), udp.sendPort());
    ASSERT_EQ(6, udp.send("answer", 6, NAVRILnet_udp_c::BLOCKING));
    ASSERT_EQ(6, peer.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
    EXPECT_EQ("answer", std::string(buffer, 6));
    EXPECT_EQ(textOf(loopbackOf(GetParam(), port)), textOf(peer.receiveAddressValue()));
}

// The results of the transfers are those of IPv4 on both: a long datagram is cut to the buffer,
// an empty one gives 0, nothing queued gives NO_DATA or, with a limit, TIMED_OUT; the vectored
// transfers give OK.
TEST_P(EndpointFamilies, TransferResultsAreAlike) {
    char buffer[8];
    EXPECT_EQ(NAVRILnet_udp_c::NO_DATA,
              udp.receive(buffer, sizeof buffer, NAVRILnet_udp_c::NON_BLOCKING));
    udp.setTimeout(0);
    EXPECT_EQ(NAVRILnet_udp_c::TIMED_OUT,
              udp.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
    EXPECT_EQ(1, udp.getTimedOut());
    udp.setTimeout(kWaitSeconds);

    ASSERT_EQ(12, peer.send("0123456789ab", 12, NAVRILnet_udp_c::BLOCKING));
    ASSERT_EQ(0, peer.send("", 0, NAVRILnet_udp_c::BLOCKING));
    EXPECT_EQ(4, udp.receive(buffer, 4, NAVRILnet_udp_c::BLOCKING));
    EXPECT_EQ("0123", std::string(buffer, 4));
    EXPECT_EQ(0, udp.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));

    char head[] = "vec";
    char tail[] = "tored";
    NAVRILnet_iovec_c out(2);
    ASSERT_TRUE(out.add(head, 3));
    ASSERT_TRUE(out.add(tail, 5));
    ASSERT_EQ(NAVRILnet_udp_c::OK, peer.writev(out, NAVRILnet_udp_c::BLOCKING));
    char first[4] = {};
    char second[8] = {};
    NAVRILnet_iovec_c in(2);
    ASSERT_TRUE(in.add(first, sizeof first));
    ASSERT_TRUE(in.add(second, sizeof second));
    ASSERT_EQ(NAVRILnet_udp_c::OK, udp.readv(in, NAVRILnet_udp_c::BLOCKING));
    EXPECT_EQ("vectored", std::string(first, 4) + std::string(second, 4));
    EXPECT_EQ(peer.selfPort(), udp.receivePort());
}

// With details asked for, a datagram brings its destination and its TTL (hop limit); a reply
// sent from the destination comes from it.
TEST_P(EndpointFamilies, DetailsAndSendFrom) {
    ASSERT_EQ(1, udp.enableReceiveDetails());
    ASSERT_EQ(7, peer.send("details", 7, NAVRILnet_udp_c::BLOCKING));
    char buffer[16];
    ASSERT_EQ(7, udp.receiveWithDetails(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
    EXPECT_EQ(textOf(loopbackOf(GetParam())), textOf(udp.receiveDestinationAddress()));
    EXPECT_GE(udp.receiveTTL(), 1);
    EXPECT_LE(udp.receiveTTL(), 255);
    EXPECT_EQ(GetParam().family == NAVRILnet_address_c::IPV4
                  ? udp.receiveDestinationAddress().ipv4Number()
                  : 0u,
              udp.receiveDestinationIPNumber());

    udp.useReceiveAddressAsSendAddress();
    ASSERT_EQ(5,
              udp.sendFrom("reply", 5, NAVRILnet_udp_c::BLOCKING, udp.receiveDestinationAddress()));
    ASSERT_EQ(5, peer.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
    EXPECT_EQ(textOf(loopbackOf(GetParam(), port)), textOf(peer.receiveAddressValue()));
    // No source: as send.
    ASSERT_EQ(2, udp.sendFrom("no", 2, NAVRILnet_udp_c::BLOCKING, NAVRILnet_address_c()));
    ASSERT_EQ(2, peer.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
}

INSTANTIATE_TEST_SUITE_P(Families, EndpointFamilies, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& p) {
                             return std::string(p.param.name);
                         });

// On an IPv6 endpoint the accessors in IPv4 numbers and dotted texts report no address; an
// address value of family NONE is no send address, and no address to open on.
TEST(EndpointIPv6, IPv4AccessorsSayNone) {
    NAVRILnet_udp_c udp;
    NAVRILnet_udp_c peer;
    ASSERT_EQ(1, udp.initAddress(loopbackOf(kFamilies[1])));
    ASSERT_EQ(1, peer.initAddress(loopbackOf(kFamilies[1])));
    udp.setTimeout(kWaitSeconds);
    ASSERT_EQ(1, peer.setSendAddress(loopbackOf(kFamilies[1], udp.selfPort())));
    ASSERT_EQ(1, udp.setSendAddress(loopbackOf(kFamilies[1], peer.selfPort())));
    EXPECT_EQ(0, udp.setSendAddress(NAVRILnet_address_c()));
    EXPECT_EQ(peer.selfPort(), udp.sendPort());
    ASSERT_EQ(2, peer.send("hi", 2, NAVRILnet_udp_c::BLOCKING));
    char buffer[16];
    ASSERT_EQ(2, udp.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));

    EXPECT_EQ(0u, udp.sendIPNumber());
    EXPECT_EQ(0u, udp.receiveIPNumber());
    char text[16] = "x";
    udp.sendIP(text);
    EXPECT_STREQ("", text);
    std::strcpy(text, "x");
    udp.receiveIP(text);
    EXPECT_STREQ("", text);
    EXPECT_EQ(peer.selfPort(), udp.receivePort());
    udp.close();
    peer.close();

    NAVRILnet_udp_c none;
    EXPECT_EQ(0, none.initAddress(NAVRILnet_address_c()));
    EXPECT_GT(0, none.socketDescriptor());
}

// An IPv6 endpoint on every IPv6 address and an IPv4 one on every IPv4 address share a port, in
// either order: the IPv6 one is IPv6-only. Each takes the datagrams of its family.
TEST(EndpointFamiliesTogether, ShareOnePort) {
    NAVRILnet_address_c any6;
    ASSERT_TRUE(any6.readText("::", NAVRILnet_address_c::NO_PORT));
    for (const bool ipv6First : {true, false}) {
        SCOPED_TRACE(ipv6First ? "IPv6 first" : "IPv4 first");
        NAVRILnet_udp_c first;
        NAVRILnet_udp_c second;
        ASSERT_EQ(1, ipv6First ? first.initAddress(any6) : first.init(0));
        const std::uint16_t port = first.selfPort();
        ASSERT_NE(0, port);
        any6.setPort(port);
        ASSERT_EQ(1, ipv6First ? second.init(port) : second.initAddress(any6));
        NAVRILnet_udp_c& v6 = ipv6First ? first : second;
        NAVRILnet_udp_c& v4 = ipv6First ? second : first;
        v6.setTimeout(kWaitSeconds);
        v4.setTimeout(kWaitSeconds);

        NAVRILnet_udp_c client6;
        ASSERT_EQ(1, client6.initAddress(loopbackOf(kFamilies[1])));
        ASSERT_EQ(1, client6.setSendAddress(loopbackOf(kFamilies[1], port)));
        ASSERT_EQ(3, client6.send("six", 3, NAVRILnet_udp_c::BLOCKING));
        loopback::Peer client4;
        ASSERT_EQ(4, client4.sendTo(port, "four"));
        char buffer[16];
        ASSERT_EQ(3, v6.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
        EXPECT_EQ("six", std::string(buffer, 3));
        ASSERT_EQ(4, v4.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
        EXPECT_EQ("four", std::string(buffer, 4));
        client6.close();
        first.close();
        second.close();
    }
}

}  // namespace
