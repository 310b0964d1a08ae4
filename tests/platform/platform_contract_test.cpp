// What the toolkit relies on from the platform layer. The same program runs against the POSIX
// stand-in and, in the Windows build, against Winsock itself, so passing both shows that the
// stand-in behaves as Winsock does. All traffic stays on loopback (127.0.0.1, and 127.0.0.5 for
// the destination of a message), on ports the system picks.
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include "tests/net/read_only_page.h"
#include "tests/net/wait_announcement.h"
#include "tests/support/ipv4_address.h"
#include "tests/support/send_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::SOCKET;

constexpr platform::WORD kVersion = 0x0202;
constexpr int kAddressLength = static_cast<int>(sizeof(platform::sockaddr_in));
// Long enough for any wait that is bound to end, short enough to fail a test that hangs.
constexpr long kGenerousSeconds = 5;

platform::sockaddr* asAddress(platform::sockaddr_in* a) {
    return reinterpret_cast<platform::sockaddr*>(a);
}

const platform::sockaddr* asAddress(const platform::sockaddr_in* a) {
    return reinterpret_cast<const platform::sockaddr*>(a);
}

std::string text(const platform::sockaddr_in& a) {
    return std::string(platform::inet_ntoa(a.sin_addr)) + ":" +
           std::to_string(platform::ntohs(a.sin_port));
}

::testing::AssertionResult sameAddress(const platform::sockaddr_in& expected,
                                       const platform::sockaddr_in& actual) {
    if (actual.sin_family == AF_INET && actual.sin_port == expected.sin_port &&
        actual.sin_addr.s_addr == expected.sin_addr.s_addr)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << text(expected) << ", got family "
                                         << actual.sin_family << " " << text(actual);
}

}  // namespace

// Whether the vectored calls may refuse a list of more than 1024 buffers with WSAEMSGSIZE: on
// the POSIX stand-in never; in the Windows build yes, because Wine hands the list to its host's
// calls, which refuse it (Winsock itself takes it). One source of each build defines it.
bool longBufferListsMayBeRefused();

