// What the stand-in's sources share, and nothing that toolkit code may use: the one failure
// path into the last socket error, the errno guard of every socket call, the library's state
// (is it started, is a descriptor one of its sockets), the receive of messages that WSAIoctl
// hands out, and the translation of IPv4 addresses between Winsock's records and the system's.
//
// Included by the stand-in's own sources only, first. The system's socket headers come before
// socket_constants.h, so that its checks compare the stand-in's values with the system's.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <cerrno>

namespace platform {
namespace posix {

// ---- Errors (platform_posix_errors.cpp) -----------------------------------------------------

// The one table from the system's errors to Winsock's.
int wsaErrorFromErrno(int error);

// Sets the calling thread's last socket error to wsaError; returns SOCKET_ERROR.
int fail(int wsaError);
// fail with the Winsock error for the current errno.
int failFromErrno();

// Winsock reports its errors only through WSAGetLastError and leaves the run-time's errno as it
// was; the system calls under the socket calls set errno, so each socket call puts it back.
class ErrnoKept {
public:
    ErrnoKept() : saved_(errno) {}
    ~ErrnoKept() { errno = saved_; }
    ErrnoKept(const ErrnoKept&) = delete;
    ErrnoKept& operator=(const ErrnoKept&) = delete;

private:
    int saved_;
};

// ---- Library state (platform_posix_sockets.cpp) ---------------------------------------------

// Whether WSAStartup has been called more often than WSACleanup.
bool started();

// A socket call may go on: the library is started and s names a socket that this library made
// and has not closed. Winsock has no other kinds of descriptor, so a file or pipe descriptor (or
// one whose socket was closed and whose number went to a file) is refused as not a socket, and
// never closed, waited on or switched by a socket call. Otherwise false, with the last error set
// (WSANOTINITIALISED, WSAENOTSOCK).
bool usable(SOCKET s);

// The same for the calls that the system itself refuses on anything but a socket (ENOTSOCK,
// EBADF): binding and naming. The transfers take usable(): a transfer may be made in place of
// the wait before it (a try, or a call that waits itself), so it refuses what the wait refuses
// and never reads from or writes to a socket that the library did not make.
bool callable(SOCKET s);

// ---- Messages (platform_posix_transfers.cpp) ------------------------------------------------

// The stand-in's WSARecvMsg, which programs obtain through WSAIoctl (LPFN_WSARECVMSG): its
// control messages are Winsock's (IPPROTO_IP with IP_PKTINFO, an IN_PKTINFO; IP_TTL, an int),
// translated from the system's; msg->dwFlags holds the receive's flags on the way in (MSG_PEEK,
// msgNoWait; others fail with WSAEOPNOTSUPP) and msgTruncated, msgControlTruncated on the way out.
// A datagram longer than the buffers fails with WSAEMSGSIZE, as recvfrom does, with the count of
// the bytes that the buffers hold and the control messages in place.
int WSARecvMsg(SOCKET s, WSAMSG* msg, DWORD* bytesReceived, void* overlapped,
               void* completionRoutine);

// ---- Addresses (platform_posix_sockets.cpp) -------------------------------------------------

// Reads a Winsock IPv4 address given to the platform into the system's form: 0, or WSAEFAULT
// for a missing or short record, WSAEAFNOSUPPORT for a family other than AF_INET.
int toSystemAddress(const sockaddr* in, int inlen, ::sockaddr_in* out);
// Writes the system's IPv4 address as a Winsock record of 16 bytes into out and *outlen.
void fromSystemAddress(const ::sockaddr_in& in, sockaddr* out, int* outlen);

}  // namespace posix
}  // namespace platform
