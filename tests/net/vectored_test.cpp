// Tests of the vectored transfers readv and writev on real loopback sockets: an endpoint on port 0
// and a bare platform socket on 127.0.0.1 on the other side. The wait and the not-open path, which
// they share with receive and send, are tested over all four in udp_endpoint_test.cpp.
#include "toolkit/net/buffer_list.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"

#include "tests/net/endpoint_fixture.h"
#include "tests/net/loopback_peer.h"
#include "tests/support/heap_counter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using Udp = NAVRILnet_udp_c;
using List = NAVRILnet_iovec_c;
using loopback::describe;
using loopback::Peer;
using loopback::timeOut;

class VectoredTest : public loopback::EndpointFixture {};

// ---- Data moved ------------------------------------------------------------------------------

// The three buffers leave as one datagram, in list order; the list is as it was.
TEST_F(VectoredTest, WritevGathersTheBuffersIntoOneDatagram) {
    aimAtPeer();
    char first[] = "gather";
    char second[] = " three";
    char third[] = " buffers";
    List list(1);
    ASSERT_TRUE(list.add(first, 6));
    ASSERT_TRUE(list.add(second, 6));
    ASSERT_TRUE(list.add(third, 8));
    const std::string before = describe(list);
    timeOut(udp);

    errno = 4321;
    EXPECT_EQ(Udp::OK, udp.writev(list, Udp::BLOCKING));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(0, udp.getTimedOut());
    std::uint16_t from = 0;
    EXPECT_EQ("gather three buffers", peer.receiveText(&from));
    EXPECT_EQ(port, from);
    EXPECT_EQ("<none>", peer.receiveText(nullptr, 0)) << "more than one datagram";
    EXPECT_EQ(before, describe(list));
}

// One datagram fills the buffers in list order; what is left of the last one is untouched.
TEST_F(VectoredTest, ReadvScattersOneDatagramOverTheBuffers) {
    char area[3][8];
    std::memset(area, '#', sizeof area);
    List list(2);
    ASSERT_TRUE(list.add(area[0], 3));
    ASSERT_TRUE(list.add(area[1], 4));
    ASSERT_TRUE(list.add(area[2], 5));
    const std::string before = describe(list);
    timeOut(udp);
    ASSERT_EQ(10, peer.sendTo(port, "0123456789"));
    udp.setTimeout(-1);  // without limit: the datagram is there

    errno = 4321;
    EXPECT_EQ(Udp::OK, udp.readv(list, Udp::DEFAULT_MODE));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(0, udp.getTimedOut());
    EXPECT_EQ("012#####", std::string(area[0], 8));
    EXPECT_EQ("3456####", std::string(area[1], 8));
    EXPECT_EQ("789#####", std::string(area[2], 8));
    EXPECT_EQ(before, describe(list));
}

// A datagram longer than the buffers together: OK, its first bytes in order across them, nothing
// written past them, WSAEMSGSIZE in errno; the rest is lost and the next readv gets the next one.
TEST_F(VectoredTest, LongDatagramFillsTheBuffersAndTheNextOneFollows) {
    char area[2][8];
    std::memset(area, '#', sizeof area);
    List list(2);
    ASSERT_TRUE(list.add(area[0], 3));
    ASSERT_TRUE(list.add(area[1], 4));
    ASSERT_EQ(20, peer.sendTo(port, "abcdefghijklmnopqrst"));
    ASSERT_EQ(4, peer.sendTo(port, "next"));

    errno = 0;
    EXPECT_EQ(Udp::OK, udp.readv(list, Udp::BLOCKING));
    EXPECT_EQ(10040, errno);  // WSAEMSGSIZE
    EXPECT_EQ(0, udp.getTimedOut());
    EXPECT_EQ("abc#####", std::string(area[0], 8));
    EXPECT_EQ("defg####", std::string(area[1], 8));

    errno = 4321;
    EXPECT_EQ(Udp::OK, udp.readv(list, Udp::BLOCKING));
    EXPECT_EQ(0, errno);
    EXPECT_EQ("nex#####", std::string(area[0], 8));
    EXPECT_EQ("tefg####", std::string(area[1], 8));  // one byte of the four: the rest stays
}

// readv records the datagram's sender, so aiming back answers that sender and no other.
TEST_F(VectoredTest, AimingBackAfterReadvAnswersTheSender) {
    Peer other;
    ASSERT_EQ(3, peer.sendTo(port, "one"));
    ASSERT_EQ(3, other.sendTo(port, "two"));
    char in[8];
    List incoming(1);
    ASSERT_TRUE(incoming.add(in, sizeof in));
    ASSERT_EQ(Udp::OK, udp.readv(incoming, Udp::BLOCKING));
    ASSERT_EQ(Udp::OK, udp.readv(incoming, Udp::BLOCKING));
    EXPECT_EQ("two", std::string(in, 3));

    udp.useReceiveAddressAsSendAddress();
    char reply[] = "back";
    List outgoing(1);
    ASSERT_TRUE(outgoing.add(reply, 4));
    EXPECT_EQ(Udp::OK, udp.writev(outgoing, Udp::BLOCKING));
    std::uint16_t from = 0;
    EXPECT_EQ("back", other.receiveText(&from));
    EXPECT_EQ(port, from);
    EXPECT_EQ("<none>", peer.receiveText(nullptr, 0));
}