namespace {

::testing::AssertionResult failedWith(int expectedError, int result) {
    const int error = platform::WSAGetLastError();
    if (result == SOCKET_ERROR && error == expectedError) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected SOCKET_ERROR with " << expectedError
                                         << ", got " << result << " with error " << error;
}

// For the few cases where Winsock and Wine give different codes for one refusal: the call must
// fail with one of them.
::testing::AssertionResult failedWithOneOf(std::initializer_list<int> errors, int result) {
    const int error = platform::WSAGetLastError();
    if (result == SOCKET_ERROR)
        for (const int e : errors)
            if (e == error) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected SOCKET_ERROR with one of the listed errors, got " << result
           << " with error " << error;
}

platform::sockaddr_in localAddress(SOCKET s) {
    platform::sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    int length = kAddressLength;
    EXPECT_EQ(0, platform::getsockname(s, asAddress(&a), &length))
        << "error " << platform::WSAGetLastError();
    return a;
}

SOCKET openSocket() { return platform::socket(AF_INET, SOCK_DGRAM, 0); }

// A socket bound to 127.0.0.1 on a port of the system's choosing.
SOCKET openLoopbackSocket() {
    const SOCKET s = openSocket();
    if (s == INVALID_SOCKET) return s;
    platform::sockaddr_in a = loopbackAddress();
    if (platform::bind(s, asAddress(&a), kAddressLength) != 0) {
        platform::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

platform::timeval limit(std::int32_t seconds, std::int32_t microseconds) {
    platform::timeval t;
    t.tv_sec = seconds;
    t.tv_usec = microseconds;
    return t;
}

// Whether s becomes readable within the limit; the datagram stays queued.
bool readableWithin(SOCKET s, std::int32_t seconds) {
    platform::fd_set set;
    platform::fdZero(&set);
    platform::fdSet(s, &set);
    platform::timeval t = limit(seconds, 0);
    return platform::select(0, &set, nullptr, nullptr, &t) == 1 && platform::fdIsSet(s, &set);
}

bool sendDatagram(SOCKET from, const platform::sockaddr_in& to, const std::string& bytes) {
    return platform::sendto(from, bytes.data(), static_cast<int>(bytes.size()), 0, asAddress(&to),
                            kAddressLength) == static_cast<int>(bytes.size());
}

// The next datagram on s, whole; a text naming the failure if there is none.
std::string receiveDatagram(SOCKET s, platform::sockaddr_in* from = nullptr) {
    if (!readableWithin(s, kGenerousSeconds)) return "<nothing arrived>";
    char buffer[2048];
    platform::sockaddr_in sender;
    int senderLength = kAddressLength;
    const int n = platform::recvfrom(s, buffer, static_cast<int>(sizeof buffer), 0,
                                     asAddress(&sender), &senderLength);
    if (n < 0) return "<receive failed with " + std::to_string(platform::WSAGetLastError()) + ">";
    if (from != nullptr) *from = sender;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string firstAddressText(const platform::hostent* entry) {
    platform::in_addr a;
    std::memcpy(&a, entry->h_addr_list[0], sizeof a);
    return platform::inet_ntoa(a);
}

// ---- Fixtures ---------------------------------------------------------------------------------

// A started socket library, stopped again when the test ends. Every test that starts the library
// stops it, so between tests it is not started.
class StartedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        platform::WSADATA data;
        ASSERT_EQ(0, platform::WSAStartup(kVersion, &data));
        started_ = true;
    }

    void TearDown() override {
        for (const SOCKET s : extraSockets_) EXPECT_EQ(0, platform::closesocket(s));
        if (started_) {
            EXPECT_EQ(0, platform::WSACleanup());
        }
    }

    // A further socket, closed when the test ends: bound to 127.0.0.1 or left unbound.
    SOCKET extraSocket(bool bound) {
        const SOCKET s = bound ? openLoopbackSocket() : openSocket();
        if (s != INVALID_SOCKET) extraSockets_.push_back(s);
        return s;
    }

private:
    bool started_ = false;
    std::vector<SOCKET> extraSockets_;
};

// Two sockets bound to 127.0.0.1: the sender and the receiver, each knowing the other's address.
class LoopbackPair : public StartedLibrary {
protected:
    void SetUp() override {
        StartedLibrary::SetUp();
        if (HasFatalFailure()) return;
        sender = extraSocket(true);
        receiver = extraSocket(true);
        ASSERT_NE(INVALID_SOCKET, sender) << "error " << platform::WSAGetLastError();
        ASSERT_NE(INVALID_SOCKET, receiver) << "error " << platform::WSAGetLastError();
        senderAddress = localAddress(sender);
        receiverAddress = localAddress(receiver);
    }

    bool sendToReceiver(const std::string& bytes) {
        return sendDatagram(sender, receiverAddress, bytes);
    }

    void setNonBlocking(SOCKET s, bool on) {
        platform::u_long value = on ? 1 : 0;
        ASSERT_EQ(0, platform::ioctlsocket(s, FIONBIO, &value));
    }

    SOCKET sender = INVALID_SOCKET;
    SOCKET receiver = INVALID_SOCKET;
    platform::sockaddr_in senderAddress{};
    platform::sockaddr_in receiverAddress{};
};

// ---- Starting and stopping the library ---------------------------------------------------------

TEST(SocketLibrary, CallsFailUntilStartedAndAfterTheLastCleanup) {
    EXPECT_EQ(INVALID_SOCKET, openSocket());
    EXPECT_EQ(WSANOTINITIALISED, platform::WSAGetLastError());
    EXPECT_EQ(nullptr, platform::gethostbyname("localhost"));
    EXPECT_EQ(WSANOTINITIALISED, platform::WSAGetLastError());
    EXPECT_TRUE(failedWith(WSANOTINITIALISED, platform::WSACleanup()));

    platform::WSADATA data;
    EXPECT_EQ(WSAVERNOTSUPPORTED, platform::WSAStartup(0x0000, &data));  // not a start
    EXPECT_EQ(INVALID_SOCKET, openSocket());

    // Starts nest: the library runs until the last of two starts is stopped.
    ASSERT_EQ(0, platform::WSAStartup(kVersion, &data));
    ASSERT_EQ(0, platform::WSAStartup(0x0101, &data));
    const SOCKET leftOpen = openSocket();
    ASSERT_NE(INVALID_SOCKET, leftOpen);
    EXPECT_EQ(0, platform::WSACleanup());
    const SOCKET another = openSocket();
    EXPECT_NE(INVALID_SOCKET, another);
    EXPECT_EQ(0, platform::closesocket(another));
    EXPECT_EQ(0, platform::WSACleanup());

    EXPECT_EQ(INVALID_SOCKET, openSocket());
    EXPECT_EQ(WSANOTINITIALISED, platform::WSAGetLastError());

    // The last cleanup closed the socket that was still open.
    ASSERT_EQ(0, platform::WSAStartup(kVersion, &data));
    EXPECT_TRUE(failedWith(WSAENOTSOCK, platform::closesocket(leftOpen)));
    EXPECT_EQ(0, platform::WSACleanup());
}

// ---- Errors ----------------------------------------------------------------------------------

TEST_F(LoopbackPair, ClosedOrInvalidDescriptorIsNotASocket) {
    const SOCKET closed = openSocket();
    ASSERT_NE(INVALID_SOCKET, closed);
    ASSERT_EQ(0, platform::closesocket(closed));

    char buffer[16] = {};
    platform::WSABUF piece;
    piece.len = sizeof buffer;
    piece.buf = buffer;
    const SOCKET live = receiver;
    const platform::sockaddr_in to = receiverAddress;
    const struct {
        const char* name;
        std::function<int(SOCKET)> call;
    } operations[] = {
        {"recvfrom",
         [&](SOCKET s) {
             platform::sockaddr_in from;
             int fromLength = kAddressLength;
             return platform::recvfrom(s, buffer, sizeof buffer, 0, asAddress(&from), &fromLength);
         }},
        {"sendto",
         [&](SOCKET s) { return platform::sendto(s, "x", 1, 0, asAddress(&to), kAddressLength); }},
        {"WSARecvFrom",
         [&](SOCKET s) {
             platform::DWORD received = 0;
             platform::DWORD flags = 0;
             return platform::WSARecvFrom(s, &piece, 1, &received, &flags, nullptr, nullptr,
                                          nullptr, nullptr);
         }},
        {"WSASendTo",
         [&](SOCKET s) {
             platform::DWORD sent = 0;
             return platform::WSASendTo(s, &piece, 1, &sent, 0, asAddress(&to), kAddressLength,
                                        nullptr, nullptr);
         }},
        {"select, read set",
         [&](SOCKET s) {
             platform::fd_set set;
             platform::fdZero(&set);
             platform::fdSet(s, &set);
             platform::timeval t = limit(0, 0);
             return platform::select(0, &set, nullptr, nullptr, &t);
         }},
        {"select, write set beside a live socket",
         [&](SOCKET s) {
             platform::fd_set set;
             platform::fdZero(&set);
             platform::fdSet(live, &set);
             platform::fdSet(s, &set);
             platform::timeval t = limit(0, 0);
             return platform::select(0, nullptr, &set, nullptr, &t);
         }},
        {"getsockname",
         [&](SOCKET s) {
             platform::sockaddr_in name;
             int nameLength = kAddressLength;
             return platform::getsockname(s, asAddress(&name), &nameLength);
         }},
        {"bind",
         [&](SOCKET s) {
             platform::sockaddr_in a = loopbackAddress();
             return platform::bind(s, asAddress(&a), kAddressLength);
         }},
        {"ioctlsocket FIONBIO",
         [&](SOCKET s) {
             platform::u_long on = 1;
             return platform::ioctlsocket(s, FIONBIO, &on);
         }},
        {"closesocket", [&](SOCKET s) { return platform::closesocket(s); }},
    };
    const struct {
        const char* name;
        SOCKET s;
    } descriptors[] = {{"closed socket", closed}, {"INVALID_SOCKET", INVALID_SOCKET}};

    for (const auto& d : descriptors) {
        for (const auto& op : operations) {
            SCOPED_TRACE(std::string(op.name) + " on " + d.name);
            platform::WSASetLastError(0);
            EXPECT_TRUE(failedWith(WSAENOTSOCK, op.call(d.s)));
        }
    }
}

TEST_F(LoopbackPair, BindToAPortInUseFails) {
    const SOCKET second = extraSocket(false);
    ASSERT_NE(INVALID_SOCKET, second);
    platform::sockaddr_in taken = receiverAddress;
    EXPECT_TRUE(
        failedWith(WSAEADDRINUSE, platform::bind(second, asAddress(&taken), kAddressLength)));
}

TEST_F(LoopbackPair, SocketNamesAreTheBoundAddresses) {
    EXPECT_EQ(platform::htonl(0x7f000001u), receiverAddress.sin_addr.s_addr);
    EXPECT_NE(0, receiverAddress.sin_port);
    EXPECT_NE(senderAddress.sin_port, receiverAddress.sin_port);

    // Winsock has no name for a socket that was never bound.
    const SOCKET unbound = extraSocket(false);
    ASSERT_NE(INVALID_SOCKET, unbound);
    platform::sockaddr_in name;
    int nameLength = kAddressLength;
    EXPECT_TRUE(
        failedWith(WSAEINVAL, platform::getsockname(unbound, asAddress(&name), &nameLength)));

    // A record too short for the address.
    nameLength = kAddressLength / 2;
    EXPECT_TRUE(
        failedWith(WSAEFAULT, platform::getsockname(receiver, asAddress(&name), &nameLength)));
}

// A refused call reads and writes nothing: not outside the buffer, not the queued datagram, and
// it sends nothing.
TEST_F(LoopbackPair, BadLengthsAndBuffersAreRefused) {
    ASSERT_TRUE(sendToReceiver("queued"));
    ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));

    char area[48];
    std::memset(area, '#', sizeof area);
    char* const middle = area + 16;
    const struct {
        const char* name;
        char* buf;
        int len;
    } receives[] = {
        {"negative length", middle, -1},
        {"most negative length", middle, INT_MIN},
        {"null buffer", nullptr, 16},
    };
    for (const auto& c : receives) {
        SCOPED_TRACE(std::string("recvfrom with ") + c.name);
        platform::sockaddr_in from;
        int fromLength = kAddressLength;
        EXPECT_TRUE(failedWith(WSAEFAULT, platform::recvfrom(receiver, c.buf, c.len, 0,
                                                             asAddress(&from), &fromLength)));
        EXPECT_EQ(std::string(sizeof area, '#'), std::string(area, sizeof area));
    }

    const char bytes[] = "never sent";
    // Winsock refuses a negative length as a bad buffer (WSAEFAULT); Wine answers WSAEINVAL.
    const struct {
        const char* name;
        const char* buf;
        int len;
        int tolen;
        std::initializer_list<int> errors;
    } sends[] = {
        {"negative length", bytes, -1, kAddressLength, {WSAEFAULT, WSAEINVAL}},
        {"most negative length", bytes, INT_MIN, kAddressLength, {WSAEFAULT, WSAEINVAL}},
        {"null buffer", nullptr, 16, kAddressLength, {WSAEFAULT}},
        {"short address length", bytes, 4, kAddressLength / 2, {WSAEFAULT}},
    };
    for (const auto& c : sends) {
        SCOPED_TRACE(std::string("sendto with ") + c.name);
        EXPECT_TRUE(failedWithOneOf(
            c.errors,
            platform::sendto(sender, c.buf, c.len, 0, asAddress(&receiverAddress), c.tolen)));
    }

