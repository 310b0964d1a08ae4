// The cases that trying a transfer before its wait makes new, on real loopback sockets: a try
// that would block and then a datagram within the limit, errors met by the try (one of them a
// buffer that the system may not fill), refusals that come before the socket (the wait's outcome
// first), and the descriptor errors that the wait reports with its positive code. Every case has
// the result that the wait-first transfer gives, so the same program passes on the platforms that
// try first and on those that wait first.
#include "toolkit/net/buffer_list.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"

#include "tests/net/endpoint_fixture.h"
#include "tests/net/loopback_peer.h"
#include "tests/net/read_only_page.h"
#include "tests/net/wait_announcement.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Udp = NAVRILnet_udp_c;
using List = NAVRILnet_iovec_c;
using loopback::kWaitSeconds;
using loopback::Peer;
using loopback::timeOut;

// The endpoint fixture with the endpoint's time-out flag set, so that a test sees the transfer
// set it afresh.
class TransferTryTest : public loopback::EndpointFixture {
protected:
    void SetUp() override {
        EndpointFixture::SetUp();
        if (HasFatalFailure()) return;
        timeOut(udp);
    }

    void aimAtPeer() {
        EndpointFixture::aimAtPeer();
        timeOut(udp);
    }
};

// ---- A try that would block, then the wait ---------------------------------------------------

