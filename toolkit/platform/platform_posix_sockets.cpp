// The stand-in's socket library: its state (the start count and the sockets it made), start
// and clean-up, and the calls that make, bind, close, switch, set options of and name a socket,
// and the one extension that WSAIoctl hands out.
#include "toolkit/platform/platform_posix_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

using namespace posix;

namespace {

// Starts and stops change the count under the lock; the calls only read it.
std::atomic<int> startCount{0};

// The sockets handed out by socket() and not yet closed: the last WSACleanup closes them, as
// Winsock does.
std::mutex libraryLock;
// Guarded by libraryLock. The last WSACleanup walks this list, and closesocket decides by it; the
// marks below only answer the quick question whether a descriptor is ours.
std::vector<SOCKET> openSockets;
// Those of them made for AF_INET6.
std::vector<SOCKET> openIpv6Sockets;

// The same set as one bit per descriptor number below kMarkedDescriptors, so that a wait or a
// switch tells a socket of ours without a system call. Written under libraryLock, read without.
constexpr SOCKET kMarkedDescriptors = 1 << 16;
// The family of each, likewise: a bit for every AF_INET6 socket.
std::atomic<std::uint64_t> socketMarks[kMarkedDescriptors / 64];
// A clear bit means only that the descriptor is not an open AF_INET6 socket of ours; it does not
// prove an AF_INET one.
std::atomic<std::uint64_t> ipv6Marks[kMarkedDescriptors / 64];

// Descriptors outside the bitmap are skipped without an error; for the high ones isMarked searches
// the lists instead.
void setMark(std::atomic<std::uint64_t>* marks, SOCKET s, bool on) {
    if (s < 0 || s >= kMarkedDescriptors) return;
    // Descriptor 70, for example, is bit 6 of word 1. The atomic or/and leaves the other 63
    // descriptors of the word as they are.
    const std::uint64_t bit = std::uint64_t{1} << (s % 64);
    if (on)
        marks[s / 64].fetch_or(bit, std::memory_order_relaxed);
    else
        marks[s / 64].fetch_and(~bit, std::memory_order_relaxed);
}

// Clearing a socket clears its family bit too, so that a reused descriptor number does not inherit
// the old family.
void mark(SOCKET s, bool ours, bool ipv6 = false) {
    setMark(socketMarks, s, ours);
    setMark(ipv6Marks, s, ours && ipv6);
}

// marks and list must describe the same set. The caller must not hold libraryLock, which is not
// recursive and is taken here for descriptors from 65536 up.
bool isMarked(const std::atomic<std::uint64_t>* marks, const std::vector<SOCKET>& list, SOCKET s) {
    if (s < 0) return false;
    if (s < kMarkedDescriptors)
        return (marks[s / 64].load(std::memory_order_relaxed) >> (s % 64)) & 1u;
    const std::lock_guard<std::mutex> lock(libraryLock);
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool isOurSocket(SOCKET s) { return isMarked(socketMarks, openSockets, s); }

// A descriptor that is not in the list is no error: closesocket calls this for IPv4 sockets too.
// The caller holds libraryLock.
void forget(std::vector<SOCKET>* list, SOCKET s) {
    const auto at = std::find(list->begin(), list->end(), s);
    if (at != list->end()) list->erase(at);
}

}  // namespace

namespace posix {

// Without the lock the answer may be out of date at once, which is why socket() asks again while
// holding it.
bool started() { return startCount.load(std::memory_order_relaxed) > 0; }

// The start is tested first, so a call before WSAStartup reports that and not a bad socket. The
// answer is a snapshot: another thread may close s right after it.
bool usable(SOCKET s) {
    if (!started()) return fail(WSANOTINITIALISED), false;
    if (!isOurSocket(s)) return fail(WSAENOTSOCK), false;
    return true;
}

// Looks only at the sign of s. A file's descriptor passes, and the system call that follows then
// fails with ENOTSOCK, which failFromErrno turns into WSAENOTSOCK.
bool callable(SOCKET s) {
    if (!started()) return fail(WSANOTINITIALISED), false;
    if (s < 0) return fail(WSAENOTSOCK), false;
    return true;
}

bool isIpv6Socket(SOCKET s) { return isMarked(ipv6Marks, openIpv6Sockets, s); }

int recordLength(SOCKET s) {
    return static_cast<int>(isIpv6Socket(s) ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
}

// Returns the error without setting the last one; bind passes it on to fail. Ports and addresses
// are copied as they are, in network byte order.
int toSystemAddress(const sockaddr* in, int inlen, SystemAddress* out) {
    // Every record is at least as long as an IPv4 one.
    if (in == nullptr || inlen < static_cast<int>(sizeof(sockaddr_in))) return WSAEFAULT;
    std::int16_t family;
    // The family decides which record to read, so it is taken out first, by memcpy to assume
    // nothing about the alignment or the real type behind the pointer.
    std::memcpy(&family, in, sizeof family);
    std::memset(out, 0, sizeof *out);
    if (family == kAfInet) {
        sockaddr_in a;
        std::memcpy(&a, in, sizeof a);
        out->u.v4.sin_family = AF_INET;
        out->u.v4.sin_port = a.sin_port;
        out->u.v4.sin_addr.s_addr = a.sin_addr.s_addr;
        out->length = sizeof out->u.v4;
        return 0;
    }
    if (family == kAfInet6) {
        // A length of 20 passes the first test but is too short for the 28 bytes of an IPv6
        // record.
        if (inlen < static_cast<int>(sizeof(sockaddr_in6))) return WSAEFAULT;
        sockaddr_in6 a;
        std::memcpy(&a, in, sizeof a);
        out->u.v6.sin6_family = AF_INET6;
        out->u.v6.sin6_port = a.sin6_port;
        out->u.v6.sin6_flowinfo = a.sin6_flowinfo;
        std::memcpy(&out->u.v6.sin6_addr, &a.sin6_addr, sizeof a.sin6_addr);
        out->u.v6.sin6_scope_id = a.sin6_scope_id;
        out->length = sizeof out->u.v6;
        return 0;
    }
    return WSAEAFNOSUPPORT;
}

// Returns the error for the caller to report. A socket that is not marked as IPv6 counts as IPv4
// here.
int familyMismatch(SOCKET s, const SystemAddress& a) {
    const bool ipv6 = a.u.any.sa_family == AF_INET6;
    if (ipv6 == isIpv6Socket(s)) return 0;
    return ipv6 ? WSAEAFNOSUPPORT : WSAEFAULT;
}

bool isAnyAddress(const SystemAddress& a) {
    if (a.u.any.sa_family == AF_INET6) {
        static const ::in6_addr any = IN6ADDR_ANY_INIT;
        return std::memcmp(&a.u.v6.sin6_addr, &any, sizeof any) == 0;
    }
    return a.u.v4.sin_addr.s_addr == INADDR_ANY;
}

std::uint16_t portOf(const SystemAddress& a) {
    return a.u.any.sa_family == AF_INET6 ? a.u.v6.sin6_port : a.u.v4.sin_port;
}

// out must have room for the record of the address's family; the length is not looked at here, and
// getsockname tests it beforehand.
void fromSystemAddress(const SystemAddress& in, sockaddr* out, int* outlen) {
    if (in.u.any.sa_family == AF_INET) {
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = static_cast<std::int16_t>(kAfInet);
        a.sin_port = in.u.v4.sin_port;
        a.sin_addr.s_addr = in.u.v4.sin_addr.s_addr;
        std::memcpy(out, &a, sizeof a);
        *outlen = static_cast<int>(sizeof a);
    } else if (in.u.any.sa_family == AF_INET6) {
        sockaddr_in6 a;
        std::memset(&a, 0, sizeof a);
        a.sin6_family = static_cast<std::int16_t>(kAfInet6);
        a.sin6_port = in.u.v6.sin6_port;
        a.sin6_flowinfo = in.u.v6.sin6_flowinfo;
        std::memcpy(&a.sin6_addr, &in.u.v6.sin6_addr, sizeof a.sin6_addr);
        a.sin6_scope_id = in.u.v6.sin6_scope_id;
        std::memcpy(out, &a, sizeof a);
        *outlen = static_cast<int>(sizeof a);
    }
}

}  // namespace posix

// ---- Socket library --------------------------------------------------------------------------

int WSAStartup(WORD versionRequested, WSADATA* data) {
    // With the hook set, startCount is not raised here, so started() does not learn of the start
    // from this call.
    if (testHooks.wsaStartup) return testHooks.wsaStartup(versionRequested, data);
    if (data == nullptr) return WSAEFAULT;
    // The major version is in the low byte and the minor in the high one: 0x0102 asks for 2.1.
    const unsigned major = versionRequested & 0xffu;
    const unsigned minor = versionRequested >> 8;
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = 0x0202;
    // Errors of the start are returned directly and not through fail. This one leaves the start
    // uncounted, so it needs no WSACleanup.
    if (major == 0) {
        data->wVersion = 0x0202;
        return WSAVERNOTSUPPORTED;
    }
    // Versions 1.0 to 2.2 are granted as asked; a later one gets 2.2.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? WORD{0x0202} : versionRequested;
    std::snprintf(data->szDescription, sizeof data->szDescription, "POSIX stand-in for Winsock");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    // Holding the lock keeps a new start from slipping in while a last WSACleanup is closing the
    // sockets.
    const std::lock_guard<std::mutex> lock(libraryLock);
    startCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int WSACleanup() {
    if (testHooks.wsaCleanup) return testHooks.wsaCleanup();
    const ErrnoKept keep;
    const std::lock_guard<std::mutex> lock(libraryLock);
    const int count = startCount.load(std::memory_order_relaxed);
    if (count <= 0) return fail(WSANOTINITIALISED);
    // After two starts the first clean-up leaves a count of 1 and closes nothing; the second
    // reaches 0 and closes all that is open.
    startCount.store(count - 1, std::memory_order_relaxed);
    if (count == 1) {
        for (const SOCKET s : openSockets) {
            // Unmarked before it is closed: the system may give the number to a file at once, and
            // a mark left behind would make that file pass for a socket of ours.
            mark(s, false);
            ::close(s);
        }
        openSockets.clear();
        openIpv6Sockets.clear();
    }
    return 0;
}

SOCKET socket(int af, int type, int protocol) {
    const ErrnoKept keep;
    if (!started()) return fail(WSANOTINITIALISED);
    if (af != kAfInet && af != kAfInet6) return fail(WSAEAFNOSUPPORT);
    if (type != kSockDgram) return fail(WSAESOCKTNOSUPPORT);
    const bool ipv6 = af == kAfInet6;
    // Only the family is translated; protocol goes to the system unchanged. SOCK_CLOEXEC keeps the
    // socket from programs started by exec.
    const int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (s < 0) return failFromErrno();
    const std::lock_guard<std::mutex> lock(libraryLock);
    // The last WSACleanup may have run since the test above; it would not close this one.
    if (!started()) {
        ::close(s);
        return fail(WSANOTINITIALISED);
    }
    // Lists and marks change together under the lock, so the last clean-up finds each socket that
    // was handed out.
    openSockets.push_back(s);
    if (ipv6) openIpv6Sockets.push_back(s);
    mark(s, true, ipv6);
    return s;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    const ErrnoKept keep;
    if (!callable(s)) return SOCKET_ERROR;
    SystemAddress a;
    if (const int error = toSystemAddress(name, namelen, &a)) return fail(error);
    if (const int error = familyMismatch(s, a)) return fail(error);
    if (::bind(s, &a.u.any, a.length) != 0) return failFromErrno();
    return 0;
}

int closesocket(SOCKET s) {
    const ErrnoKept keep;
    // This test runs before the lock is taken, because it may take the lock itself. The search
    // below repeats it: of two threads closing the same socket, the second finds nothing.
    if (!usable(s)) return SOCKET_ERROR;
    const std::lock_guard<std::mutex> lock(libraryLock);
    // Only a socket of ours is closed: one that the last WSACleanup closed, or that socket()
    // never made, is not a socket of this library.
    const auto at = std::find(openSockets.begin(), openSockets.end(), s);
    if (at == openSockets.end()) return fail(WSAENOTSOCK);
    openSockets.erase(at);
    forget(&openIpv6Sockets, s);
    // Forgotten before the close, for the same reason as in WSACleanup: the number can be reused
    // as soon as it is free.
    mark(s, false);
    // An interrupted close counts as done. Trying again could close a descriptor that another
    // thread has just been given under the same number.
    if (::close(s) != 0 && errno != EINTR) return failFromErrno();
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    if (cmd != kFionbio) return fail(WSAEINVAL);
    if (argp == nullptr) return fail(WSAEFAULT);
    // The flags are read first so that changing O_NONBLOCK keeps the others. Any nonzero *argp
    // switches waiting off.
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return failFromErrno();
    const int wanted = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, wanted) != 0) return failFromErrno();
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    const bool ipv4Option = level == IPPROTO_IP &&
                            (optname == IP_PKTINFO || optname == IP_RECVTTL || optname == IP_TTL);
    const bool ipv6Option =
        level == IPPROTO_IPV6 && (optname == IPV6_V6ONLY || optname == IPV6_RECVPKTINFO ||
                                  optname == IPV6_RECVHOPLIMIT || optname == IPV6_UNICAST_HOPS);
    const bool socketOption = level == SOL_SOCKET && optname == SO_RCVBUF;
    // Options outside these lists are refused before the system sees them, since level and optname
    // are passed on untranslated.
    if (!ipv4Option && !ipv6Option && !socketOption) return fail(WSAENOPROTOOPT);
    if (optval == nullptr || optlen < static_cast<int>(sizeof(int))) return fail(WSAEFAULT);
    int value;
    // Each accepted option is an int. Of a longer value only the first int is used, and the copy
    // does not depend on how optval is aligned.
    std::memcpy(&value, optval, sizeof value);
    if (::setsockopt(s, level, optname, &value, sizeof value) != 0) return failFromErrno();
    return 0;
}

int WSAIoctl(SOCKET s, DWORD ioControlCode, void* inBuffer, DWORD inBufferLength, void* outBuffer,
             DWORD outBufferLength, DWORD* bytesReturned, void* overlapped,
             void* completionRoutine) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    if (overlapped != nullptr || completionRoutine != nullptr) return fail(WSAEINVAL);
    if (ioControlCode != SIO_GET_EXTENSION_FUNCTION_POINTER) return fail(WSAEINVAL);
    if (inBuffer == nullptr || inBufferLength < sizeof(GUID) || outBuffer == nullptr ||
        bytesReturned == nullptr)
        return fail(WSAEFAULT);
    GUID wanted;
    std::memcpy(&wanted, inBuffer, sizeof wanted);
    const GUID receiveMessage = WSAID_WSARECVMSG;
    // The request is told by comparing the whole GUID. An unknown one fails with WSAEINVAL even if
    // the output buffer is also too small.
    if (std::memcmp(&wanted, &receiveMessage, sizeof wanted) != 0) return fail(WSAEINVAL);
    const LPFN_WSARECVMSG call = &posix::WSARecvMsg;
    if (outBufferLength < sizeof call) return fail(WSAEFAULT);
    // The caller receives the function's address as raw bytes, 8 of them where pointers have 64
    // bits, and calls the function through it.
    std::memcpy(outBuffer, &call, sizeof call);
    *bytesReturned = static_cast<DWORD>(sizeof call);
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    const ErrnoKept keep;
    if (!callable(s)) return SOCKET_ERROR;
    // *namelen is the room on the way in, 16 for an IPv4 socket and 28 for an IPv6 one, and the
    // length written on the way out.
    if (name == nullptr || namelen == nullptr || *namelen < recordLength(s)) return fail(WSAEFAULT);
    SystemAddress a;
    std::memset(&a, 0, sizeof a);
    ::socklen_t len = sizeof a.u;
    if (::getsockname(s, &a.u.any, &len) != 0) return failFromErrno();
    // The system reports an unbound socket as 0.0.0.0:0 (or [::]:0); Winsock refuses it.
    if (isAnyAddress(a) && portOf(a) == 0) return fail(WSAEINVAL);
    // Reached only for a bound socket, so on failure name and *namelen keep what the caller put
    // there.
    fromSystemAddress(a, name, namelen);
    return 0;
}

}  // namespace platform
