// Tests of the UDP endpoint on real loopback sockets: every endpoint binds port 0, and a bare
// platform socket on 127.0.0.1 plays the other side. Waits that expect data are bounded.
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/net/buffer_list.h"
#include "toolkit/platform/platform.h"

#include "tests/net/endpoint_fixture.h"
#include "tests/net/loopback_peer.h"
#include "tests/support/heap_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using Udp = NAVRILnet_udp_c;
using List = NAVRILnet_iovec_c;

using loopback::describe;
using loopback::kReadv;
using loopback::kReceive;
using loopback::kReceiveWithDetails;
using loopback::kSend;
using loopback::kSendFrom;
using loopback::kWaitSeconds;
using loopback::kWritev;
using loopback::Peer;
using loopback::timeOut;
using loopback::Transfer;

class UdpEndpointTest : public loopback::EndpointFixture {};

// ---- Not open --------------------------------------------------------------------------------

class NotOpen : public UdpEndpointTest,
                public ::testing::WithParamInterface<std::tuple<bool, Transfer>> {};

// Never opened, or closed after a time-out: the message, FAILED, and errno, the time-out flag,
// the list and its bytes as they were.
TEST_P(NotOpen, TransferPrintsItsMessageAndFails) {
    const bool closed = std::get<0>(GetParam());
    const Transfer& t = std::get<1>(GetParam());
    Udp fresh;
    Udp& e = closed ? udp : fresh;
    if (closed) {
        timeOut(udp);
        udp.close();
        EXPECT_LT(udp.socketDescriptor(), 0);
    }
    const std::int32_t flagBefore = e.getTimedOut();
    char bytes[4] = {'a', 'b', 'c', 'd'};
    List list(1);
    ASSERT_TRUE(list.add(bytes, sizeof bytes));
    const std::string before = describe(list);

    errno = 4321;
    testing::internal::CaptureStdout();
    const std::int32_t result = t.run(e, list, Udp::DEFAULT_MODE);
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
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(kReceive, kSend, kReceiveWithDetails,
                                                              kSendFrom, kReadv, kWritev)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, Transfer>>& p) {
                             return std::string(std::get<0>(p.param) ? "Closed" : "NeverOpened") +
                                    std::get<1>(p.param).name;
                         });

TEST(UdpEndpoint, CloseOnAnEndpointThatIsNotOpenDoesNothing) {
    Udp e;
    testing::internal::CaptureStdout();
    e.close();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(-1, e.socketDescriptor());
}

// The socket library is stopped for a moment (no socket of this program is open) so that the
// platform cannot make a socket.
TEST(UdpEndpoint, InitWithoutASocketLeavesTheEndpointNotOpen) {
    ASSERT_EQ(0, platform::WSACleanup());
    Udp e;
    testing::internal::CaptureStdout();
    const std::int32_t result = e.init(0);
    const std::string printed = testing::internal::GetCapturedStdout();
    platform::WSADATA data;
    ASSERT_EQ(0, platform::WSAStartup(0x0101, &data));

    EXPECT_EQ(0, result);
    EXPECT_EQ("NAVRILnet_udp_c::init: cannot open datagram socket.\n", printed);
    EXPECT_EQ(-1, e.socketDescriptor());
    char buffer[16];
    testing::internal::CaptureStdout();
    EXPECT_EQ(Udp::FAILED, e.receive(buffer, sizeof buffer, Udp::DEFAULT_MODE));
    EXPECT_EQ(kReceive.notOpenMessage, testing::internal::GetCapturedStdout());
}

TEST_F(UdpEndpointTest, InitOnAHeldPortKeepsTheSocketOpen) {
    Udp second;
    testing::internal::CaptureStdout();
    const std::int32_t result = second.init(port);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, result);
    EXPECT_EQ("NAVRILnet_udp_c::init: Cannot bind local address.\n", printed);

    // Open, unbound: transfers pass the not-open test and the platform decides the rest.
    EXPECT_GE(second.socketDescriptor(), 0);
    char buffer[16];
    testing::internal::CaptureStdout();
    second.receive(buffer, sizeof buffer, Udp::NON_BLOCKING);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    second.close();
}

// ---- Wait outcomes ---------------------------------------------------------------------------

