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
#include <cstdint>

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

// Whether s was made for AF_INET6 (false for an AF_INET socket, and for any descriptor that is
// not one of ours).
bool isIpv6Socket(SOCKET s);

// A socket address in the system's form, of either family, and its length.
struct SystemAddress {
    union {
        ::sockaddr any;
        ::sockaddr_in v4;
        ::sockaddr_in6 v6;
    } u;
    ::socklen_t length;
};

// The length of the Winsock record of an address of s's family: 16 for AF_INET, 28 for AF_INET6.
int recordLength(SOCKET s);

// Reads a Winsock address given to the platform into the system's form: 0, or WSAEFAULT for a
// missing record or one shorter than its family's, WSAEAFNOSUPPORT for a family other than
// AF_INET and AF_INET6.
int toSystemAddress(const sockaddr* in, int inlen, SystemAddress* out);
// Whether an address may be given to s, as Winsock tells: 0, else WSAEFAULT for an IPv4 record
// given to an IPv6 socket (shorter than its family's) and WSAEAFNOSUPPORT for an IPv6 record given
// to an IPv4 socket.
int familyMismatch(SOCKET s, const SystemAddress& a);
// Whether a is the any-address of its family (0.0.0.0, ::), and its port in network byte order.
bool isAnyAddress(const SystemAddress& a);
std::uint16_t portOf(const SystemAddress& a);
// Writes the system's address as a Winsock record (16 bytes for IPv4, 28 for IPv6) into out and
// *outlen; nothing for another family.
void fromSystemAddress(const SystemAddress& in, sockaddr* out, int* outlen);

}  // namespace posix
}  // namespace platform
