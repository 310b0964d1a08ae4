// What the endpoint's two sources (udp_endpoint.cpp, vectored.cpp) share around the platform's
// socket calls: the lengths of the socket addresses, the descriptor as a platform socket, the
// one place that reads the socket error of a failed call, and the transfer that tries first.
// Not installed.
#pragma once

#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <cerrno>
#include <cstdint>

namespace navril {

// The length of an IPv4 socket address, in every call that takes one of an IPv4 endpoint.
constexpr int kAddressLength = static_cast<int>(sizeof(platform::sockaddr_in));

// The length of the record of a (the IPv4 one's for an address not yet set), for the calls that
// read it.
inline int recordLength(const NAVRILnet_udp_c::SocketAddress& a) {
    return a.v6.sin6_family == AF_INET6 ? static_cast<int>(sizeof(platform::sockaddr_in6))
                                        : kAddressLength;
}

// The room that a receive gives for its sender's record: that of the endpoint's family.
inline int senderRoom(std::int32_t family) {
    return family == NAVRILnet_address_c::IPV6 ? static_cast<int>(sizeof(platform::sockaddr_in6))
                                               : kAddressLength;
}

inline platform::sockaddr* asRecord(NAVRILnet_udp_c::SocketAddress* a) {
    return reinterpret_cast<platform::sockaddr*>(a);
}
inline const platform::sockaddr* asRecord(const NAVRILnet_udp_c::SocketAddress* a) {
    return reinterpret_cast<const platform::sockaddr*>(a);
}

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
//
// A bad buffer (WSAEFAULT) is such a refusal only where the platform waits first: Winsock looks
// at the buffer before the socket and leaves the datagram queued. The stand-in's system meets a
// buffer that it may not fill only at the socket, after it has taken the datagram, and the
// stand-in refuses a bad buffer or address record in a try only on a ready socket (until then
// the try would block): there a WSAEFAULT is the transfer's failure, and a wait after it would
// report nothing, or wait out its limit, in place of the fault.
inline bool refusedBeforeTheSocket(int error) {
    switch (error) {
        case WSAEFAULT: return !platform::transfersTryFirst;
        case WSAENOTSOCK:
        case WSANOTINITIALISED:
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
    // A BLOCKING transfer without a limit makes its call at once, without the no-wait flag: on a
    // socket in blocking operation the call waits as the select would have, and then moves the
    // datagram; on a non-blocking socket it says that it would block. Every other transfer tries
    // without waiting where the platform can, and makes the prescribed wait first where it
    // cannot.
    const bool callWaits = mode == BLOCKING && timeoutSeconds == -1;
    if (callWaits || platform::transfersTryFirst) {
        *result = call(callWaits ? 0 : platform::msgNoWait);
        if (*result != SOCKET_ERROR) return READY;
        const int error = navril::socketError();
        // A time-out of the call itself is one that a user of the descriptor set on the socket
        // (SO_RCVTIMEO, SO_SNDTIMEO); the prescribed wait knows none.
        const bool wouldBlock = error == WSAEWOULDBLOCK || error == WSAETIMEDOUT;
        // Any other error is one of the socket (a reset, a datagram too long): the wait would
        // have found the socket ready and the transfer call would have met it, as this one did.
        if (!wouldBlock && !navril::refusedBeforeTheSocket(error)) return READY;
        // A datagram that comes after the try and before the wait makes the socket ready.
        const std::int32_t waited = waitUntilReady(what, mode);
        if (waited != READY) return waited;
        if (!wouldBlock) {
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