// ---- No bytes moved: 0, not OK ---------------------------------------------------------------

struct EmptyCase {
    const char* name;
    bool sending;
    int datagramLength;  // sent by the peer before a readv
    bool zeroLengthBuffers;
    int errnoAfter;
};
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class NoBytes : public VectoredTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(NoBytes, TransferGivesZero) {
    const EmptyCase& c = GetParam();
    if (c.sending) aimAtPeer();
    char area[2][4];
    std::memset(area, '#', sizeof area);
    const std::uint32_t length = c.zeroLengthBuffers ? 0 : 4;
    List list(2);
    ASSERT_TRUE(list.add(area[0], length));
    ASSERT_TRUE(list.add(area[1], length));
    if (!c.sending) {
        ASSERT_EQ(c.datagramLength, peer.sendTo(port, "data", c.datagramLength));
    }

    errno = 4321;
    EXPECT_EQ(0, c.sending ? udp.writev(list, Udp::BLOCKING) : udp.readv(list, Udp::BLOCKING));
    EXPECT_EQ(c.errnoAfter, errno);
    EXPECT_EQ("########", std::string(area[0], 8));
    if (c.sending) {
        EXPECT_EQ("", peer.receiveText()) << "an empty datagram";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, NoBytes,
    ::testing::Values(EmptyCase{"ReadvOfAnEmptyDatagram", false, 0, false, 0},
                      EmptyCase{"ReadvOfAnEmptyDatagramIntoZeroLengthBuffers", false, 0, true, 0},
                      // The datagram is longer than buffers of no room: none of it is delivered.
                      EmptyCase{"ReadvIntoZeroLengthBuffers", false, 4, true, WSAEMSGSIZE},
                      EmptyCase{"WritevOfZeroLengthBuffers", true, 0, true, 0}),
    [](const ::testing::TestParamInfo<EmptyCase>& p) { return std::string(p.param.name); });

// ---- Failed transfer call ---------------------------------------------------------------------

// Where receive and send give FAILED, the vectored transfers give the platform's code itself.
TEST_F(VectoredTest, FailedTransferCallGivesThePlatformsCode) {
    {
        SCOPED_TRACE("writev before any send address");
        char bytes[] = "x";
        List list(1);
        ASSERT_TRUE(list.add(bytes, 1));
        errno = 0;
        const std::int32_t result = udp.writev(list, Udp::BLOCKING);
        EXPECT_GT(result, 0);
        EXPECT_NE(Udp::OK, result);
        EXPECT_EQ(result, errno);
        EXPECT_EQ(result, platform::WSAGetLastError());
    }
    {
        SCOPED_TRACE("readv into a descriptor without memory");
        List list(1);
        ASSERT_TRUE(list.add(nullptr, 16));
        timeOut(udp);
        ASSERT_EQ(4, peer.sendTo(port, "data"));
        errno = 0;
        const std::int32_t result = udp.readv(list, Udp::BLOCKING);
        EXPECT_EQ(WSAEFAULT, result);
        EXPECT_EQ(result, errno);
        EXPECT_EQ(0, udp.getTimedOut());
    }
}

// ---- No allocation ---------------------------------------------------------------------------

TEST_F(VectoredTest, TransfersAllocateNothing) {
    aimAtPeer();
    udp.setTimeout(0);
    char a[8], b[8];
    List list(2);
    ASSERT_TRUE(list.add(a, sizeof a));
    ASSERT_TRUE(list.add(b, sizeof b));
    constexpr int kRounds = 100;
    int moved = 0;
    const long before = heap::allocations.load();
    for (int i = 0; i < kRounds; ++i) {
        peer.sendTo(port, "data", 4);
        moved += udp.readv(list, Udp::BLOCKING) == Udp::OK;
        moved += udp.writev(list, Udp::DEFAULT_MODE) == Udp::OK;
        moved += udp.readv(list, Udp::NON_BLOCKING) == Udp::NO_DATA;
        moved += udp.readv(list, Udp::BLOCKING) == Udp::TIMED_OUT;
    }
    const long allocations = heap::allocations.load() - before;
    EXPECT_EQ(4 * kRounds, moved);
    EXPECT_EQ(0, allocations);

    // The counter itself sees an allocation.
    const long seen = heap::allocations.load();
    ::operator delete(::operator new(1));
    EXPECT_EQ(seen + 1, heap::allocations.load());
}

}  // namespace