    ASSERT_TRUE(sendToReceiver("marker"));
    EXPECT_EQ("queued", receiveDatagram(receiver));
    EXPECT_EQ("marker", receiveDatagram(receiver));
}

// Winsock's codes come first in each row; Wine refuses the same destinations with WSAEINVAL.
// The any-address with a real port is not listed: Winsock refuses it (WSAEADDRNOTAVAIL), Wine
// delivers it to this host.
TEST_F(LoopbackPair, UnusableDestinationsAreRefused) {
    platform::sockaddr_in allZero;
    std::memset(&allZero, 0, sizeof allZero);
    const struct {
        const char* name;
        platform::sockaddr_in to;
        std::initializer_list<int> errors;
    } cases[] = {
        {"all-zero address, family 0", allZero, {WSAEAFNOSUPPORT, WSAEINVAL}},
        {"0.0.0.0 port 0", ipv4Address(0, 0), {WSAEADDRNOTAVAIL, WSAEINVAL}},
        {"127.0.0.1 port 0", loopbackAddress(0), {WSAEADDRNOTAVAIL, WSAEINVAL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failedWithOneOf(
            c.errors, platform::sendto(sender, "x", 1, 0, asAddress(&c.to), kAddressLength)));
    }
    ASSERT_TRUE(sendToReceiver("marker"));
    EXPECT_EQ("marker", receiveDatagram(receiver));
}

// A buffer that the process may not write is met at the socket: the receive fails with
// WSAEFAULT and writes nothing, tried without waiting as well (the system may take the datagram
// or leave it).
TEST_F(LoopbackPair, ReceiveIntoMemoryThatMayNotBeWrittenIsAFault) {
    const loopback::ReadOnlyPage page;
    ASSERT_NE(nullptr, page.data());
    const struct {
        const char* name;
        bool vectored;
        int flags;
    } cases[] = {
        {"recvfrom", false, 0},
        {"recvfrom, tried", false, platform::msgNoWait},
        {"WSARecvFrom", true, 0},
        {"WSARecvFrom, tried", true, platform::msgNoWait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sendToReceiver("queued"));
        ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));
        platform::sockaddr_in from;
        int fromLength = kAddressLength;
        int result;
        if (c.vectored) {
            platform::WSABUF piece;
            piece.len = 16;
            piece.buf = page.data();
            platform::DWORD received = 0;
            platform::DWORD flags = static_cast<platform::DWORD>(c.flags);
            result = platform::WSARecvFrom(receiver, &piece, 1, &received, &flags, asAddress(&from),
                                           &fromLength, nullptr, nullptr);
        } else {
            result = platform::recvfrom(receiver, page.data(), 16, c.flags, asAddress(&from),
                                        &fromLength);
        }
        EXPECT_TRUE(failedWith(WSAEFAULT, result));
        EXPECT_EQ(std::string(16, '\0'), std::string(page.data(), 16));
        if (readableWithin(receiver, 0)) {
            EXPECT_EQ("queued", receiveDatagram(receiver));
        }
    }
}

// Where a transfer is tried without waiting, the try stands in for the wait and the call after
// it, and the wait comes before the call's refusal of its arguments: a tried receive that the
// call refuses says that it would have to wait while nothing is queued, and refuses only on a
// ready socket, taking nothing from it. A send's socket is ready at once.
TEST_F(LoopbackPair, TriedTransferThatTheCallRefusesWaitsFirst) {
    if (!platform::transfersTryFirst) GTEST_SKIP() << "this platform's transfers wait first";
    const int tried = platform::msgNoWait;
    char buffer[16];
    platform::sockaddr_in from;
    const struct {
        const char* name;
        std::function<int()> call;
    } receives[] = {
        {"recvfrom with a null buffer",
         [&] {
             int fromLength = kAddressLength;
             return platform::recvfrom(receiver, nullptr, 16, tried, asAddress(&from), &fromLength);
         }},
        {"recvfrom with a negative length",
         [&] {
             int fromLength = kAddressLength;
             return platform::recvfrom(receiver, buffer, -1, tried, asAddress(&from), &fromLength);
         }},
        {"recvfrom with a short address record",
         [&] {
             int fromLength = kAddressLength / 2;
             return platform::recvfrom(receiver, buffer, 16, tried, asAddress(&from), &fromLength);
         }},
        {"WSARecvFrom with a null buffer",
         [&] {
             platform::WSABUF piece;
             piece.len = 16;
             piece.buf = nullptr;
             platform::DWORD received = 0;
             platform::DWORD flags = tried;
             int fromLength = kAddressLength;
             return platform::WSARecvFrom(receiver, &piece, 1, &received, &flags, asAddress(&from),
                                          &fromLength, nullptr, nullptr);
         }},
    };
    for (const auto& c : receives) {
        SCOPED_TRACE(std::string(c.name) + ", nothing queued");
        EXPECT_TRUE(failedWith(WSAEWOULDBLOCK, c.call()));
    }
    ASSERT_TRUE(sendToReceiver("queued"));
    ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));
    for (const auto& c : receives) {
        SCOPED_TRACE(std::string(c.name) + ", a datagram queued");
        EXPECT_TRUE(failedWith(WSAEFAULT, c.call()));
    }
    EXPECT_EQ("queued", receiveDatagram(receiver));

    const struct {
        const char* name;
        const char* buf;
        int tolen;
    } sends[] = {
        {"sendto with a null buffer", nullptr, kAddressLength},
        {"sendto with a short address record", "never sent", kAddressLength / 2},
    };
    for (const auto& c : sends) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failedWith(WSAEFAULT, platform::sendto(sender, c.buf, 10, tried,
                                                           asAddress(&receiverAddress), c.tolen)));
    }
    ASSERT_TRUE(sendToReceiver("marker"));
    EXPECT_EQ("marker", receiveDatagram(receiver));
}

// The last socket error belongs to the calling thread, and the socket calls never touch errno:
// the toolkit keeps its own codes there.
TEST_F(LoopbackPair, ErrorsArePerThreadAndLeaveErrnoAlone) {
    ASSERT_NO_FATAL_FAILURE(setNonBlocking(receiver, true));
    char buffer[16];
    const platform::sockaddr_in portZero = loopbackAddress(0);
    const SOCKET unbound = extraSocket(false);
    const struct {
        const char* name;
        std::function<int()> call;
    } calls[] = {
        {"recvfrom with nothing queued",
         [&] { return platform::recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr); }},
        {"sendto port 0",
         [&] { return platform::sendto(sender, "x", 1, 0, asAddress(&portZero), kAddressLength); }},
        {"closesocket INVALID_SOCKET", [&] { return platform::closesocket(INVALID_SOCKET); }},
        {"getsockname unbound",
         [&] {
             platform::sockaddr_in name;
             int nameLength = kAddressLength;
             return platform::getsockname(unbound, asAddress(&name), &nameLength);
         }},
        {"select on nothing",
         [&] { return platform::select(0, nullptr, nullptr, nullptr, nullptr); }},
        {"sendto and recvfrom that succeed",
         [&] {
             if (!sendToReceiver("ok") || !readableWithin(receiver, kGenerousSeconds)) return -2;
             return platform::recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr);
         }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        errno = EDOM;
        c.call();
        EXPECT_EQ(EDOM, errno);
    }

    // One thread fails, then another fails differently, then the first reads its error. The
    // threads only spin on flags in between: on Windows the last error is the thread's Win32
    // error, which thread and lock calls may overwrite.
    std::atomic<int> step{0};
    int firstError = 0;
    int secondError = 0;
    std::thread first([&] {
        platform::recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr);
        step.store(1);
        while (step.load() != 2) {
        }
        firstError = platform::WSAGetLastError();
    });
    std::thread second([&] {
        while (step.load() != 1) {
        }
        platform::closesocket(INVALID_SOCKET);
        secondError = platform::WSAGetLastError();
        step.store(2);
    });
    first.join();
    second.join();
    EXPECT_EQ(WSAEWOULDBLOCK, firstError);
    EXPECT_EQ(WSAENOTSOCK, secondError);
}

