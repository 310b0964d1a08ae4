// The endpoint's address operations on loopback: aiming by dotted text and by name, the send
// and receive addresses as numbers, texts and ports, the platform's port, and their printout.
#include "toolkit/net/udp_endpoint.h"

#include "tests/net/loopback_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Udp = NAVRILnet_udp_c;

// Each test starts with an endpoint already open on a port the platform picked, so tests do not
// compete for a fixed number; port holds that choice, and peers send to it.
class UdpAddressesTest : public testing::Test {
protected:
    void SetUp() override {
        // The capture spans init alone, so a successful open must print nothing.
        testing::internal::CaptureStdout();
        ASSERT_EQ(1, endpoint.init(0));
        ASSERT_EQ("", testing::internal::GetCapturedStdout());
        // Bounds the BLOCKING waits below, so a lost datagram ends in a failed check instead of a
        // hang.
        endpoint.setTimeout(loopback::kWaitSeconds);
        port = loopback::localPort(endpoint.socketDescriptor());
    }
    void TearDown() override { endpoint.close(); }

    Udp endpoint;
    std::uint16_t port = 0;
};

TEST_F(UdpAddressesTest, SendAddressFromDottedTextReachesThatPort) {
    loopback::Peer peer;
    ASSERT_EQ(1, endpoint.setSendAddress("127.0.0.1", peer.port));

    const std::uint32_t number = endpoint.sendIPNumber();
    unsigned char bytes[4];
    // The number is in network byte order, so its bytes in memory read left to right as the dotted
    // text on either kind of host; comparing the integer itself would depend on the host's byte
    // order.
    std::memcpy(bytes, &number, sizeof bytes);
    EXPECT_EQ(127, bytes[0]);
    EXPECT_EQ(0, bytes[1]);
    EXPECT_EQ(0, bytes[2]);
    EXPECT_EQ(1, bytes[3]);
    char ip[16];
    endpoint.sendIP(ip);
    EXPECT_STREQ("127.0.0.1", ip);
    EXPECT_EQ(peer.port, endpoint.sendPort());

    ASSERT_EQ(5, endpoint.send("hello", 5, Udp::BLOCKING));
    std::uint16_t from = 0;
    EXPECT_EQ("hello", peer.receiveText(&from));
    // The sender's port seen by the peer is the endpoint's bound port, so a reply to it would come
    // back here.
    EXPECT_EQ(port, from);
}

TEST_F(UdpAddressesTest, SendAddressByNameOfTheMachine) {
    loopback::Peer peer;
    ASSERT_EQ(1, endpoint.setSendAddress("localhost", peer.port));
    ASSERT_EQ(4, endpoint.send("name", 4, Udp::BLOCKING));
    EXPECT_EQ("name", peer.receiveText());
}

TEST_F(UdpAddressesTest, UnresolvableHostKeepsTheEarlierAddress) {
    loopback::Peer peer;
    ASSERT_EQ(1, endpoint.setSendAddress("127.0.0.1", peer.port));
    // The name service refuses 10.1.2.300, and so does the dotted reading.
    testing::internal::CaptureStdout();
    // Port 9 differs from the peer's port, so the checks below would notice if a failed call had
    // stored even the port alone.
    EXPECT_EQ(0, endpoint.setSendAddress("10.1.2.300", 9));
    EXPECT_EQ("Unable to resolve hostname: 10.1.2.300\nUnable to resolve host name: 10.1.2.300 \n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(peer.port, endpoint.sendPort());
    ASSERT_EQ(5, endpoint.send("still", 5, Udp::BLOCKING));
    EXPECT_EQ("still", peer.receiveText());
}

TEST_F(UdpAddressesTest, ReceiveAddressNamesTheSenderAndAimsTheReply) {
    loopback::Peer peer;
    ASSERT_EQ(4, peer.sendTo(port, "ping"));
    char buffer[16];
    // The receive must come first: it records the sender that the receive getters and the aiming
    // back read.
    ASSERT_EQ(4, endpoint.receive(buffer, sizeof buffer, Udp::BLOCKING));

    char ip[16];
    endpoint.receiveIP(ip);
    EXPECT_STREQ("127.0.0.1", ip);
    EXPECT_EQ(peer.port, endpoint.receivePort());
    EXPECT_EQ(platform::htonl(loopback::kAddress), endpoint.receiveIPNumber());

    endpoint.useReceiveAddressAsSendAddress();
    endpoint.sendIP(ip);
    EXPECT_STREQ("127.0.0.1", ip);
    EXPECT_EQ(peer.port, endpoint.sendPort());
}

TEST_F(UdpAddressesTest, SelfPortIsThePlatformsChoice) {
    EXPECT_NE(0, port);
    EXPECT_EQ(port, endpoint.selfPort());

    Udp closed;
    EXPECT_EQ(0, closed.selfPort());  // never opened

    Udp unbound;  // the port is held, so its socket stays unbound
    testing::internal::CaptureStdout();
    // The fixture's endpoint holds this port, so the bind fails and init gives 0 after printing
    // its message, which the capture swallows.
    EXPECT_EQ(0, unbound.init(port));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, unbound.selfPort());
    // A failed bind leaves the socket open, so it still has to be closed.
    unbound.close();
}

TEST_F(UdpAddressesTest, PrintAddressesPrintsThreeLines) {
    loopback::Peer peer;
    // Nothing is sent to 8001; it is only stored and printed.
    ASSERT_EQ(1, endpoint.setSendAddress("127.0.0.1", 8001));
    ASSERT_EQ(2, peer.sendTo(port, "hi"));
    char buffer[16];
    ASSERT_EQ(2, endpoint.receive(buffer, sizeof buffer, Udp::BLOCKING));

    char self[16];
    testing::internal::CaptureStdout();
    // The machine's own address varies, so the expected line is built from what selfIPText gives;
    // its own output is captured apart from the printout under test.
    Udp::selfIPText(self);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    endpoint.printAddresses();
    EXPECT_EQ(
        "NAVRILnet_udp_c: Self IP accepting connections on: " + std::string(self) + " Port: " +
            std::to_string(port) + "\n" + "NAVRILnet_udp_c: Send IP: 127.0.0.1 Port: 8001\n" +
            "NAVRILnet_udp_c: Receive IP: 127.0.0.1 Port: " + std::to_string(peer.port) + "\n",
        testing::internal::GetCapturedStdout());
}

TEST(UdpAddresses, NewEndpointHasEmptyAddresses) {
    Udp fresh;
    char ip[16] = "x";
    fresh.sendIP(ip);
    EXPECT_STREQ("", ip);
    fresh.receiveIP(ip);
    EXPECT_STREQ("", ip);
    EXPECT_EQ(0, fresh.sendPort());
    EXPECT_EQ(0, fresh.receivePort());
    EXPECT_EQ(0u, fresh.sendIPNumber());
    EXPECT_EQ(0u, fresh.receiveIPNumber());
}

}  // namespace
