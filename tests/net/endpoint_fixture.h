// The fixture of the endpoint tests: an endpoint bound to a port of the platform's choice and a
// loopback peer, with waits limited to kWaitSeconds unless a test sets otherwise; and the
// transfers (receive, send, their forms with details, readv, writev) as one table, for the cases
// that every transfer shares.
#pragma once

#include "toolkit/net/buffer_list.h"
#include "toolkit/net/udp_endpoint.h"

#include "tests/net/loopback_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace loopback {

// Leaves e with its time-out flag set, by a BLOCKING receive with limit 0 on an empty queue
// (call it before anything is sent to e); the limit goes back to kWaitSeconds.
inline void timeOut(NAVRILnet_udp_c& e) {
    char buffer[16];
    e.setTimeout(0);
    ASSERT_EQ(NAVRILnet_udp_c::TIMED_OUT,
              e.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
    ASSERT_EQ(1, e.getTimedOut());
    e.setTimeout(kWaitSeconds);
}

class EndpointFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, udp.init(0));
        port = localPort(udp.socketDescriptor());
        ASSERT_NE(0, port);
        ASSERT_NE(0, peer.port);
        udp.setTimeout(kWaitSeconds);
    }
    void TearDown() override { udp.close(); }

    // Takes one datagram from the peer, so that the endpoint can aim back at it.
    void aimAtPeer() {
        ASSERT_EQ(2, peer.sendTo(port, "hi"));
        char buffer[16];
        ASSERT_EQ(2, udp.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING));
        udp.useReceiveAddressAsSendAddress();
    }

    NAVRILnet_udp_c udp;
    std::uint16_t port = 0;
    Peer peer;
};

// The list's descriptors as (address, length) pairs, to show that a transfer left them alone.
inline std::string describe(NAVRILnet_iovec_c& list) {
    std::string out;
    for (std::int32_t i = 0; i < list.bufferCount(); ++i)
        out += std::to_string(reinterpret_cast<std::uintptr_t>(list.buffers()[i].buf)) + ":" +
               std::to_string(list.buffers()[i].len) + " ";
    return out;
}

// One transfer of the endpoint over the bytes of a list's first buffer: receive and send take
// that buffer as theirs, readv and writev the list.
struct Transfer {
    const char* name;
    bool sending;
    bool vectored;  // a completed transfer gives OK, not a byte count
    std::int32_t (*run)(NAVRILnet_udp_c& e, NAVRILnet_iovec_c& list, std::int32_t mode);
    const char* notOpenMessage;
};

inline void PrintTo(const Transfer& t, std::ostream* os) { *os << t.name; }

// What t gives when it moved a datagram of bytes bytes.
inline std::int32_t movedResult(const Transfer& t, std::int32_t bytes) {
    return t.vectored ? NAVRILnet_udp_c::OK : bytes;
}

inline std::int32_t receiveFirst(NAVRILnet_udp_c& e, NAVRILnet_iovec_c& list, std::int32_t mode) {
    return e.receive(list.buffers()[0].buf, static_cast<std::int32_t>(list.buffers()[0].len), mode);
}
inline std::int32_t sendFirst(NAVRILnet_udp_c& e, NAVRILnet_iovec_c& list, std::int32_t mode) {
    return e.send(list.buffers()[0].buf, static_cast<std::int32_t>(list.buffers()[0].len), mode);
}
// The transfers with details: the receive asks for them first (nothing on an endpoint that is
// not open); the send leaves from 127.0.0.1, where the peer's datagrams go.
inline std::int32_t receiveWithDetailsFirst(NAVRILnet_udp_c& e, NAVRILnet_iovec_c& list,
                                            std::int32_t mode) {
    e.enableReceiveDetails();
    return e.receiveWithDetails(list.buffers()[0].buf,
                                static_cast<std::int32_t>(list.buffers()[0].len), mode);
}
inline std::int32_t sendFromFirst(NAVRILnet_udp_c& e, NAVRILnet_iovec_c& list, std::int32_t mode) {
    return e.sendFrom(list.buffers()[0].buf, static_cast<std::int32_t>(list.buffers()[0].len), mode,
                      platform::htonl(kAddress));
}
inline std::int32_t readvAll(NAVRILnet_udp_c& e, NAVRILnet_iovec_c& list, std::int32_t mode) {
    return e.readv(list, mode);
}
inline std::int32_t writevAll(NAVRILnet_udp_c& e, NAVRILnet_iovec_c& list, std::int32_t mode) {
    return e.writev(list, mode);
}

const Transfer kReceive{"Receive", false, false, receiveFirst,
                        "NAVRILnet_udp_c::receive: This connection is not open.\n"};
const Transfer kSend{"Send", true, false, sendFirst,
                     "NAVRILnet_udp_c::send: This connection is not open.\n"};
const Transfer kReceiveWithDetails{"ReceiveWithDetails", false, false, receiveWithDetailsFirst,
                                   "NAVRILnet_udp_c::receive: This connection is not open.\n"};
const Transfer kSendFrom{"SendFrom", true, false, sendFromFirst,
                         "NAVRILnet_udp_c::send: This connection is not open.\n"};
const Transfer kReadv{"Readv", false, true, readvAll,
                      "NAVRILnet_udp_c::readv: This connection is not open.\n"};
const Transfer kWritev{"Writev", true, true, writevAll,
                       "NAVRILnet_udp_c::writev. This connection is not open.\n"};

}  // namespace loopback
