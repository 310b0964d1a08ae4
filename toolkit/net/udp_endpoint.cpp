// The UDP endpoint: set-up, the start and the wait that every transfer shares, and the
// single-buffer transfers (the vectored ones are in vectored.cpp).
#include "toolkit/net/udp_endpoint.h"

#include "toolkit/net/udp_endpoint_internal.h"
#include "toolkit/platform/socket_constants.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

using navril::asRecord;
using navril::asSocket;
using navril::recordLength;
using navril::senderRoom;

// The -1 in socketFd is the not-open mark: close, beginTransfer and askReceiveBuffer all test for
// a negative descriptor. The zeroed addresses carry no family, so recordLength gives the IPv4
// length for a send address not yet set.
NAVRILnet_udp_c::NAVRILnet_udp_c()
    : NAVRILnet_socketbase_c(),
      socketFd(-1),
      timedOut(0),
      timeoutSeconds(-1),
      selfAddress(),
      sendAddress(),
      receiveAddress(),
      defaultMode(BLOCKING),
      receiveMessage(nullptr),
      receiveDestination(),
      receivedTTL(-1),
      addressFamily(NAVRILnet_address_c::IPV4) {}

NAVRILnet_udp_c::~NAVRILnet_udp_c() = default;

NAVRILnet_udp_c* NAVRILnet_udp_c::clone() const { return new NAVRILnet_udp_c(*this); }

std::int32_t NAVRILnet_udp_c::init(std::uint16_t port) {
    return initBound(port, platform::htonl(INADDR_ANY));
}

std::int32_t NAVRILnet_udp_c::initBound(std::uint16_t port, std::uint32_t ipNumber) {
    return initAddress(NAVRILnet_address_c::ipv4(ipNumber, port));
}

std::int32_t NAVRILnet_udp_c::initAddress(const NAVRILnet_address_c& local) {
    const bool ipv6 = local.family() == NAVRILnet_address_c::IPV6;
    // Tested before any field changes, so an endpoint that already holds a socket keeps it, with
    // its address and family.
    if (local.family() == NAVRILnet_address_c::NONE) {
        std::printf("NAVRILnet_udp_c::init: cannot open datagram socket.\n");
        return 0;
    }
    socketFd =
        static_cast<std::int32_t>(platform::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0));
    // Both sides are narrowed to 32 bits in the same way, so the comparison holds. The stored
    // value is then -1, which leaves the endpoint not open.
    if (socketFd == static_cast<std::int32_t>(INVALID_SOCKET)) {
        std::printf("NAVRILnet_udp_c::init: cannot open datagram socket.\n");
        return 0;
    }
    // Set before the bind, so that after a failed bind senderRoom still gives the room that fits
    // the new socket's family.
    addressFamily = local.family();
    // An IPv4 record fills only the front of the union; clearing it first keeps bytes of an
    // earlier IPv6 address out of the rest.
    std::memset(&selfAddress, 0, sizeof selfAddress);
    platform::sockaddr_storage record;
    const int length = local.toSockaddr(&record);
    std::memcpy(&selfAddress, &record, static_cast<std::size_t>(length));
    // Systems differ in whether an IPv6 socket also takes IPv4 by default; this one never does,
    // so that an IPv4 endpoint may have the same port.
    const int on = 1;
    // For IPv4 the left half is false at once and the bind alone decides. For IPv6 a refused
    // option ends the test before the bind.
    if ((ipv6 && platform::setsockopt(asSocket(socketFd), IPPROTO_IPV6, IPV6_V6ONLY,
                                      reinterpret_cast<const char*>(&on), sizeof on) != 0) ||
        platform::bind(asSocket(socketFd), asRecord(&selfAddress), length) < 0) {
        // The socket stays: the endpoint is open, unbound.
        std::printf("NAVRILnet_udp_c::init: Cannot bind local address.\n");
        return 0;
    }
    return 1;
}

std::int32_t NAVRILnet_udp_c::family() const { return addressFamily; }

void NAVRILnet_udp_c::setNonBlocking() {
    platform::u_long nonBlockingMode = 1;
    platform::ioctlsocket(asSocket(socketFd), static_cast<long>(FIONBIO), &nonBlockingMode);
    // Neither close nor a later init resets this mode, whereas the ioctlsocket above acts on the
    // present socket only. Copies made earlier share the switched socket but keep their own
    // default mode.
    defaultMode = NON_BLOCKING;
}

void NAVRILnet_udp_c::close() {
    if (socketFd < 0) return;
    platform::closesocket(asSocket(socketFd));
    // The platform may hand the number to the next socket it makes; this endpoint must not reach
    // it.
    socketFd = -1;
}

std::int32_t NAVRILnet_udp_c::socketDescriptor() const { return socketFd; }

void NAVRILnet_udp_c::setTimeout(std::int32_t seconds) { timeoutSeconds = seconds; }

std::int32_t NAVRILnet_udp_c::getTimedOut() const { return timedOut; }

// The whole union is copied, family included, so recordLength finds the right length at the next
// send. Later receives write receiveAddress only and do not move the destination.
void NAVRILnet_udp_c::useReceiveAddressAsSendAddress() { sendAddress = receiveAddress; }