// ---- Receiving -------------------------------------------------------------------------------

// A datagram longer than the buffers: they hold its first bytes, the call fails with WSAEMSGSIZE,
// the rest is lost and the next receive gets the next datagram.
TEST_F(LoopbackPair, LongDatagramIsCutAndReportedAsTooLong) {
    const std::string datagram = "0123456789";
    const struct {
        const char* name;
        bool vectored;
        std::vector<platform::u_long> pieces;
    } cases[] = {
        {"recvfrom into 4 bytes", false, {4}},
        {"WSARecvFrom into one buffer of 4", true, {4}},
        {"WSARecvFrom into 3 + 2 bytes", true, {3, 2}},
        {"WSARecvFrom into 0 + 4 bytes", true, {0, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sendToReceiver(datagram));
        ASSERT_TRUE(sendToReceiver("next"));
        ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));

        // The pieces lie one after another in one area, a guard byte after each.
        std::string area(32, '#');
        std::string expected = area;
        std::vector<platform::WSABUF> buffers;
        std::size_t at = 0;
        std::size_t delivered = 0;
        for (const platform::u_long length : c.pieces) {
            platform::WSABUF b;
            b.len = length;
            b.buf = &area[at];
            buffers.push_back(b);
            expected.replace(at, length, datagram, delivered, length);
            delivered += length;
            at += length + 1;
        }

        platform::sockaddr_in from;
        std::memset(&from, 0, sizeof from);
        int fromLength = kAddressLength;
        int result;
        const platform::DWORD untouched = 0xdeadbeef;
        platform::DWORD count = untouched;
        if (c.vectored) {
            platform::DWORD flags = 0;
            result = platform::WSARecvFrom(receiver, buffers.data(),
                                           static_cast<platform::DWORD>(buffers.size()), &count,
                                           &flags, asAddress(&from), &fromLength, nullptr, nullptr);
        } else {
            result = platform::recvfrom(receiver, buffers[0].buf, static_cast<int>(buffers[0].len),
                                        0, asAddress(&from), &fromLength);
        }
        EXPECT_TRUE(failedWith(WSAEMSGSIZE, result));
        EXPECT_EQ(expected, area);
        EXPECT_TRUE(sameAddress(senderAddress, from));
        EXPECT_EQ(kAddressLength, fromLength);
        // Winsock and the stand-in count the bytes placed in the buffers; Wine leaves the count
        // as it was. It never counts the bytes that were lost.
        if (c.vectored && count != untouched) {
            EXPECT_EQ(delivered, count);
        }

        EXPECT_EQ("next", receiveDatagram(receiver));
    }
}

TEST_F(LoopbackPair, PeekSeesTheSameDatagramUntilItIsReceived) {
    const std::string datagram = "look twice";
    ASSERT_TRUE(sendToReceiver(datagram));
    ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));

    for (int flags : {MSG_PEEK, MSG_PEEK, 0}) {
        SCOPED_TRACE(flags == 0 ? "receive" : "peek");
        char buffer[64];
        platform::sockaddr_in from;
        std::memset(&from, 0, sizeof from);
        int fromLength = kAddressLength;
        const int n = platform::recvfrom(receiver, buffer, sizeof buffer, flags, asAddress(&from),
                                         &fromLength);
        ASSERT_EQ(static_cast<int>(datagram.size()), n) << "error " << platform::WSAGetLastError();
        EXPECT_EQ(datagram, std::string(buffer, static_cast<std::size_t>(n)));
        EXPECT_TRUE(sameAddress(senderAddress, from));

        // A peek into a short buffer is cut too, and still leaves the datagram queued.
        if (flags == MSG_PEEK) {
            char shortBuffer[4];
            EXPECT_TRUE(failedWith(
                WSAEMSGSIZE, platform::recvfrom(receiver, shortBuffer, sizeof shortBuffer, MSG_PEEK,
                                                nullptr, nullptr)));
            EXPECT_EQ("look", std::string(shortBuffer, sizeof shortBuffer));
        }
    }
    EXPECT_FALSE(readableWithin(receiver, 0));
}

TEST_F(LoopbackPair, NonBlockingReceiveWithNothingQueuedWouldBlock) {
    ASSERT_NO_FATAL_FAILURE(setNonBlocking(receiver, true));
    char buffer[16];
    EXPECT_TRUE(failedWith(
        WSAEWOULDBLOCK, platform::recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr)));
    platform::WSABUF piece;
    piece.len = sizeof buffer;
    piece.buf = buffer;
    platform::DWORD received = 0;
    platform::DWORD flags = 0;
    EXPECT_TRUE(
        failedWith(WSAEWOULDBLOCK, platform::WSARecvFrom(receiver, &piece, 1, &received, &flags,
                                                         nullptr, nullptr, nullptr, nullptr)));

    // Back in blocking operation the receive waits for a datagram sent once it sleeps.
    ASSERT_NO_FATAL_FAILURE(setNonBlocking(receiver, false));
    loopback::WaitAnnouncement receiving;
    bool sentToASleeper = false;
    std::thread late([&] {
        sentToASleeper = receiving.untilAsleep();
        sendToReceiver("late");
    });
    receiving.announce();
    const int n = platform::recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr);
    late.join();
    EXPECT_TRUE(sentToASleeper) << "the datagram was sent before the receive was seen asleep";
    EXPECT_EQ(4, n) << "error " << platform::WSAGetLastError();
}

TEST_F(LoopbackPair, VectoredTransfersKeepTheBufferOrder) {
    // Gathered: the pieces, an empty one among them, make one datagram in list order.
    char ab[] = {'a', 'b'};
    char cde[] = {'c', 'd', 'e'};
    char f[] = {'f'};
    platform::WSABUF out[4];
    out[0].len = 2;
    out[0].buf = ab;
    out[1].len = 0;
    out[1].buf = nullptr;
    out[2].len = 3;
    out[2].buf = cde;
    out[3].len = 1;
    out[3].buf = f;
    platform::DWORD sent = 0;
    ASSERT_EQ(0, platform::WSASendTo(sender, out, 4, &sent, 0, asAddress(&receiverAddress),
                                     kAddressLength, nullptr, nullptr))
        << "error " << platform::WSAGetLastError();
    EXPECT_EQ(6u, sent);
    EXPECT_EQ("abcdef", receiveDatagram(receiver));

    // Scattered: the datagram fills the pieces in list order; room left over stays untouched.
    ASSERT_TRUE(sendToReceiver("0123456789"));
    ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));
    std::string first(3, '#'), second(4, '#'), third(5, '#');
    platform::WSABUF in[3];
    in[0].len = 3;
    in[0].buf = &first[0];
    in[1].len = 4;
    in[1].buf = &second[0];
    in[2].len = 5;
    in[2].buf = &third[0];
    platform::DWORD received = 0;
    platform::DWORD flags = 0;
    platform::sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    int fromLength = kAddressLength;
    ASSERT_EQ(0, platform::WSARecvFrom(receiver, in, 3, &received, &flags, asAddress(&from),
                                       &fromLength, nullptr, nullptr))
        << "error " << platform::WSAGetLastError();
    EXPECT_EQ(10u, received);
    EXPECT_EQ("012", first);
    EXPECT_EQ("3456", second);
    EXPECT_EQ("789##", third);
    EXPECT_TRUE(sameAddress(senderAddress, from));
    EXPECT_EQ(kAddressLength, fromLength);
}

