// The UDP endpoint: set-up, the wait that every transfer shares, the single-buffer transfers and
// the vectored ones.
#include "toolkit/net/udp_endpoint.h"

#include "toolkit/net/buffer_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The length of an IPv4 socket address, in every call that takes one.
constexpr int kAddressLength = static_cast<int>(sizeof(platform::sockaddr_in));

platform::SOCKET asSocket(std::int32_t fd) { return static_cast<platform::SOCKET>(fd); }

// Whether any buffer of the list has room for a byte.
bool hasRoom(NAVRILnet_iovec_c& list) {
    for (std::int32_t i = 0; i < list.bufferCount(); ++i)
        if (list.buffers()[i].len != 0) return true;
    return false;
}

}  // namespace

NAVRILnet_udp_c::NAVRILnet_udp_c()
    : NAVRILnet_socketbase_c(),
      socketFd(-1),
      timedOut(0),
      timeoutSeconds(-1),
      selfAddress(),
      sendAddress(),
      receiveAddress(),
      defaultMode(BLOCKING) {}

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
    if (received == SOCKET_ERROR && platform::WSAGetLastError() == WSAEMSGSIZE) return length;
    return received;
}

std::int32_t NAVRILnet_udp_c::waitUntilReady(WaitFor what, std::int32_t mode,
                                             const char* notOpenMessage) {
    if (socketFd < 0) {
        std::printf("%s", notOpenMessage);
        return FAILED;
    }
    if (mode == DEFAULT_MODE) mode = defaultMode;
    // Any mode but BLOCKING looks once without waiting.
    const bool blocking = mode == BLOCKING;
    timedOut = 0;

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
    if (platform::select(socketFd + 1, readSet, writeSet, nullptr, limit) == SOCKET_ERROR) {
        errno = platform::WSAGetLastError();
        return errno;
    }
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
    const std::int32_t waited = waitUntilReady(
        WaitFor::reading, mode, "NAVRILnet_udp_c::receive: This connection is not open.\n");
    if (waited != READY) return waited;

    int clilen = kAddressLength;
    const int received =
        platform::recvfrom(asSocket(socketFd), buffer, length, 0,
                           reinterpret_cast<platform::sockaddr*>(&receiveAddress), &clilen);
    if (received != SOCKET_ERROR) return received;
    const int error = platform::WSAGetLastError();
    // The buffer holds the datagram's first length bytes; the rest is gone.
    if (error == WSAEMSGSIZE) return length;
    errno = error;
    return FAILED;
}

std::int32_t NAVRILnet_udp_c::send(const char* buffer, std::int32_t length, std::int32_t mode) {
    const std::int32_t waited = waitUntilReady(
        WaitFor::writing, mode, "NAVRILnet_udp_c::send: This connection is not open.\n");
    if (waited != READY) return waited;

    const int sent =
        platform::sendto(asSocket(socketFd), buffer, length, 0,
                         reinterpret_cast<const platform::sockaddr*>(&sendAddress), kAddressLength);
    if (sent == SOCKET_ERROR) {
        errno = platform::WSAGetLastError();
        return FAILED;
    }
    return sent;
}

std::int32_t NAVRILnet_udp_c::readv(NAVRILnet_iovec_c& list, std::int32_t mode) {
    const std::int32_t waited = waitUntilReady(
        WaitFor::reading, mode, "NAVRILnet_udp_c::readv: This connection is not open.\n");
    if (waited != READY) return waited;

    platform::DWORD WSAflags = 0;
    int cliLen = kAddressLength;
    platform::DWORD noOfBytesRecvd = 0;
    if (platform::WSARecvFrom(asSocket(socketFd), list.buffers(),
                              static_cast<platform::DWORD>(list.bufferCount()), &noOfBytesRecvd,
                              &WSAflags, reinterpret_cast<platform::sockaddr*>(&receiveAddress),
                              &cliLen, nullptr, nullptr) == SOCKET_ERROR) {
        errno = platform::WSAGetLastError();
        if (errno != WSAEMSGSIZE) return errno;
        // Longer than the buffers together: they are full with its first bytes, and the code stays
        // in errno. Not every Winsock reports the count on this path (Wine leaves it alone), so
        // whether bytes arrived is read from the buffers' room.
        return hasRoom(list) ? OK : 0;
    }
    return noOfBytesRecvd != 0 ? OK : 0;
}

std::int32_t NAVRILnet_udp_c::writev(NAVRILnet_iovec_c& list, std::int32_t mode) {
    const std::int32_t waited = waitUntilReady(
        WaitFor::writing, mode, "NAVRILnet_udp_c::writev. This connection is not open.\n");
    if (waited != READY) return waited;

    platform::DWORD noOfBytesSent = 0;
    if (platform::WSASendTo(asSocket(socketFd), list.buffers(),
                            static_cast<platform::DWORD>(list.bufferCount()), &noOfBytesSent, 0,
                            reinterpret_cast<const platform::sockaddr*>(&sendAddress),
                            kAddressLength, nullptr, nullptr) == SOCKET_ERROR) {
        errno = platform::WSAGetLastError();
        return errno;
    }
    return noOfBytesSent != 0 ? OK : 0;
}
