// The UDP endpoint: set-up, the start and the wait that every transfer shares, and the
// single-buffer transfers (the vectored ones are in vectored.cpp).
#include "toolkit/net/udp_endpoint.h"

#include "toolkit/net/udp_endpoint_internal.h"
#include "toolkit/platform/socket_constants.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

using navril::asSocket;
using navril::kAddressLength;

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
      receiveDestination(0),
      receivedTTL(-1) {}

NAVRILnet_udp_c::~NAVRILnet_udp_c() = default;

NAVRILnet_udp_c* NAVRILnet_udp_c::clone() const { return new NAVRILnet_udp_c(*this); }

std::int32_t NAVRILnet_udp_c::init(std::uint16_t port) {
    return initBound(port, platform::htonl(INADDR_ANY));
}

std::int32_t NAVRILnet_udp_c::initBound(std::uint16_t port, std::uint32_t ipNumber) {
    socketFd = static_cast<std::int32_t>(platform::socket(AF_INET, SOCK_DGRAM, 0));
    if (socketFd == static_cast<std::int32_t>(INVALID_SOCKET)) {
        std::printf("NAVRILnet_udp_c::init: cannot open datagram socket.\n");
        return 0;
    }
    std::memset(&selfAddress, 0, sizeof selfAddress);
    selfAddress.sin_family = AF_INET;
    selfAddress.sin_addr.s_addr = ipNumber;
    selfAddress.sin_port = platform::htons(port);
    if (platform::bind(asSocket(socketFd),
                       reinterpret_cast<const platform::sockaddr*>(&selfAddress),
                       kAddressLength) < 0) {
        // The socket stays: the endpoint is open, unbound.
        std::printf("NAVRILnet_udp_c::init: Cannot bind local address.\n");
        return 0;
    }
    return 1;
}

void NAVRILnet_udp_c::setNonBlocking() {
    platform::u_long nonBlockingMode = 1;
    platform::ioctlsocket(asSocket(socketFd), static_cast<long>(FIONBIO), &nonBlockingMode);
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

void NAVRILnet_udp_c::useReceiveAddressAsSendAddress() { sendAddress = receiveAddress; }

std::int32_t NAVRILnet_udp_c::peek(char* buffer, std::int32_t length) {
    int clilen = kAddressLength;
    const int received =
        platform::recvfrom(asSocket(socketFd), buffer, length, MSG_PEEK,
                           reinterpret_cast<platform::sockaddr*>(&receiveAddress), &clilen);
    if (received == SOCKET_ERROR && navril::socketError() == WSAEMSGSIZE) return length;
    return received;
}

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
    timeoutDelay.tv_sec = blocking ? timeoutSeconds : 0;
    timeoutDelay.tv_usec = 0;

    errno = 0;
    platform::fd_set* readSet = what == WaitFor::reading ? &descriptors : nullptr;
    platform::fd_set* writeSet = what == WaitFor::writing ? &descriptors : nullptr;
    platform::timeval* limit = (blocking && timeoutSeconds == -1) ? nullptr : &timeoutDelay;
    if (platform::select(socketFd + 1, readSet, writeSet, nullptr, limit) == SOCKET_ERROR)
        return navril::socketErrorInErrno();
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
            int clilen = kAddressLength;
            return platform::recvfrom(asSocket(socketFd), buffer, length, flags,
                                      reinterpret_cast<platform::sockaddr*>(&receiveAddress),
                                      &clilen);
        },
        &received);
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
            return platform::sendto(asSocket(socketFd), buffer, length, flags,
                                    reinterpret_cast<const platform::sockaddr*>(&sendAddress),
                                    kAddressLength);
        },
        &sent);
    if (waited != READY) return waited;
    if (sent == SOCKET_ERROR) {
        navril::socketErrorInErrno();
        return FAILED;
    }
    return sent;
}