// Winsock takes buffer lists longer than the system's own limit of 1024: the datagram is the same
// as with a short list, gathered and scattered in list order, and cut where the list ends. (Wine
// hands such a list to its host's calls, which refuse it: longBufferListsMayBeRefused.)
TEST_F(LoopbackPair, LongBufferListsMoveTheSameDatagram) {
    const struct {
        const char* name;
        std::size_t buffers;
        std::size_t longer;  // bytes of the received datagram beyond the list's room
    } cases[] = {
        {"1025 buffers", 1025, 0},
        {"5000 buffers", 5000, 0},
        {"1025 buffers, a longer datagram", 1025, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Buffer i has room for i % 3 bytes, empty ones among them, one after another in area.
        std::size_t total = 0;
        for (std::size_t i = 0; i < c.buffers; ++i) total += i % 3;
        std::string datagram(total + c.longer, '\0');
        for (std::size_t i = 0; i < datagram.size(); ++i)
            datagram[i] = static_cast<char>('a' + i * 7 % 26);
        std::string area(total, '#');
        std::vector<platform::WSABUF> list(c.buffers);
        for (std::size_t i = 0, at = 0; i < c.buffers; at += list[i].len, ++i) {
            list[i].len = static_cast<platform::u_long>(i % 3);
            list[i].buf = &area[0] + at;
        }
        const auto count = static_cast<platform::DWORD>(list.size());
        std::string arrived(datagram.size() + 1, '#');

        // Gathered: the list's bytes leave as one datagram. (The area's bytes are written in
        // place: the list points into them.)
        std::copy(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(total),
                  area.begin());
        platform::DWORD sent = 0;
        const int sendResult =
            platform::WSASendTo(sender, list.data(), count, &sent, 0, asAddress(&receiverAddress),
                                kAddressLength, nullptr, nullptr);
        if (sendResult == SOCKET_ERROR && longBufferListsMayBeRefused()) {
            EXPECT_TRUE(failedWith(WSAEMSGSIZE, sendResult));
        } else {
            ASSERT_EQ(0, sendResult) << "error " << platform::WSAGetLastError();
            EXPECT_EQ(total, sent);
            ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));
            EXPECT_EQ(static_cast<int>(total),
                      platform::recvfrom(receiver, &arrived[0], static_cast<int>(total + 1), 0,
                                         nullptr, nullptr));
            EXPECT_EQ(area + "#", arrived.substr(0, total + 1));
        }

        // Scattered: the datagram fills the list in order; one longer is cut where the list ends.
        std::fill(area.begin(), area.end(), '#');
        ASSERT_TRUE(sendToReceiver(datagram));
        ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));
        const platform::DWORD untouched = 0xdeadbeef;
        platform::DWORD received = untouched;
        platform::DWORD flags = 0;
        const int result = platform::WSARecvFrom(receiver, list.data(), count, &received, &flags,
                                                 nullptr, nullptr, nullptr, nullptr);
        if (result == SOCKET_ERROR && longBufferListsMayBeRefused() &&
            area == std::string(total, '#')) {
            // Refused before anything was read: the datagram is still queued.
            EXPECT_TRUE(failedWith(WSAEMSGSIZE, result));
            EXPECT_EQ(static_cast<int>(datagram.size()),
                      platform::recvfrom(receiver, &arrived[0], static_cast<int>(arrived.size()), 0,
                                         nullptr, nullptr));
            continue;
        }
        if (c.longer > 0) {
            EXPECT_TRUE(failedWith(WSAEMSGSIZE, result));
        } else {
            EXPECT_EQ(0, result) << "error " << platform::WSAGetLastError();
        }
        // As for a short list, Wine may leave the count alone on a cut datagram.
        if (c.longer == 0 || received != untouched) {
            EXPECT_EQ(total, received);
        }
        EXPECT_EQ(datagram.substr(0, total), area);
    }
}

// An empty datagram is a datagram: received as 0 bytes, with its sender, and only it.
TEST_F(LoopbackPair, EmptyDatagramGivesZeroBytes) {
    const struct {
        const char* name;
        bool vectored;
    } cases[] = {{"sendto and recvfrom", false}, {"WSASendTo and WSARecvFrom", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        platform::WSABUF piece;
        piece.len = sizeof buffer;
        piece.buf = buffer;
        platform::sockaddr_in from;
        std::memset(&from, 0, sizeof from);
        int fromLength = kAddressLength;
        if (c.vectored) {
            platform::DWORD sent = 99;
            ASSERT_EQ(0,
                      platform::WSASendTo(sender, nullptr, 0, &sent, 0, asAddress(&receiverAddress),
                                          kAddressLength, nullptr, nullptr));
            EXPECT_EQ(0u, sent);
        } else {
            ASSERT_EQ(0, platform::sendto(sender, buffer, 0, 0, asAddress(&receiverAddress),
                                          kAddressLength));
        }
        ASSERT_TRUE(sendToReceiver("after"));
        ASSERT_TRUE(readableWithin(receiver, kGenerousSeconds));
        if (c.vectored) {
            platform::DWORD received = 99;
            platform::DWORD flags = 0;
            EXPECT_EQ(0, platform::WSARecvFrom(receiver, &piece, 1, &received, &flags,
                                               asAddress(&from), &fromLength, nullptr, nullptr));
            EXPECT_EQ(0u, received);
        } else {
            EXPECT_EQ(0, platform::recvfrom(receiver, buffer, sizeof buffer, 0, asAddress(&from),
                                            &fromLength));
        }
        EXPECT_TRUE(sameAddress(senderAddress, from));
        EXPECT_EQ("after", receiveDatagram(receiver));
    }
}

// ---- Messages and their control data ---------------------------------------------------------

// A receiver bound to every address (so that datagrams to any loopback address reach it) that
// asks for each datagram's destination and TTL and has obtained WSARecvMsg; the sender on
// 127.0.0.1.
class Messages : public StartedLibrary {
protected:
    void SetUp() override {
        StartedLibrary::SetUp();
        if (HasFatalFailure()) return;
        sender = extraSocket(true);
        ASSERT_NE(INVALID_SOCKET, sender) << "error " << platform::WSAGetLastError();
        senderAddress = localAddress(sender);
        receiver = extraSocket(false);
        ASSERT_NE(INVALID_SOCKET, receiver) << "error " << platform::WSAGetLastError();
        platform::sockaddr_in any = ipv4Address(0, 0);
        ASSERT_EQ(0, platform::bind(receiver, asAddress(&any), kAddressLength));
        port = platform::ntohs(localAddress(receiver).sin_port);
        ASSERT_EQ(0, setOption(receiver, IP_PKTINFO, 1)) << platform::WSAGetLastError();
        ASSERT_EQ(0, setOption(receiver, IP_RECVTTL, 1)) << platform::WSAGetLastError();
        receiveMessage = findReceiveMessage(receiver);
        ASSERT_NE(nullptr, receiveMessage);
    }

    static int setOption(SOCKET s, int option, int value) {
        return platform::setsockopt(s, IPPROTO_IP, option, reinterpret_cast<const char*>(&value),
                                    sizeof value);
    }

    static platform::LPFN_WSARECVMSG findReceiveMessage(SOCKET s) {
        platform::GUID id = WSAID_WSARECVMSG;
        platform::LPFN_WSARECVMSG found = nullptr;
        platform::DWORD length = 0;
        EXPECT_EQ(0, platform::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id,
                                        &found, sizeof found, &length, nullptr, nullptr))
            << "error " << platform::WSAGetLastError();
        EXPECT_EQ(sizeof found, length);
        return found;
    }

    // What a WSARecvMsg gave: its result, the message as the call left it, and its control
    // messages read back.
    struct Received {
        int result = SOCKET_ERROR;
        int error = 0;
        platform::DWORD count = 0;
        platform::sockaddr_in from{};
        int fromLength = 0;
        platform::u_long controlLength = 0;
        std::uint32_t destination = 0;  // network order; 0: no IP_PKTINFO message
        int ttl = -1;                   // -1: no IP_TTL message
    };

    // Receives the next datagram (waiting for it at most kGenerousSeconds) into buffers through
    // WSARecvMsg with a control buffer of controlRoom bytes.
    Received receiveWithControl(SOCKET s, platform::WSABUF* buffers, platform::DWORD count,
                                platform::u_long controlRoom = sizeof(Control::bytes)) {
        Received r;
        if (!readableWithin(s, kGenerousSeconds)) return r;
        Control control;
        platform::WSAMSG msg;
        std::memset(&msg, 0, sizeof msg);
        msg.name = asAddress(&r.from);
        msg.namelen = kAddressLength;
        msg.lpBuffers = buffers;
        msg.dwBufferCount = count;
        msg.Control.buf = control.bytes;
        msg.Control.len = controlRoom;
        r.result = receiveMessage(s, &msg, &r.count, nullptr, nullptr);
        r.error = platform::WSAGetLastError();
        r.fromLength = msg.namelen;
        r.controlLength = msg.Control.len;
        for (platform::WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c != nullptr;
             c = WSA_CMSG_NXTHDR(&msg, c)) {
            EXPECT_EQ(IPPROTO_IP, c->cmsg_level);
            if (c->cmsg_type == IP_PKTINFO) {
                EXPECT_EQ(WSA_CMSG_LEN(sizeof(platform::IN_PKTINFO)), c->cmsg_len);
                platform::IN_PKTINFO info;
                std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
                r.destination = info.ipi_addr.s_addr;
            } else if (c->cmsg_type == IP_TTL) {
                EXPECT_EQ(WSA_CMSG_LEN(sizeof(int)), c->cmsg_len);
                std::memcpy(&r.ttl, WSA_CMSG_DATA(c), sizeof r.ttl);
            } else {
                ADD_FAILURE() << "control message of type " << c->cmsg_type;
            }
        }
        return r;
    }

    struct Control {
        alignas(platform::WSACMSGHDR) char bytes[128];
    };

    SOCKET sender = INVALID_SOCKET;
    SOCKET receiver = INVALID_SOCKET;
    platform::sockaddr_in senderAddress{};
    std::uint16_t port = 0;
    platform::LPFN_WSARECVMSG receiveMessage = nullptr;
};

