// What the endpoint's two sources (udp_endpoint.cpp, vectored.cpp) share around the platform's
// socket calls: the length of an IPv4 socket address, the descriptor as a platform socket, and
// the one place that reads the socket error of a failed call. Not installed.
#pragma once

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

}  // namespace navril
