// The stand-in's socket errors: the calling thread's last error, and the one table from the
// system's errors to Winsock's.
#include "toolkit/platform/platform_posix_internal.h"

#include <cerrno>

namespace platform {

namespace {

// Keeps one socket error per thread and turns errno values into Winsock codes. A failing socket
// call ends in fail, or in failFromErrno when a system call set errno; both store the code here
// and hand back SOCKET_ERROR for the caller to return. WSAGetLastError then reads it on the same
// thread. Nothing here resets it after a success, so it has meaning only right after a reported
// failure.
thread_local int lastError = 0;

}  // namespace

namespace posix {

int wsaErrorFromErrno(int error) {
    switch (error) {
        case EINTR: return WSAEINTR;
        case EBADF:  // Winsock knows no descriptors that are not sockets
        case ENOTSOCK: return WSAENOTSOCK;
        case EACCES:
        case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        case EAGAIN: return WSAEWOULDBLOCK;
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, since equal case labels in one switch are an
        // error.
        case EWOULDBLOCK: return WSAEWOULDBLOCK;
#endif
        case EINPROGRESS: return WSAEINPROGRESS;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET:
        case ECONNREFUSED: return WSAECONNRESET;  // what Winsock reports for a closed UDP port
        case ENOBUFS:
        case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ENAMETOOLONG: return WSAENAMETOOLONG;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        // Also taken for an errno of 0, so the caller still gets a failure code.
        default: return WSASYSCALLFAILURE;
    }
}

int fail(int wsaError) {
    lastError = wsaError;
    return SOCKET_ERROR;
}

// Call it straight after the failed system call, before anything else can change errno.
int failFromErrno() { return fail(wsaErrorFromErrno(errno)); }

}  // namespace posix

int WSAGetLastError() { return lastError; }

void WSASetLastError(int error) { lastError = error; }

}  // namespace platform