// Each datagram brings the address it was sent to and the TTL its sender gave it (IP_TTL), with
// its sender as recvfrom reports it.
TEST_F(Messages, ReceiveBringsTheDestinationAndTheTTL) {
    const struct {
        std::uint32_t destination;  // host order
        int ttl;
    } cases[] = {{0x7F000005u, 7}, {0x7F000001u, 200}, {0x7F000005u, 1}};
    for (const auto& c : cases) {
        const platform::sockaddr_in to = ipv4Address(c.destination, port);
        SCOPED_TRACE(text(to) + " TTL " + std::to_string(c.ttl));
        ASSERT_EQ(0, setOption(sender, IP_TTL, c.ttl)) << platform::WSAGetLastError();
        ASSERT_TRUE(sendDatagram(sender, to, "details"));
        char buffer[32];
        platform::WSABUF piece{sizeof buffer, buffer};
        const Received r = receiveWithControl(receiver, &piece, 1);
        ASSERT_EQ(0, r.result) << "error " << r.error;
        EXPECT_EQ(7u, r.count);
        EXPECT_EQ("details", std::string(buffer, 7));
        EXPECT_TRUE(sameAddress(senderAddress, r.from));
        EXPECT_EQ(kAddressLength, r.fromLength);
        EXPECT_EQ(platform::htonl(c.destination), r.destination);
        EXPECT_EQ(c.ttl, r.ttl);
        EXPECT_LE(r.controlLength, sizeof(Control::bytes));
    }
}

// Longer than the buffers (a list of two): they hold its first bytes, the call fails with
// WSAEMSGSIZE as recvfrom does, and the control messages are there all the same.
TEST_F(Messages, LongDatagramIsCutWithItsControlMessages) {
    ASSERT_TRUE(sendDatagram(sender, ipv4Address(0x7F000005u, port), "0123456789abcdefXYZ"));
    ASSERT_TRUE(sendDatagram(sender, ipv4Address(0x7F000001u, port), "next"));
    char first[10];
    char second[6];
    platform::WSABUF pieces[2] = {{sizeof first, first}, {sizeof second, second}};
    const Received r = receiveWithControl(receiver, pieces, 2);
    EXPECT_EQ(SOCKET_ERROR, r.result);
    EXPECT_EQ(WSAEMSGSIZE, r.error);
    EXPECT_EQ("0123456789abcdef", std::string(first, 10) + std::string(second, 6));
    EXPECT_EQ(platform::htonl(0x7F000005u), r.destination);

    char buffer[16];
    platform::WSABUF piece{sizeof buffer, buffer};
    const Received next = receiveWithControl(receiver, &piece, 1);
    ASSERT_EQ(0, next.result) << "error " << next.error;
    EXPECT_EQ("next", std::string(buffer, next.count));
    EXPECT_EQ(platform::htonl(0x7F000001u), next.destination);
}

// A socket that asked for nothing gets no control messages; with nothing queued a non-blocking
// socket's WSARecvMsg would block, as recvfrom's.
TEST_F(Messages, WithoutTheOptionsNoControlMessagesCome) {
    const SOCKET plain = extraSocket(true);
    ASSERT_NE(INVALID_SOCKET, plain);
    const platform::LPFN_WSARECVMSG plainReceive = findReceiveMessage(plain);
    ASSERT_NE(nullptr, plainReceive);
    ASSERT_TRUE(sendDatagram(sender, localAddress(plain), "bare"));
    char buffer[16];
    platform::WSABUF piece{sizeof buffer, buffer};
    const Received r = receiveWithControl(plain, &piece, 1);
    ASSERT_EQ(0, r.result) << "error " << r.error;
    EXPECT_EQ("bare", std::string(buffer, r.count));
    EXPECT_EQ(0u, r.controlLength);
    EXPECT_EQ(0u, r.destination);
    EXPECT_EQ(-1, r.ttl);

    platform::u_long on = 1;
    ASSERT_EQ(0, platform::ioctlsocket(plain, FIONBIO, &on));
    platform::WSAMSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.lpBuffers = &piece;
    msg.dwBufferCount = 1;
    platform::DWORD count = 0;
    EXPECT_TRUE(failedWith(WSAEWOULDBLOCK, plainReceive(plain, &msg, &count, nullptr, nullptr)));
}

// WSASendMsg with an IP_PKTINFO control message: the datagram leaves from its address, from
// the receiver's port. Where the Winsock in use ignores the control data
// (sendMessageSourceMayBeIgnored), it leaves from where the route back picks, 127.0.0.1.
TEST_F(Messages, SendMessageLeavesFromTheAddressAsked) {
    const bool mayBeIgnored = sendMessageSourceMayBeIgnored();
    const struct {
        const char* name;
        std::uint32_t source;  // host order; 0: no control message
        bool withControl;
        std::uint32_t arrivesFrom;
    } cases[] = {
        {"from 127.0.0.5", 0x7F000005u, true, mayBeIgnored ? 0x7F000001u : 0x7F000005u},
        {"from 127.0.0.1", 0x7F000001u, true, 0x7F000001u},
        {"from 0: the route's choice", 0u, true, 0x7F000001u},
        {"without control data", 0u, false, 0x7F000001u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control control;
        std::memset(control.bytes, 0, sizeof control.bytes);
        const std::string reply = std::string("reply ") + c.name;
        platform::WSABUF piece{static_cast<platform::u_long>(reply.size()),
                               const_cast<char*>(reply.data())};
        platform::sockaddr_in to = senderAddress;
        platform::WSAMSG msg;
        std::memset(&msg, 0, sizeof msg);
        msg.name = asAddress(&to);
        msg.namelen = kAddressLength;
        msg.lpBuffers = &piece;
        msg.dwBufferCount = 1;
        if (c.withControl) {
            msg.Control.buf = control.bytes;
            msg.Control.len = WSA_CMSG_SPACE(sizeof(platform::IN_PKTINFO));
            platform::WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&msg);
            header->cmsg_len = WSA_CMSG_LEN(sizeof(platform::IN_PKTINFO));
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            platform::IN_PKTINFO source;
            std::memset(&source, 0, sizeof source);
            source.ipi_addr.s_addr = platform::htonl(c.source);
            std::memcpy(WSA_CMSG_DATA(header), &source, sizeof source);
        }
        platform::DWORD sent = 0;
        ASSERT_EQ(0, platform::WSASendMsg(receiver, &msg, 0, &sent, nullptr, nullptr))
            << "error " << platform::WSAGetLastError();
        EXPECT_EQ(reply.size(), sent);
        platform::sockaddr_in from;
        EXPECT_EQ(reply, receiveDatagram(sender, &from));
        EXPECT_TRUE(sameAddress(ipv4Address(c.arrivesFrom, port), from));
    }
}

