// Tests of the vectored transfers readv and writev on real loopback sockets: an endpoint on port 0
// and a bare platform socket on 127.0.0.1 on the other side.
#include "toolkit/net/buffer_list.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"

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
using loopback::kWaitSeconds;
using loopback::Peer;

// The list's descriptors as (address, length) pairs, to show that a transfer left them alone.
std::string describe(List& list) {
    std::string out;
    for (std::int32_t i = 0; i < list.bufferCount(); ++i)
        out += std::to_string(reinterpret_cast<std::uintptr_t>(list.buffers()[i].buf)) + ":" +
               std::to_string(list.buffers()[i].len) + " ";
    return out;
}

// An endpoint on a port of the platform's choice, and a peer. Waits are limited to kWaitSeconds.
class VectoredTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, udp.init(0));
        port = loopback::localPort(udp.socketDescriptor());
        ASSERT_NE(0, port);
        ASSERT_NE(0, peer.port);
        udp.setTimeout(kWaitSeconds);
    }
    void TearDown() override { udp.close(); }

    // Leaves e with its time-out flag set: a BLOCKING readv with limit 0 on an empty queue (call
    // it before anything is sent to e).
    static void timeOut(Udp& e) {
        List none(1);
        e.setTimeout(0);
        ASSERT_EQ(Udp::TIMED_OUT, e.readv(none, Udp::BLOCKING));
        ASSERT_EQ(1, e.getTimedOut());
        e.setTimeout(kWaitSeconds);
    }

    // Takes one datagram from the peer, so that the endpoint can aim back at it.
    void aimAtPeer() {
        ASSERT_EQ(2, peer.sendTo(port, "hi"));
        char buffer[16];
        ASSERT_EQ(2, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
        udp.useReceiveAddressAsSendAddress();
    }

    Udp udp;
    std::uint16_t port = 0;
    Peer peer;
};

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

// ---- Waits that find nothing -----------------------------------------------------------------

struct WaitCase {
    const char* name;
    bool nonBlockingFirst;  // setNonBlocking before the readv
    std::int32_t mode;
    std::int32_t timeoutSeconds;
    std::int32_t result;
    std::int32_t timedOut;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class EmptyQueue : public VectoredTest, public ::testing::WithParamInterface<WaitCase> {};

// Each row starts with the time-out flag set and errno not 0: readv sets both afresh.
TEST_P(EmptyQueue, ReadvReportsTheWaitOutcome) {
    const WaitCase& c = GetParam();
    timeOut(udp);
    if (c.nonBlockingFirst) udp.setNonBlocking();
    udp.setTimeout(c.timeoutSeconds);
    char in[8];
    List list(1);
    ASSERT_TRUE(list.add(in, sizeof in));
    errno = 4321;
    EXPECT_EQ(c.result, udp.readv(list, c.mode));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(c.timedOut, udp.getTimedOut());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EmptyQueue,
    ::testing::Values(WaitCase{"NonBlocking", false, Udp::NON_BLOCKING, -1, Udp::NO_DATA, 0},
                      WaitCase{"BlockingLimitZero", false, Udp::BLOCKING, 0, Udp::TIMED_OUT, 1},
                      WaitCase{"DefaultAfterSetNonBlocking", true, Udp::DEFAULT_MODE, -1,
                               Udp::NO_DATA, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

// ---- Not open, failed wait, failed transfer call ---------------------------------------------

struct Transfer {
    const char* name;
    std::int32_t (Udp::*run)(List&, std::int32_t);
    const char* notOpenMessage;
};
const Transfer kReadv{"Readv", &Udp::readv,
                      "NAVRILnet_udp_c::readv: This connection is not open.\n"};
const Transfer kWritev{"Writev", &Udp::writev,
                       "NAVRILnet_udp_c::writev. This connection is not open.\n"};
void PrintTo(const Transfer& t, std::ostream* os) { *os << t.name; }

class NotOpen : public VectoredTest,
                public ::testing::WithParamInterface<std::tuple<bool, Transfer>> {};

// Never opened, or closed after a time-out: the message, FAILED, and errno, the time-out flag and
// the list as they were.
TEST_P(NotOpen, TransferPrintsItsMessageAndFails) {
    const bool closed = std::get<0>(GetParam());
    const Transfer& t = std::get<1>(GetParam());
    Udp fresh;
    Udp& e = closed ? udp : fresh;
    if (closed) {
        timeOut(udp);
        udp.close();
    }
    const std::int32_t flagBefore = e.getTimedOut();
    char bytes[4] = {'a', 'b', 'c', 'd'};
    List list(1);
    ASSERT_TRUE(list.add(bytes, sizeof bytes));
    const std::string before = describe(list);

    errno = 4321;
    testing::internal::CaptureStdout();
    const std::int32_t result = (e.*t.run)(list, Udp::DEFAULT_MODE);
    const int errnoAfter = errno;  // before the capture's own file calls
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(Udp::FAILED, result);
    EXPECT_EQ(t.notOpenMessage, printed);
    EXPECT_EQ(4321, errnoAfter);
    EXPECT_EQ(flagBefore, e.getTimedOut());
    EXPECT_EQ(before, describe(list));
    EXPECT_EQ("abcd", std::string(bytes, 4));
}

INSTANTIATE_TEST_SUITE_P(Endpoints, NotOpen,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(kReadv, kWritev)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, Transfer>>& p) {
                             return std::string(std::get<0>(p.param) ? "Closed" : "NeverOpened") +
                                    std::get<1>(p.param).name;
                         });

// A copy keeps the descriptor that close released, so its wait fails in the platform: the code,
// in the result and in errno, and the flag 0.
TEST_F(VectoredTest, FailedWaitGivesThePlatformsCode) {
    for (const Transfer& t : {kReadv, kWritev}) {
        SCOPED_TRACE(t.name);
        Udp e;
        ASSERT_EQ(1, e.init(0));
        timeOut(e);
        Udp stale(e);
        e.close();
        char bytes[4];
        List list(1);
        ASSERT_TRUE(list.add(bytes, sizeof bytes));
        errno = 0;
        const std::int32_t result = (stale.*t.run)(list, Udp::BLOCKING);
        EXPECT_EQ(WSAENOTSOCK, result);
        EXPECT_EQ(result, errno);
        EXPECT_EQ(0, stale.getTimedOut());
    }
}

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