std::int32_t NAVRILnet_udp_c::peek(char* buffer, std::int32_t length) {
    int clilen = senderRoom(addressFamily);
    const int received = platform::recvfrom(asSocket(socketFd), buffer, length, MSG_PEEK,
                                            asRecord(&receiveAddress), &clilen);
    if (received == SOCKET_ERROR && navril::socketError() == WSAEMSGSIZE) return length;
    return received;
}

// Resolves the mode in place, so that transfer and waitUntilReady never meet DEFAULT_MODE: after
// setNonBlocking, 3 becomes 2. The not-open test comes first and leaves the time-out flag as it
// was.
bool NAVRILnet_udp_c::beginTransfer(std::int32_t* mode, const char* notOpenMessage) {
    if (socketFd < 0) {
        std::printf("%s", notOpenMessage);
        return false;
    }
    if (*mode == DEFAULT_MODE) *mode = defaultMode;
    timedOut = 0;
    errno = 0;
    return true;
}

std::int32_t NAVRILnet_udp_c::waitUntilReady(WaitFor what, std::int32_t mode) {
    // Any mode but BLOCKING looks once without waiting.
    const bool blocking = mode == BLOCKING;

    platform::fd_set descriptors;
    platform::fdZero(&descriptors);
    platform::fdSet(asSocket(socketFd), &descriptors);

    platform::timeval timeoutDelay;
    // With BLOCKING and a limit of 0 the select also looks just once, but an idle socket then
    // gives TIMED_OUT and sets the flag, not NO_DATA.
    timeoutDelay.tv_sec = blocking ? timeoutSeconds : 0;
    timeoutDelay.tv_usec = 0;

    // Clears what a try made before this wait may have left in errno, so that TIMED_OUT, NO_DATA
    // and NOT_READY_TO_SEND are reported with errno 0.
    errno = 0;
    platform::fd_set* readSet = what == WaitFor::reading ? &descriptors : nullptr;
    platform::fd_set* writeSet = what == WaitFor::writing ? &descriptors : nullptr;
    // A null limit makes select wait indefinitely; the -1 then in tv_sec is not passed on.
    platform::timeval* limit = (blocking && timeoutSeconds == -1) ? nullptr : &timeoutDelay;
    // The first argument is the highest descriptor plus one, as POSIX select wants it; Winsock
    // ignores it.
    if (platform::select(socketFd + 1, readSet, writeSet, nullptr, limit) == SOCKET_ERROR)
        return navril::socketErrorInErrno();
    // select leaves only ready descriptors in the set, so with a single one entered, its absence
    // means that the time ran out.
    if (!platform::fdIsSet(asSocket(socketFd), &descriptors)) {
        if (blocking) {
            timedOut = 1;
            return TIMED_OUT;
        }
        return what == WaitFor::reading ? NO_DATA : NOT_READY_TO_SEND;
    }
    return READY;
}

std::int32_t NAVRILnet_udp_c::receive(char* buffer, std::int32_t length, std::int32_t mode) {
    if (!beginTransfer(&mode, "NAVRILnet_udp_c::receive: This connection is not open.\n"))
        return FAILED;
    int received = 0;
    const std::int32_t waited = transfer(
        WaitFor::reading, mode,
        [&](int flags) {
            // Set afresh inside the lambda because recvfrom overwrites it with the sender's
            // length, and transfer may make the call twice.
            int clilen = senderRoom(addressFamily);
            return platform::recvfrom(asSocket(socketFd), buffer, length, flags,
                                      asRecord(&receiveAddress), &clilen);
        },
        &received);
    // READY says only that the call's result counts, not that it succeeded; received may still be
    // SOCKET_ERROR.
    if (waited != READY) return waited;
    if (received != SOCKET_ERROR) return received;
    // The buffer holds the datagram's first length bytes; the rest is gone.
    if (navril::socketError() == WSAEMSGSIZE) return length;
    navril::socketErrorInErrno();
    return FAILED;
}

std::int32_t NAVRILnet_udp_c::send(const char* buffer, std::int32_t length, std::int32_t mode) {
    if (!beginTransfer(&mode, "NAVRILnet_udp_c::send: This connection is not open.\n"))
        return FAILED;
    int sent = 0;
    const std::int32_t waited = transfer(
        WaitFor::writing, mode,
        [&](int flags) {
            // The length follows the send address's own family, not the endpoint's, so a mismatch
            // of the two is left for the platform to refuse.
            return platform::sendto(asSocket(socketFd), buffer, length, flags,
                                    asRecord(&sendAddress), recordLength(sendAddress));
        },
        &sent);
    if (waited != READY) return waited;
    if (sent == SOCKET_ERROR) {
        navril::socketErrorInErrno();
        return FAILED;
    }
    return sent;
}

std::int32_t NAVRILnet_udp_c::askReceiveBuffer(std::int32_t bytes) {
    if (socketFd < 0 || bytes <= 0) return 0;
    const int size = bytes;
    return platform::setsockopt(asSocket(socketFd), SOL_SOCKET, SO_RCVBUF,
                                reinterpret_cast<const char*>(&size), sizeof size) == 0
               ? 1
               : 0;
}