// The options take an int value (a shorter one is a fault), the extension lookup only identifiers
// that it knows.
TEST_F(Messages, ShortOptionsAndUnknownExtensionsAreRefused) {
    const int on = 1;
    EXPECT_TRUE(failedWith(WSAEFAULT, platform::setsockopt(receiver, IPPROTO_IP, IP_PKTINFO,
                                                           reinterpret_cast<const char*>(&on), 2)));
    EXPECT_TRUE(
        failedWith(WSAEFAULT, platform::setsockopt(receiver, IPPROTO_IP, IP_TTL, nullptr, 4)));

    platform::GUID unknown = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    platform::LPFN_WSARECVMSG found = nullptr;
    platform::DWORD length = 0;
    EXPECT_TRUE(failedWithOneOf(
        {WSAEINVAL, WSAEOPNOTSUPP},
        platform::WSAIoctl(receiver, SIO_GET_EXTENSION_FUNCTION_POINTER, &unknown, sizeof unknown,
                           &found, sizeof found, &length, nullptr, nullptr)));
    EXPECT_EQ(nullptr, found);
}

// ---- Waiting for readiness -------------------------------------------------------------------

TEST_F(LoopbackPair, TimeOutReturnsZeroAndEmptiesTheSet) {
    const struct {
        const char* name;
        platform::timeval limit;
    } cases[] = {{"zero", limit(0, 0)}, {"20 ms", limit(0, 20000)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fd_set set;
        platform::fdZero(&set);
        platform::fdSet(receiver, &set);
        platform::fdSet(sender, &set);
        platform::timeval t = c.limit;  // Winsock's select takes the limit as writable
        EXPECT_EQ(0, platform::select(0, &set, nullptr, nullptr, &t));
        EXPECT_EQ(0u, set.fd_count);
        EXPECT_FALSE(platform::fdIsSet(receiver, &set));
    }
}

TEST_F(LoopbackPair, ReadySocketsStayInTheirSets) {
    ASSERT_TRUE(sendToReceiver("ready"));
    platform::fd_set readSet;
    platform::fdZero(&readSet);
    platform::fdSet(sender, &readSet);
    platform::fdSet(receiver, &readSet);
    platform::fd_set writeSet;
    platform::fdZero(&writeSet);
    platform::fdSet(receiver, &writeSet);  // a UDP socket can always send
    platform::timeval t = limit(kGenerousSeconds, 0);

    // One entry ready in each set.
    EXPECT_EQ(2, platform::select(0, &readSet, &writeSet, nullptr, &t));
    EXPECT_EQ(1u, readSet.fd_count);
    EXPECT_TRUE(platform::fdIsSet(receiver, &readSet));
    EXPECT_FALSE(platform::fdIsSet(sender, &readSet));
    EXPECT_EQ(1u, writeSet.fd_count);
    EXPECT_TRUE(platform::fdIsSet(receiver, &writeSet));

    // The wait took nothing from the queue.
    EXPECT_EQ("ready", receiveDatagram(receiver));
}

// The datagram is sent once the wait sleeps, so that it is the wake-up that ends the wait.
TEST_F(LoopbackPair, WaitWithoutLimitEndsWhenADatagramArrives) {
    loopback::WaitAnnouncement waiting;
    bool sentToASleeper = false;
    std::thread late([&] {
        sentToASleeper = waiting.untilAsleep();
        sendToReceiver("late");
    });
    platform::fd_set set;
    platform::fdZero(&set);
    platform::fdSet(receiver, &set);
    waiting.announce();
    const int ready = platform::select(0, &set, nullptr, nullptr, nullptr);
    late.join();
    EXPECT_TRUE(sentToASleeper) << "the datagram was sent before the wait was seen asleep";
    EXPECT_EQ(1, ready);
    EXPECT_TRUE(platform::fdIsSet(receiver, &set));
    EXPECT_EQ("late", receiveDatagram(receiver));
}

// Winsock refuses a wait on nothing at once, even without a time limit.
TEST_F(LoopbackPair, WaitOnNoSocketIsRefusedAtOnce) {
    platform::fd_set empty1, empty2, empty3;
    platform::fdZero(&empty1);
    platform::fdZero(&empty2);
    platform::fdZero(&empty3);
    platform::timeval zero = limit(0, 0);
    const struct {
        const char* name;
        platform::fd_set* readSet;
        platform::fd_set* writeSet;
        platform::fd_set* exceptSet;
        platform::timeval* limit;
    } cases[] = {
        {"all sets absent, no limit", nullptr, nullptr, nullptr, nullptr},
        {"all sets absent, zero limit", nullptr, nullptr, nullptr, &zero},
        {"an empty read set, no limit", &empty1, nullptr, nullptr, nullptr},
        {"three empty sets, no limit", &empty1, &empty2, &empty3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failedWith(WSAEINVAL,
                               platform::select(0, c.readSet, c.writeSet, c.exceptSet, c.limit)));
    }
}

TEST_F(LoopbackPair, DescriptorSetHoldsAtMost64DistinctSockets) {
    ASSERT_EQ(64u, platform::fdSetSize);
    std::vector<SOCKET> sockets;
    for (int i = 0; i < 65; ++i) {
        sockets.push_back(extraSocket(false));
        ASSERT_NE(INVALID_SOCKET, sockets.back()) << "socket " << i;
    }

    platform::fd_set set;
    platform::fdZero(&set);
    platform::fdSet(sockets[0], &set);
    platform::fdSet(sockets[0], &set);
    EXPECT_EQ(1u, set.fd_count);

    for (const SOCKET s : sockets) platform::fdSet(s, &set);
    EXPECT_EQ(64u, set.fd_count);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(sockets[i], set.fd_array[i]) << "entry " << i;
    EXPECT_FALSE(platform::fdIsSet(sockets[64], &set));

    // Clearing keeps the order of the others, ignores an absent socket and makes room.
    platform::fdClr(sockets[10], &set);
    EXPECT_EQ(63u, set.fd_count);
    EXPECT_FALSE(platform::fdIsSet(sockets[10], &set));
    EXPECT_EQ(sockets[11], set.fd_array[10]);
    platform::fdClr(sockets[64], &set);
    EXPECT_EQ(63u, set.fd_count);
    platform::fdSet(sockets[64], &set);
    EXPECT_EQ(64u, set.fd_count);
    EXPECT_TRUE(platform::fdIsSet(sockets[64], &set));

    // A full set is waited on whole: only the one ready socket is left in it.
    platform::fdZero(&set);
    for (int i = 0; i < 63; ++i) platform::fdSet(sockets[i], &set);
    platform::fdSet(receiver, &set);
    ASSERT_EQ(64u, set.fd_count);
    ASSERT_TRUE(sendToReceiver("one of 64"));
    platform::timeval t = limit(kGenerousSeconds, 0);
    EXPECT_EQ(1, platform::select(0, &set, nullptr, nullptr, &t));
    EXPECT_EQ(1u, set.fd_count);
    EXPECT_TRUE(platform::fdIsSet(receiver, &set));
    EXPECT_EQ("one of 64", receiveDatagram(receiver));
}

// ---- Name service ----------------------------------------------------------------------------

using NameService = StartedLibrary;

TEST_F(NameService, OwnNameResolvesAndTheEmptyNameMeansIt) {
    char name[256];
    ASSERT_EQ(0, platform::gethostname(name, sizeof name)) << platform::WSAGetLastError();
    const std::size_t length = std::strlen(name);
    ASSERT_GT(length, 0u);
    EXPECT_TRUE(failedWith(WSAEFAULT, platform::gethostname(name, static_cast<int>(length))));

    const platform::hostent* own = platform::gethostbyname(name);
    ASSERT_NE(nullptr, own) << "error " << platform::WSAGetLastError();
    EXPECT_EQ(AF_INET, own->h_addrtype);
    EXPECT_EQ(4, own->h_length);
    ASSERT_NE(nullptr, own->h_addr_list[0]);
    const std::string ownAddress = firstAddressText(own);

    const platform::hostent* empty = platform::gethostbyname("");
    ASSERT_NE(nullptr, empty) << "error " << platform::WSAGetLastError();
    ASSERT_NE(nullptr, empty->h_addr_list[0]);
    EXPECT_EQ(ownAddress, firstAddressText(empty));
}

TEST_F(NameService, LocalhostIsALoopbackAddress) {
    const platform::hostent* entry = platform::gethostbyname("localhost");
    ASSERT_NE(nullptr, entry) << "error " << platform::WSAGetLastError();
    EXPECT_EQ(AF_INET, entry->h_addrtype);
    EXPECT_EQ(4, entry->h_length);
    ASSERT_NE(nullptr, entry->h_addr_list[0]);
    EXPECT_EQ(127, static_cast<unsigned char>(entry->h_addr_list[0][0]));
}

// A dotted text is read as an address by the name service itself, by inet_addr's rules: leading
// zeros make a number octal and three numbers are a.b.c with c the last 16 bits. A number above
// 255 makes it a name, which is not found.
TEST_F(NameService, DottedTextsAreReadAsAddresses) {
    const struct {
        const char* name;
        const char* address;  // null: no entry
    } cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"010.001.002.003", "8.1.2.3"},
        {"1.2.3", "1.2.0.3"},
        {"10.1.2.300", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::hostent* entry = platform::gethostbyname(c.name);
        if (c.address == nullptr) {
            EXPECT_EQ(nullptr, entry);
            continue;
        }
        ASSERT_NE(nullptr, entry) << "error " << platform::WSAGetLastError();
        EXPECT_STREQ(c.name, entry->h_name);
        ASSERT_NE(nullptr, entry->h_addr_list[0]);
        EXPECT_EQ(c.address, firstAddressText(entry));
        EXPECT_EQ(nullptr, entry->h_addr_list[1]);
    }
}