// A row of the wait table: how the endpoint is set, and what a wait for reading on an empty queue
// gives. A wait for writing finds a fresh socket writable in every row, so the send or writev
// goes out.
struct WaitCase {
    const char* name;
    bool nonBlockingFirst;  // setNonBlocking before the transfer
    std::int32_t mode;
    std::int32_t timeoutSeconds;
    std::int32_t readingResult;
    std::int32_t readingTimedOut;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitOutcome : public UdpEndpointTest,
                    public ::testing::WithParamInterface<std::tuple<WaitCase, Transfer>> {};

// Each row starts with the time-out flag set and errno not 0: the transfer sets both afresh.
// A NON_BLOCKING look with limit -1 must not wait at all.
TEST_P(WaitOutcome, TransferReportsTheWaitOutcome) {
    const WaitCase& c = std::get<0>(GetParam());
    const Transfer& t = std::get<1>(GetParam());
    if (t.sending) aimAtPeer();
    timeOut(udp);
    if (c.nonBlockingFirst) udp.setNonBlocking();
    udp.setTimeout(c.timeoutSeconds);
    char bytes[4] = {'d', 'a', 't', 'a'};
    List list(1);
    ASSERT_TRUE(list.add(bytes, sizeof bytes));

    errno = 4321;
    const std::int32_t result = t.run(udp, list, c.mode);
    EXPECT_EQ(0, errno);
    if (t.sending) {
        EXPECT_EQ(movedResult(t, 4), result);
        EXPECT_EQ(0, udp.getTimedOut());
        EXPECT_EQ("data", peer.receiveText());
    } else {
        EXPECT_EQ(c.readingResult, result);
        EXPECT_EQ(c.readingTimedOut, udp.getTimedOut());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WaitOutcome,
    ::testing::Combine(
        ::testing::Values(
            WaitCase{"BlockingLimitZero", false, Udp::BLOCKING, 0, Udp::TIMED_OUT, 1},
            WaitCase{"NonBlocking", false, Udp::NON_BLOCKING, -1, Udp::NO_DATA, 0},
            WaitCase{"DefaultIsBlocking", false, Udp::DEFAULT_MODE, 0, Udp::TIMED_OUT, 1},
            WaitCase{"DefaultAfterSetNonBlocking", true, Udp::DEFAULT_MODE, -1, Udp::NO_DATA, 0},
            // An explicit mode still governs the wait on a non-blocking socket.
            WaitCase{"BlockingAfterSetNonBlocking", true, Udp::BLOCKING, 0, Udp::TIMED_OUT, 1}),
        ::testing::Values(kReceive, kSend, kReceiveWithDetails, kSendFrom, kReadv, kWritev)),
    [](const ::testing::TestParamInfo<std::tuple<WaitCase, Transfer>>& p) {
        return std::string(std::get<1>(p.param).name) + std::get<0>(p.param).name;
    });

// init does not touch the default mode: set before, it holds for the socket made after.
TEST(UdpEndpoint, DefaultModeSetBeforeInitHoldsAfterIt) {
    Udp e;
    e.setNonBlocking();
    ASSERT_EQ(1, e.init(0));
    e.setTimeout(0);
    char buffer[16];
    EXPECT_EQ(Udp::NO_DATA, e.receive(buffer, sizeof buffer, Udp::DEFAULT_MODE));
    e.close();
}

// A copy keeps the descriptor that close released, so its wait fails in the platform (nothing
// opens a socket in between that could take the number): the code, in the result and in errno,
// and the flag 0.
TEST_F(UdpEndpointTest, FailedWaitGivesThePlatformsCode) {
    for (const Transfer& t : {kReceive, kSend, kReceiveWithDetails, kSendFrom, kReadv, kWritev}) {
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
        const std::int32_t result = t.run(stale, list, Udp::BLOCKING);
        EXPECT_EQ(WSAENOTSOCK, result);
        EXPECT_EQ(result, errno);
        EXPECT_EQ(0, stale.getTimedOut());
    }
}

// ---- Transfers -------------------------------------------------------------------------------

// Waiting without limit ends when the datagram is there; the reply reaches the sender's port from
// the endpoint's port.
TEST_F(UdpEndpointTest, ReceiveThenAimBackThenSendAnswersTheSender) {
    timeOut(udp);
    udp.setTimeout(-1);
    ASSERT_EQ(4, peer.sendTo(port, "ping"));
    char buffer[512];
    errno = 4321;
    ASSERT_EQ(4, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ("ping", std::string(buffer, 4));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(0, udp.getTimedOut());

    udp.useReceiveAddressAsSendAddress();
    char reply[512];
    for (int i = 0; i < 512; ++i) reply[i] = static_cast<char>('a' + i % 26);
    timeOut(udp);
    errno = 4321;
    EXPECT_EQ(512, udp.send(reply, sizeof reply, Udp::DEFAULT_MODE));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(0, udp.getTimedOut());

    std::uint16_t from = 0;
    EXPECT_EQ(std::string(reply, sizeof reply), peer.receiveText(&from));
    EXPECT_EQ(port, from);
}

TEST_F(UdpEndpointTest, LongDatagramIsCutToTheBufferAndTheNextOneFollows) {
    char datagram[600];
    for (int i = 0; i < 600; ++i) datagram[i] = static_cast<char>(i % 251);
    ASSERT_EQ(600, peer.sendTo(port, datagram, sizeof datagram));
    ASSERT_EQ(4, peer.sendTo(port, "next"));

    char buffer[600];
    std::memset(buffer, '#', sizeof buffer);
    errno = 4321;
    EXPECT_EQ(512, udp.receive(buffer, 512, Udp::BLOCKING));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(0, std::memcmp(buffer, datagram, 512));
    EXPECT_EQ(std::string(88, '#'), std::string(buffer + 512, 88)) << "written past the length";

    EXPECT_EQ(4, udp.receive(buffer, 512, Udp::BLOCKING));
    EXPECT_EQ("next", std::string(buffer, 4));
}

// The receive address follows the last datagram, an empty one included.
TEST_F(UdpEndpointTest, EmptyDatagramGivesZeroAndRecordsItsSender) {
    Peer other;
    ASSERT_EQ(1, peer.sendTo(port, "a"));
    ASSERT_EQ(0, other.sendTo(port, "", 0));

    char buffer[16];
    ASSERT_EQ(1, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(0, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ(std::string(sizeof buffer, '#'), std::string(buffer, sizeof buffer));

    udp.useReceiveAddressAsSendAddress();
    ASSERT_EQ(4, udp.send("back", 4, Udp::BLOCKING));
    EXPECT_EQ("back", other.receiveText());
    EXPECT_EQ("<none>", peer.receiveText(nullptr, 0));
}

// peek shows the next datagram and its sender and leaves it queued; it touches neither errno nor
// the time-out flag.
TEST_F(UdpEndpointTest, PeekShowsTheNextDatagramAndLeavesItQueued) {
    timeOut(udp);
    Peer other;
    ASSERT_EQ(3, peer.sendTo(port, "one"));
    ASSERT_EQ(3, other.sendTo(port, "two"));
    ASSERT_EQ(15, peer.sendTo(port, "a long datagram"));

    char buffer[64];
    errno = 4321;
    ASSERT_EQ(3, udp.peek(buffer, sizeof buffer));
    EXPECT_EQ("one", std::string(buffer, 3));
    EXPECT_EQ(4321, errno);
    EXPECT_EQ(1, udp.getTimedOut());
    ASSERT_EQ(3, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ("one", std::string(buffer, 3));

    // Looking at "two" makes its sender the receive address.
    ASSERT_EQ(3, udp.peek(buffer, sizeof buffer));
    udp.useReceiveAddressAsSendAddress();
    ASSERT_EQ(5, udp.send("reply", 5, Udp::BLOCKING));
    EXPECT_EQ("reply", other.receiveText());
    ASSERT_EQ(3, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ("two", std::string(buffer, 3));

    // Longer than the buffer: its length, the first bytes, and the whole datagram still queued.
    std::memset(buffer, '#', sizeof buffer);
    errno = 4321;
    EXPECT_EQ(6, udp.peek(buffer, 6));
    EXPECT_EQ("a long##", std::string(buffer, 8));
    EXPECT_EQ(4321, errno);
    EXPECT_EQ(15, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ("a long datagram", std::string(buffer, 15));

    // Nothing queued on a non-blocking socket: -1 at once.
    udp.setNonBlocking();
    EXPECT_EQ(-1, udp.peek(buffer, sizeof buffer));
}

// ---- Bad arguments and failed transfer calls -------------------------------------------------

struct ArgumentCase {
    const char* name;
    bool sending;
    bool nullBuffer;
    std::int32_t length;
    bool details = false;  // receiveWithDetails (asked for) or sendFrom 127.0.0.1
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class BadArguments : public UdpEndpointTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The platform refuses them: FAILED with its code in errno, and the caller's bytes untouched.
TEST_P(BadArguments, FailWithThePlatformsCode) {
    const ArgumentCase& c = GetParam();
    if (c.sending) aimAtPeer();
    timeOut(udp);
    if (!c.sending) {
        ASSERT_EQ(5, peer.sendTo(port, "queue"));
    }

    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    char* b = c.nullBuffer ? nullptr : buffer;
    if (c.details) {
        ASSERT_EQ(1, udp.enableReceiveDetails());
    }
    errno = 0;
    std::int32_t result;
    if (c.details) {
        result = c.sending
                     ? udp.sendFrom(b, c.length, Udp::BLOCKING, platform::htonl(loopback::kAddress))
                     : udp.receiveWithDetails(b, c.length, Udp::BLOCKING);
    } else {
        result = c.sending ? udp.send(b, c.length, Udp::BLOCKING)
                           : udp.receive(b, c.length, Udp::BLOCKING);
    }
    const int code = errno;
    EXPECT_EQ(Udp::FAILED, result);
    EXPECT_NE(0, code);
    EXPECT_EQ(platform::WSAGetLastError(), code);
    EXPECT_EQ(0, udp.getTimedOut());
    EXPECT_EQ(std::string(sizeof buffer, '#'), std::string(buffer, sizeof buffer));
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, BadArguments,
    ::testing::Values(ArgumentCase{"ReceiveNegativeLength", false, false, -1},
                      ArgumentCase{"ReceiveNullBuffer", false, true, 16},
                      ArgumentCase{"SendNegativeLength", true, false, -1},
                      ArgumentCase{"SendNullBuffer", true, true, 16},
                      ArgumentCase{"ReceiveWithDetailsNegativeLength", false, false, -1, true},
                      ArgumentCase{"ReceiveWithDetailsNullBuffer", false, true, 16, true},
                      ArgumentCase{"SendFromNegativeLength", true, false, -1, true},
                      ArgumentCase{"SendFromNullBuffer", true, true, 16, true}),
    [](const ::testing::TestParamInfo<ArgumentCase>& p) { return std::string(p.param.name); });

// A zero length is no fault: receiving into it cuts the datagram to nothing (its length, 0, as
// for any longer datagram), and sending it sends an empty datagram.
TEST_F(UdpEndpointTest, ZeroLengthMovesAnEmptyDatagram) {
    ASSERT_EQ(5, peer.sendTo(port, "first"));
    ASSERT_EQ(4, peer.sendTo(port, "next"));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    errno = 4321;
    EXPECT_EQ(0, udp.receive(buffer, 0, Udp::BLOCKING));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(std::string(sizeof buffer, '#'), std::string(buffer, sizeof buffer));
    EXPECT_EQ(4, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ("next", std::string(buffer, 4));

    udp.useReceiveAddressAsSendAddress();
    EXPECT_EQ(0, udp.send(buffer, 0, Udp::BLOCKING));
    EXPECT_EQ("", peer.receiveText());
}

// Before any send address is set it is all zeros, which the platform refuses as a destination.
TEST_F(UdpEndpointTest, SendWithoutASendAddressFails) {
    timeOut(udp);
    errno = 0;
    EXPECT_EQ(Udp::FAILED, udp.send("x", 1, Udp::BLOCKING));
    EXPECT_NE(0, errno);
    EXPECT_EQ(platform::WSAGetLastError(), errno);
    EXPECT_EQ(0, udp.getTimedOut());
}

// ---- Copies ----------------------------------------------------------------------------------

// A copy and a clone carry every field (descriptor, mode, limit, send address) and share the one
// socket, which outlives either of them.
TEST_F(UdpEndpointTest, CopiesShareTheSocketAndOutliveEachOther) {
    aimAtPeer();
    udp.setNonBlocking();
    udp.setTimeout(0);
    char buffer[16];

    NAVRILnet_socketbase_c* clone = udp.clone();
    testing::internal::CaptureStdout();
    EXPECT_EQ(udp.socketDescriptor(), clone->socketDescriptor());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    {
        Udp copy(udp);
        EXPECT_EQ(udp.socketDescriptor(), copy.socketDescriptor());
        EXPECT_EQ(Udp::NO_DATA, copy.receive(buffer, sizeof buffer, Udp::DEFAULT_MODE));
        EXPECT_EQ(Udp::TIMED_OUT, copy.receive(buffer, sizeof buffer, Udp::BLOCKING));
        EXPECT_EQ(4, copy.send("copy", 4, Udp::DEFAULT_MODE));
        EXPECT_EQ("copy", peer.receiveText());
    }

    Udp* cloned = static_cast<Udp*>(clone);
    ASSERT_EQ(5, peer.sendTo(port, "clone"));
    cloned->setTimeout(kWaitSeconds);
    EXPECT_EQ(5, cloned->receive(buffer, sizeof buffer, Udp::BLOCKING));
    delete clone;  // through the base: the virtual destructor, and the socket stays open

    ASSERT_EQ(4, peer.sendTo(port, "self"));
    udp.setTimeout(kWaitSeconds);
    EXPECT_EQ(4, udp.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ("self", std::string(buffer, 4));
}

// ---- No allocation -----------------------------------------------------------------------------

TEST_F(UdpEndpointTest, TransfersAllocateNothing) {
    aimAtPeer();
    udp.setTimeout(0);
    constexpr int kRounds = 200;
    char buffer[64];
    char reply[64];
    int moved = 0;
    const long before = heap::allocations.load();
    for (int i = 0; i < kRounds; ++i) {
        peer.sendTo(port, "data", 4);
        moved += udp.peek(buffer, sizeof buffer) == 4;
        moved += udp.receive(buffer, sizeof buffer, Udp::BLOCKING) == 4;
        moved += udp.send("back", 4, Udp::DEFAULT_MODE) == 4;
        moved += udp.receive(buffer, sizeof buffer, Udp::NON_BLOCKING) == Udp::NO_DATA;
        moved += udp.receive(buffer, sizeof buffer, Udp::BLOCKING) == Udp::TIMED_OUT;
        std::uint16_t from;
        peer.receiveFrom(reply, sizeof reply, &from, 0);
    }
    const long allocations = heap::allocations.load() - before;
    EXPECT_EQ(5 * kRounds, moved);
    EXPECT_EQ(0, allocations);

    // The counter itself sees an allocation.
    const long seen = heap::allocations.load();
    ::operator delete(::operator new(1));
    EXPECT_EQ(seen + 1, heap::allocations.load());
}

// ---- Binding one local address ------------------------------------------------------------------

// The local address of a socket, network byte order.
std::uint32_t localAddress(std::int32_t fd) {
    platform::sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    int len = sizeof a;
    platform::getsockname(static_cast<platform::SOCKET>(fd),
                          reinterpret_cast<platform::sockaddr*>(&a), &len);
    return a.sin_addr.s_addr;
}

TEST(UdpEndpointBound, TakesDatagramsSentToItsAddressOnly) {
    Udp bound;
    const std::uint32_t loopbackOne = platform::htonl(loopback::kAddress);
    ASSERT_EQ(1, bound.initBound(0, loopbackOne));
    EXPECT_EQ(loopbackOne, localAddress(bound.socketDescriptor()));
    const std::uint16_t boundPort = bound.selfPort();
    bound.setTimeout(0);

    // The same port at another loopback address reaches no socket.
    Udp sender;
    ASSERT_EQ(1, sender.init(0));
    ASSERT_EQ(1, sender.setSendAddress("127.0.0.2", boundPort));
    ASSERT_EQ(5, sender.send("other", 5, Udp::BLOCKING));
    ASSERT_EQ(1, sender.setSendAddress("127.0.0.1", boundPort));
    ASSERT_EQ(4, sender.send("mine", 4, Udp::BLOCKING));
    char buffer[16] = {};
    bound.setTimeout(kWaitSeconds);
    EXPECT_EQ(4, bound.receive(buffer, sizeof buffer, Udp::BLOCKING));
    EXPECT_EQ("mine", std::string(buffer, 4));
    bound.setTimeout(0);
    EXPECT_EQ(Udp::TIMED_OUT, bound.receive(buffer, sizeof buffer, Udp::BLOCKING));
    sender.close();
    bound.close();
}

TEST(UdpEndpointBound, EveryAddressIsInitAndATakenOneFailsAtTheBind) {
    Udp any;
    ASSERT_EQ(1, any.initBound(0, platform::htonl(INADDR_ANY)));
    EXPECT_EQ(0u, localAddress(any.socketDescriptor()));

    // The address and port held by the first: the bind fails, the socket stays, as init's does.
    Udp second;
    testing::internal::CaptureStdout();
    const std::int32_t result =
        second.initBound(any.selfPort(), platform::htonl(loopback::kAddress));
    EXPECT_EQ("NAVRILnet_udp_c::init: Cannot bind local address.\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, result);
    EXPECT_GE(second.socketDescriptor(), 0);
    second.close();
    any.close();
}

}  // namespace
