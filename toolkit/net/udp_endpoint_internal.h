// What the endpoint's two sources (udp_endpoint.cpp, vectored.cpp) share around the platform's
// socket calls: the length of an IPv4 socket address, the descriptor as a platform socket, the
// one place that reads the socket error of a failed call, and the transfer that tries first.
// Not installed.
#pragma once

#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"

#include <cerrno>
#include <cstdint>

namespace navril {

// The length of an IPv4 socket address, in every call that takes one.
constexpr int kAddressLength = static_cast<int>(sizeof(platform::sockaddr_in));

inline platform::SOCKET asSocket(std::int32_t fd) { return static_cast<platform::SOCKET>(fd); }

// The socket error of the platform call that has just failed, in Winsock's numbers.
inline int socketError() { return platform::WSAGetLastError(); }

// The same, also left in errno, where the transfers report it to their caller.
inline int socketErrorInErrno() {
    errno = socketError();
    return errno;
}

// Whether a transfer call refuses with error before it reaches the socket: a descriptor that is
// no socket, a library not started, or arguments it cannot take. Such a refusal does not depend
// on the socket being ready, and the prescribed wait comes before it: the wait's outcome is
// reported first, and the refusal only when the socket is ready.
inline bool refusedBeforeTheSocket(int error) {
    switch (error) {
        case WSAENOTSOCK:
        case WSANOTINITIALISED:
        case WSAEFAULT:
        case WSAEINVAL:
        case WSAENOBUFS:  // a buffer list longer than the platform takes
        case WSAEOPNOTSUPP:
        case WSAEAFNOSUPPORT:
        case WSAEDESTADDRREQ:
        case WSAEADDRNOTAVAIL: return true;
        default: return false;
    }
}

}  // namespace navril

template <typename Call>
std::int32_t NAVRILnet_udp_c::transfer(WaitFor what, std::int32_t mode, Call call, int* result) {
    if constexpr (platform::transfersTryFirst) {
        *result = call(platform::msgNoWait);
        if (*result != SOCKET_ERROR) return READY;
        const int error = navril::socketError();
        // Any other error is one of the socket (a reset, a datagram too long): the wait would
        // have found the socket ready and the transfer call would have met it, as the try did.
        if (error != WSAEWOULDBLOCK && !navril::refusedBeforeTheSocket(error)) return READY;
        // A datagram that comes after the try and before the wait makes the socket ready.
        const std::int32_t waited = waitUntilReady(what, mode);
        if (waited != READY) return waited;
        if (error != WSAEWOULDBLOCK) {
            // The call would refuse again as it did: that refusal is the transfer's.
            platform::WSASetLastError(error);
            return READY;
        }
    } else {
        const std::int32_t waited = waitUntilReady(what, mode);
        if (waited != READY) return waited;
    }
    *result = call(0);
    return READY;
}