struct LateCase {
    const char* name;
    bool vectored;          // readv into one buffer, else receive
    bool nonBlockingFirst;  // setNonBlocking before: an explicit BLOCKING still waits
    std::int32_t timeoutSeconds;
    bool datagramComes;  // a datagram comes once the transfer sleeps in its wait
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateDatagram : public TransferTryTest, public ::testing::WithParamInterface<LateCase> {};

// Nothing is queued when the BLOCKING transfer starts. A datagram that comes within the limit is
// taken, with its sender and errno 0; when none comes the wait lasts its whole limit. The
// datagram is sent only once the transfer sleeps in its wait, so that it is the wake-up that
// brings it, not a try or a wait that finds it already queued.
TEST_P(LateDatagram, BlockingTransferWaitsForIt) {
    const LateCase& c = GetParam();
    if (c.nonBlockingFirst) udp.setNonBlocking();
    udp.setTimeout(c.timeoutSeconds);
    Peer other;
    loopback::WaitAnnouncement receiving;
    bool sentToASleeper = false;
    std::thread sender([&] {
        if (!c.datagramComes) return;
        sentToASleeper = receiving.untilAsleep();
        other.sendTo(port, "late");
    });

    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    List list(1);
    ASSERT_TRUE(list.add(buffer, sizeof buffer));
    errno = 4321;
    receiving.announce();
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t result = c.vectored ? udp.readv(list, Udp::BLOCKING)
                                           : udp.receive(buffer, sizeof buffer, Udp::BLOCKING);
    const int errnoAfter = errno;
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sender.join();

    EXPECT_EQ(0, errnoAfter);
    if (c.datagramComes) {
        EXPECT_TRUE(sentToASleeper)
            << "the datagram was sent before the transfer was seen asleep in its wait";
        EXPECT_EQ(c.vectored ? Udp::OK : 4, result);
        EXPECT_EQ("late", std::string(buffer, 4));
        EXPECT_EQ(0, udp.getTimedOut());
        EXPECT_EQ(other.port, udp.receivePort());
    } else {
        EXPECT_EQ(Udp::TIMED_OUT, result);
        EXPECT_EQ(1, udp.getTimedOut());
        EXPECT_GE(waited, c.timeoutSeconds - 0.05) << "the wait ended before its limit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, LateDatagram,
    ::testing::Values(LateCase{"ReceiveWithinTheLimit", false, false, kWaitSeconds, true},
                      LateCase{"ReceiveWithoutLimit", false, false, -1, true},
                      LateCase{"ReceiveOnANonBlockingSocket", false, true, kWaitSeconds, true},
                      LateCase{"ReadvWithinTheLimit", true, false, kWaitSeconds, true},
                      LateCase{"ReadvOnANonBlockingSocket", true, true, -1, true},
                      LateCase{"ReceiveNothingComesInOneSecond", false, false, 1, false},
                      LateCase{"ReadvNothingComesInOneSecond", true, true, 1, false}),
    [](const ::testing::TestParamInfo<LateCase>& p) { return std::string(p.param.name); });

// ---- An error met by the try -----------------------------------------------------------------

// A datagram longer than the largest the platform sends fails in the transfer call itself, with
// the socket ready: FAILED from send, the positive code from writev, the code in errno, and
// nothing sent.
TEST_F(TransferTryTest, SendThatThePlatformRefusesFailsWithItsCode) {
    aimAtPeer();
    std::string tooLong(65508, 'x');
    errno = 0;
    EXPECT_EQ(Udp::FAILED,
              udp.send(tooLong.data(), static_cast<std::int32_t>(tooLong.size()), Udp::BLOCKING));
    EXPECT_EQ(WSAEMSGSIZE, errno);
    EXPECT_EQ(0, udp.getTimedOut());

    timeOut(udp);
    List list(2);
    ASSERT_TRUE(list.add(&tooLong[0], 60000));
    ASSERT_TRUE(list.add(&tooLong[60000], 5508));
    errno = 0;
    EXPECT_EQ(WSAEMSGSIZE, udp.writev(list, Udp::NON_BLOCKING));
    EXPECT_EQ(WSAEMSGSIZE, errno);
    EXPECT_EQ(0, udp.getTimedOut());
    EXPECT_EQ("<none>", peer.receiveText(nullptr, 0));
}

// A datagram is queued, but the buffer is a page that the process may not write, so the system
// refuses to fill it. The transfer fails with the fault on that datagram, as it does where the
// wait comes first: it neither reports that nothing came nor waits, out its limit or for ever,
// for another datagram after the system took the first. (Whether the first is then gone is the
// system's affair.)
struct FaultCase {
    const char* name;
    bool vectored;
    std::int32_t mode;
    std::int32_t timeoutSeconds;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class UnwritableBuffer : public TransferTryTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UnwritableBuffer, ReceiveFailsOnTheQueuedDatagram) {
    const FaultCase& c = GetParam();
    const loopback::ReadOnlyPage page;
    ASSERT_NE(nullptr, page.data());
    udp.setTimeout(c.timeoutSeconds);
    ASSERT_EQ(6, peer.sendTo(port, "queued"));
    // A transfer that waits for another datagram gets one after two seconds (without a limit it
    // would wait for ever), and the test fails.
    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false;
    bool rescued = false;
    std::thread rescuer([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (doneChanged.wait_for(hold, std::chrono::seconds(2), [&] { return done; })) return;
        rescued = true;
        peer.sendTo(port, "rescue");
    });

    List list(1);
    ASSERT_TRUE(list.add(page.data(), 16));
    errno = 0;
    const std::int32_t result =
        c.vectored ? udp.readv(list, c.mode) : udp.receive(page.data(), 16, c.mode);
    const int errnoAfter = errno;
    {
        const std::lock_guard<std::mutex> hold(lock);
        done = true;
        doneChanged.notify_all();
    }
    rescuer.join();

    EXPECT_FALSE(rescued) << "the transfer waited for a datagram after the one it could not take";
    EXPECT_EQ(c.vectored ? WSAEFAULT : Udp::FAILED, result);
    EXPECT_EQ(WSAEFAULT, errnoAfter);
    EXPECT_EQ(0, udp.getTimedOut());
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, UnwritableBuffer,
    ::testing::Values(FaultCase{"ReceiveNonBlocking", false, Udp::NON_BLOCKING, kWaitSeconds},
                      FaultCase{"ReceiveBlockingWithinALimit", false, Udp::BLOCKING, kWaitSeconds},
                      FaultCase{"ReceiveBlockingWithoutLimit", false, Udp::BLOCKING, -1},
                      FaultCase{"ReadvNonBlocking", true, Udp::NON_BLOCKING, kWaitSeconds},
                      FaultCase{"ReadvBlockingWithinALimit", true, Udp::BLOCKING, kWaitSeconds},
                      FaultCase{"ReadvBlockingWithoutLimit", true, Udp::BLOCKING, -1}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// ---- Refusals before the socket --------------------------------------------------------------

struct RefusalCase {
    const char* name;
    bool vectored;
    bool nullBuffer;  // else a negative length (receive only)
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedArguments : public TransferTryTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    std::int32_t take(std::int32_t mode) {
        List list(1);
        list.add(nullptr, 16);
        if (GetParam().vectored) return udp.readv(list, mode);
        return GetParam().nullBuffer ? udp.receive(nullptr, 16, mode)
                                     : udp.receive(buffer, -1, mode);
    }
    char buffer[16];
};

// The wait comes before the call that refuses the arguments: with nothing queued the result is
// the wait's (NO_DATA, TIMED_OUT), not the refusal.
TEST_P(RefusedArguments, WithNothingQueuedTheWaitsOutcomeComesFirst) {
    errno = 4321;
    EXPECT_EQ(Udp::NO_DATA, take(Udp::NON_BLOCKING));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(0, udp.getTimedOut());

    udp.setTimeout(0);
    errno = 4321;
    EXPECT_EQ(Udp::TIMED_OUT, take(Udp::BLOCKING));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(1, udp.getTimedOut());
}

INSTANTIATE_TEST_SUITE_P(Transfers, RefusedArguments,
                         ::testing::Values(RefusalCase{"ReceiveNullBuffer", false, true},
                                           RefusalCase{"ReceiveNegativeLength", false, false},
                                           RefusalCase{"ReadvNullBuffer", true, true}),
                         [](const ::testing::TestParamInfo<RefusalCase>& p) {
                             return std::string(p.param.name);
                         });

// With a datagram queued the refusal is the transfer's failure, and it takes nothing: the
// datagram is still there for the next receive.
TEST_F(TransferTryTest, RefusalWithADatagramQueuedFailsAndLeavesIt) {
    ASSERT_EQ(6, peer.sendTo(port, "queued"));
    char buffer[16];
    errno = 0;
    EXPECT_EQ(Udp::FAILED, udp.receive(buffer, -1, Udp::NON_BLOCKING));
    EXPECT_NE(0, errno);
    EXPECT_EQ(platform::WSAGetLastError(), errno);
    EXPECT_EQ(0, udp.getTimedOut());
    EXPECT_EQ(6, udp.receive(buffer, sizeof buffer, Udp::NON_BLOCKING));
    EXPECT_EQ("queued", std::string(buffer, 6));
}

// ---- Descriptor errors -----------------------------------------------------------------------

struct DescriptorCase {
    const char* name;
    std::int32_t (*run)(Udp&);
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

std::int32_t receiveOne(Udp& e) {
    char buffer[16];
    return e.receive(buffer, sizeof buffer, Udp::BLOCKING);
}
std::int32_t sendOne(Udp& e) { return e.send("x", 1, Udp::BLOCKING); }
std::int32_t readvOne(Udp& e) {
    char buffer[16];
    List list(1);
    list.add(buffer, sizeof buffer);
    return e.readv(list, Udp::BLOCKING);
}
std::int32_t writevOne(Udp& e) {
    char byte = 'x';
    List list(1);
    list.add(&byte, 1);
    return e.writev(list, Udp::BLOCKING);
}

class DescriptorErrors : public ::testing::TestWithParam<DescriptorCase> {};

// A copy keeps the descriptor that close released (nothing opens a socket in between that could
// take the number): the wait reports it as no socket, with its positive code, at once although
// the limit is none.
TEST_P(DescriptorErrors, StaleCopyGivesTheWaitsCode) {
    Udp e;
    ASSERT_EQ(1, e.init(0));
    timeOut(e);
    e.setTimeout(-1);
    Udp stale(e);
    e.close();
    errno = 0;
    const std::int32_t result = GetParam().run(stale);
    EXPECT_EQ(WSAENOTSOCK, result);
    EXPECT_EQ(result, errno);
    EXPECT_EQ(0, stale.getTimedOut());
}

// With the socket library stopped (its last clean-up closes the endpoint's socket) every
// transfer gives the wait's code: not started (Winsock and the stand-in), or no socket (Wine's
// select, which looks at the closed socket first).
TEST_P(DescriptorErrors, StoppedLibraryGivesTheWaitsCode) {
    Udp e;
    ASSERT_EQ(1, e.init(0));
    timeOut(e);
    e.setTimeout(-1);
    ASSERT_EQ(0, platform::WSACleanup());
    errno = 0;
    const std::int32_t result = GetParam().run(e);
    const int errnoAfter = errno;
    platform::WSADATA data;
    ASSERT_EQ(0, platform::WSAStartup(0x0101, &data));
    EXPECT_TRUE(result == WSANOTINITIALISED || result == WSAENOTSOCK) << result;
    EXPECT_EQ(result, errnoAfter);
    EXPECT_EQ(0, e.getTimedOut());
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, DescriptorErrors,
    ::testing::Values(DescriptorCase{"Receive", receiveOne}, DescriptorCase{"Send", sendOne},
                      DescriptorCase{"Readv", readvOne}, DescriptorCase{"Writev", writevOne}),
    [](const ::testing::TestParamInfo<DescriptorCase>& p) { return std::string(p.param.name); });

}  // namespace