TEST_F(NameService, UnknownNameHasNoEntry) {
    platform::WSASetLastError(0);
    EXPECT_EQ(nullptr, platform::gethostbyname("nosuchhost.invalid"));
    const int error = platform::WSAGetLastError();
    EXPECT_TRUE(error == WSAHOST_NOT_FOUND || error == WSANO_DATA || error == WSATRY_AGAIN)
        << "error " << error;
}

TEST_F(NameService, AddressTextsRoundTrip) {
    const struct {
        const char* text;
        std::uint32_t hostOrder;
        const char* dotted;
    } reads[] = {
        {"127.0.0.1", 0x7f000001u, "127.0.0.1"},
        {"192.168.1.20", 0xc0a80114u, "192.168.1.20"},
        {"0.0.0.0", 0u, "0.0.0.0"},
        {"010.001.002.003", 0x08010203u, "8.1.2.3"},
        {"1.2.3", 0x01020003u, "1.2.0.3"},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.text);
        platform::in_addr a;
        a.s_addr = platform::inet_addr(c.text);
        EXPECT_EQ(platform::htonl(c.hostOrder), a.s_addr);
        EXPECT_STREQ(c.dotted, platform::inet_ntoa(a));
    }
    for (const char* garbage : {"garbage", "", "256.1.1.1", "1.2.3.4.5", "1.2.3.4x", "1..2.3"}) {
        SCOPED_TRACE(garbage);
        EXPECT_EQ(static_cast<platform::u_long>(INADDR_NONE), platform::inet_addr(garbage));
    }
}

// Each thread has its own host entry and its own inet_ntoa text: another thread's calls leave
// them as they were.
TEST_F(NameService, RecordsBelongToTheCallingThread) {
    char ownName[256];
    ASSERT_EQ(0, platform::gethostname(ownName, sizeof ownName));
    const platform::hostent* mine = platform::gethostbyname("localhost");
    ASSERT_NE(nullptr, mine) << "error " << platform::WSAGetLastError();
    const std::string myName = mine->h_name;
    const std::string myAddress = firstAddressText(mine);  // uses inet_ntoa
    platform::in_addr a;
    a.s_addr = platform::inet_addr("1.2.3.4");
    const char* myText = platform::inet_ntoa(a);

    std::uintptr_t theirEntry = 0;
    std::uintptr_t theirText = 0;
    std::thread other([&] {
        theirEntry = reinterpret_cast<std::uintptr_t>(platform::gethostbyname(ownName));
        platform::in_addr b;
        b.s_addr = platform::inet_addr("10.9.8.7");
        theirText = reinterpret_cast<std::uintptr_t>(platform::inet_ntoa(b));
    });
    other.join();

    EXPECT_NE(0u, theirEntry);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(mine), theirEntry);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(myText), theirText);
    EXPECT_EQ(myName, mine->h_name);
    EXPECT_STREQ("1.2.3.4", myText);
    platform::in_addr first;
    std::memcpy(&first, mine->h_addr_list[0], sizeof first);
    EXPECT_EQ(myAddress, platform::inet_ntoa(first));
}

// The processor count that programs size their work by: at least one, and the same each time.
TEST(KernelServices, ProcessorCountIsAtLeastOne) {
    const std::uint32_t n = platform::processorCount();
    EXPECT_GE(n, 1u);
    EXPECT_EQ(n, platform::processorCount());
}

// The precise time of day is the time of day that the millisecond reading gives (same origin,
// same unit), and its readings are as fine as its resolution says: a clock that claims less than
// a millisecond must not only ever land on whole milliseconds.
TEST(KernelServices, PreciseTimeOfDayIsTheTimeOfDayToItsResolution) {
    const auto milliseconds = [](const platform::timeb64& t) {
        return static_cast<std::int64_t>(t.time) * 1000 + t.millitm;
    };
    platform::timeb64 before;
    platform::_ftime64(&before);
    platform::PreciseTime now{};
    platform::preciseTimeOfDay(&now);
    platform::timeb64 after;
    platform::_ftime64(&after);
    // The millisecond reading may move only once per timer interval (15.6 ms on Windows).
    constexpr std::int64_t kSlackMs = 50;
    const std::int64_t nowMs = now.seconds * 1000 + now.nanoseconds / 1000000;
    EXPECT_GE(nowMs, milliseconds(before) - kSlackMs);
    EXPECT_LE(nowMs, milliseconds(after) + kSlackMs);

    const std::uint32_t resolution = platform::preciseTimeResolution();
    EXPECT_GE(resolution, 1u);
    EXPECT_LE(resolution, 1000000000u);
    bool finerThanAMillisecond = false;
    for (int i = 0; i < 200; ++i) {
        platform::preciseTimeOfDay(&now);
        ASSERT_LT(now.nanoseconds, 1000000000u);
        if (now.nanoseconds % 1000000 != 0) finerThanAMillisecond = true;
    }
    if (resolution < 1000000) {
        EXPECT_TRUE(finerThanAMillisecond) << "resolution " << resolution;
    }
}

}  // namespace
