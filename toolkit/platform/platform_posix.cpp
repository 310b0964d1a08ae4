// The POSIX stand-in: Winsock's socket calls, the Win32 lock and counter, and the Windows
// run-time's clock, file mode and thread start, built on the system's own calls.
//
// Our header comes first, before any system header (see platform_posix.h).
#include "toolkit/platform/platform_posix.h"
#include "toolkit/platform/test_hooks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// ---- Errors ----------------------------------------------------------------------------------

thread_local int lastError = 0;

// The one table from the system's errors to Winsock's.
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
        default: return WSASYSCALLFAILURE;
    }
}

int fail(int wsaError) {
    lastError = wsaError;
    return SOCKET_ERROR;
}

int failFromErrno() { return fail(wsaErrorFromErrno(errno)); }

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

// ---- Library state ---------------------------------------------------------------------------

// Starts and stops change the count under the lock; the calls only read it.
std::atomic<int> startCount{0};

// The sockets handed out by socket() and not yet closed: the last WSACleanup closes them, as
// Winsock does.
std::mutex libraryLock;
std::vector<SOCKET> openSockets;

// The same set as one bit per descriptor number below kMarkedDescriptors, so that a wait or a
// switch tells a socket of ours without a system call. Written under libraryLock, read without.
constexpr SOCKET kMarkedDescriptors = 1 << 16;
std::atomic<std::uint64_t> socketMarks[kMarkedDescriptors / 64];

void mark(SOCKET s, bool ours) {
    if (s < 0 || s >= kMarkedDescriptors) return;
    const std::uint64_t bit = std::uint64_t{1} << (s % 64);
    if (ours)
        socketMarks[s / 64].fetch_or(bit, std::memory_order_relaxed);
    else
        socketMarks[s / 64].fetch_and(~bit, std::memory_order_relaxed);
}

bool isOurSocket(SOCKET s) {
    if (s < 0) return false;
    if (s < kMarkedDescriptors)
        return (socketMarks[s / 64].load(std::memory_order_relaxed) >> (s % 64)) & 1u;
    const std::lock_guard<std::mutex> lock(libraryLock);
    return std::find(openSockets.begin(), openSockets.end(), s) != openSockets.end();
}

bool started() { return startCount.load(std::memory_order_relaxed) > 0; }

// A socket call may go on: the library is started and s names a socket that this library made
// and has not closed. Winsock has no other kinds of descriptor, so a file or pipe descriptor (or
// one whose socket was closed and whose number went to a file) is refused as not a socket, and
// never closed, waited on or switched by a socket call.
bool usable(SOCKET s) {
    if (!started()) return fail(WSANOTINITIALISED), false;
    if (!isOurSocket(s)) return fail(WSAENOTSOCK), false;
    return true;
}

// The same for the calls that the system itself refuses on anything but a socket (ENOTSOCK,
// EBADF): binding, naming and the transfers. They skip the extra system call of usable(), which
// would otherwise come twice into every datagram's path.
bool callable(SOCKET s) {
    if (!started()) return fail(WSANOTINITIALISED), false;
    if (s < 0) return fail(WSAENOTSOCK), false;
    return true;
}

// ---- Addresses -------------------------------------------------------------------------------

// Reads a Winsock IPv4 address given to the platform. Only AF_INET is spoken.
int toSystemAddress(const sockaddr* in, int inlen, ::sockaddr_in* out) {
    if (in == nullptr || inlen < static_cast<int>(sizeof(sockaddr_in))) return WSAEFAULT;
    sockaddr_in a;
    std::memcpy(&a, in, sizeof a);
    if (a.sin_family != kAfInet) return WSAEAFNOSUPPORT;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = a.sin_port;
    out->sin_addr.s_addr = a.sin_addr.s_addr;
    return 0;
}

void fromSystemAddress(const ::sockaddr_in& in, sockaddr* out, int* outlen) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = static_cast<std::int16_t>(kAfInet);
    a.sin_port = in.sin_port;
    a.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(out, &a, sizeof a);
    *outlen = static_cast<int>(sizeof a);
}

// Checks the sender's record of a receive before anything is read, so that a bad record fails
// the call without taking the datagram.
bool fromRecordUsable(const sockaddr* from, const int* fromlen) {
    if (from == nullptr) return true;
    return fromlen != nullptr && *fromlen >= static_cast<int>(sizeof(sockaddr_in));
}

// ---- Transfers -------------------------------------------------------------------------------

// The largest buffer list a vectored call takes; it is copied into the system's form on the stack.
constexpr DWORD kMaxBuffers = IOV_MAX;

int receiveMessage(SOCKET s, ::iovec* iov, std::size_t iovCount, int flags, sockaddr* from,
                   int* fromlen, DWORD* received) {
    if (flags & ~kMsgPeek) return fail(WSAEOPNOTSUPP);
    ::sockaddr_in sender;
    std::memset(&sender, 0, sizeof sender);
    ::msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = iov;
    msg.msg_iovlen = iovCount;
    ssize_t n;
    do {
        n = ::recvmsg(s, &msg, (flags & kMsgPeek) ? MSG_PEEK : 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failFromErrno();
    if (from != nullptr && sender.sin_family == AF_INET) fromSystemAddress(sender, from, fromlen);
    *received = static_cast<DWORD>(n);
    // The system cuts a long datagram silently; Winsock reports it.
    if (msg.msg_flags & MSG_TRUNC) return fail(WSAEMSGSIZE);
    return 0;
}

int sendMessage(SOCKET s, ::iovec* iov, std::size_t iovCount, int flags, const sockaddr* to,
                int tolen, DWORD* sent) {
    if (flags != 0) return fail(WSAEOPNOTSUPP);
    if (to == nullptr) return fail(WSAEDESTADDRREQ);
    ::sockaddr_in dest;
    if (const int error = toSystemAddress(to, tolen, &dest)) return fail(error);
    // Winsock refuses the any-address and port 0 as destinations; the system would deliver a
    // datagram for 0.0.0.0 to this host.
    if (dest.sin_addr.s_addr == INADDR_ANY || dest.sin_port == 0) return fail(WSAEADDRNOTAVAIL);
    ::msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = iov;
    msg.msg_iovlen = iovCount;
    ssize_t n;
    do {
        n = ::sendmsg(s, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failFromErrno();
    *sent = static_cast<DWORD>(n);
    return 0;
}

// Copies a Winsock buffer list into the system's form; WSAEFAULT for a list that names memory
// it does not have.
int toSystemBuffers(const WSABUF* buffers, DWORD count, ::iovec* out) {
    if (count > kMaxBuffers) return WSAENOBUFS;
    if (count > 0 && buffers == nullptr) return WSAEFAULT;
    for (DWORD i = 0; i < count; ++i) {
        if (buffers[i].buf == nullptr && buffers[i].len != 0) return WSAEFAULT;
        out[i].iov_base = buffers[i].buf;
        out[i].iov_len = buffers[i].len;
    }
    return 0;
}

// ---- Name service records --------------------------------------------------------------------

// One host entry per thread, as Winsock keeps one per thread: the name, no aliases, and up to
// kMaxAddresses IPv4 addresses.
constexpr int kMaxAddresses = 16;

struct HostRecord {
    hostent entry;
    char name[NI_MAXHOST];
    char* aliases[1];
    char* addressList[kMaxAddresses + 1];
    in_addr addresses[kMaxAddresses];
};

thread_local HostRecord hostRecord;
thread_local char ntoaText[16];

hostent* fillHostRecord(const char* name, const in_addr* addresses, int count) {
    HostRecord& r = hostRecord;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.aliases[0] = nullptr;
    for (int i = 0; i < count; ++i) {
        r.addresses[i] = addresses[i];
        r.addressList[i] = reinterpret_cast<char*>(&r.addresses[i]);
    }
    r.addressList[count] = nullptr;
    r.entry.h_name = r.name;
    r.entry.h_aliases = r.aliases;
    r.entry.h_addrtype = static_cast<std::int16_t>(kAfInet);
    r.entry.h_length = static_cast<std::int16_t>(sizeof(in_addr));
    r.entry.h_addr_list = r.addressList;
    return &r.entry;
}

int wsaErrorFromLookup(int error) {
    switch (error) {
        case EAI_AGAIN: return WSATRY_AGAIN;
        case EAI_FAIL: return WSANO_RECOVERY;
        case EAI_MEMORY: return WSAENOBUFS;
#ifdef EAI_NODATA
        case EAI_NODATA: return WSANO_DATA;
#endif
        case EAI_SYSTEM: return wsaErrorFromErrno(errno);
        default: return WSAHOST_NOT_FOUND;
    }
}

// ---- Threads ---------------------------------------------------------------------------------

std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

struct ThreadStart {
    ThreadEntry entry;
    void* argument;
    DWORD id;
};

void* threadMain(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    std::free(p);
    currentThreadId = start.id;
    start.entry(start.argument);
    return nullptr;
}

int fileMode = 0;

}  // namespace

// ---- Socket library --------------------------------------------------------------------------

int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (testHooks.wsaStartup) return testHooks.wsaStartup(versionRequested, data);
    if (data == nullptr) return WSAEFAULT;
    const unsigned major = versionRequested & 0xffu;
    const unsigned minor = versionRequested >> 8;
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = 0x0202;
    if (major == 0) {
        data->wVersion = 0x0202;
        return WSAVERNOTSUPPORTED;
    }
    // Versions 1.0 to 2.2 are granted as asked; a later one gets 2.2.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? WORD{0x0202} : versionRequested;
    std::snprintf(data->szDescription, sizeof data->szDescription, "POSIX stand-in for Winsock");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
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
    startCount.store(count - 1, std::memory_order_relaxed);
    if (count == 1) {
        for (const SOCKET s : openSockets) {
            mark(s, false);
            ::close(s);
        }
        openSockets.clear();
    }
    return 0;
}

int WSAGetLastError() { return lastError; }

void WSASetLastError(int error) { lastError = error; }

SOCKET socket(int af, int type, int protocol) {
    const ErrnoKept keep;
    if (!started()) return fail(WSANOTINITIALISED);
    if (af != kAfInet) return fail(WSAEAFNOSUPPORT);
    if (type != kSockDgram) return fail(WSAESOCKTNOSUPPORT);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (s < 0) return failFromErrno();
    const std::lock_guard<std::mutex> lock(libraryLock);
    // The last WSACleanup may have run since the test above; it would not close this one.
    if (!started()) {
        ::close(s);
        return fail(WSANOTINITIALISED);
    }
    openSockets.push_back(s);
    mark(s, true);
    return s;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    const ErrnoKept keep;
    if (!callable(s)) return SOCKET_ERROR;
    ::sockaddr_in a;
    if (const int error = toSystemAddress(name, namelen, &a)) return fail(error);
    if (::bind(s, reinterpret_cast<::sockaddr*>(&a), sizeof a) != 0) return failFromErrno();
    return 0;
}

int closesocket(SOCKET s) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    const std::lock_guard<std::mutex> lock(libraryLock);
    // Only a socket of ours is closed: one that the last WSACleanup closed, or that socket()
    // never made, is not a socket of this library.
    const auto at = std::find(openSockets.begin(), openSockets.end(), s);
    if (at == openSockets.end()) return fail(WSAENOTSOCK);
    openSockets.erase(at);
    mark(s, false);
    if (::close(s) != 0 && errno != EINTR) return failFromErrno();
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    if (cmd != kFionbio) return fail(WSAEINVAL);
    if (argp == nullptr) return fail(WSAEFAULT);
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return failFromErrno();
    const int wanted = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, wanted) != 0) return failFromErrno();
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    const ErrnoKept keep;
    if (!callable(s)) return SOCKET_ERROR;
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(sockaddr_in)))
        return fail(WSAEFAULT);
    ::sockaddr_in a;
    ::socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<::sockaddr*>(&a), &len) != 0) return failFromErrno();
    // The system reports an unbound socket as 0.0.0.0:0; Winsock refuses it.
    if (a.sin_port == 0 && a.sin_addr.s_addr == INADDR_ANY) return fail(WSAEINVAL);
    fromSystemAddress(a, name, namelen);
    return 0;
}

int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
           const timeval* timeout) {
    const ErrnoKept keep;
    if (!started()) return fail(WSANOTINITIALISED);
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    const short events[3] = {POLLIN, POLLOUT, POLLPRI};
    ::pollfd fds[3 * fdSetSize];
    nfds_t count = 0;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        if (sets[k]->fd_count > fdSetSize) return fail(WSAEINVAL);
        for (u_int i = 0; i < sets[k]->fd_count; ++i) {
            const SOCKET s = sets[k]->fd_array[i];
            if (!usable(s)) return SOCKET_ERROR;
            fds[count].fd = s;
            fds[count].events = events[k];
            fds[count].revents = 0;
            ++count;
        }
    }
    if (count == 0) return fail(WSAEINVAL);  // Winsock refuses a wait on nothing
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return fail(WSAEINVAL);

    // Signals do not end a Winsock wait: wait again for what is left of the limit.
    ::timespec deadline{};
    ::timespec left{};
    if (timeout != nullptr) {
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        const long long usec = static_cast<long long>(timeout->tv_usec);
        deadline.tv_sec += timeout->tv_sec + static_cast<time_t>(usec / 1000000);
        deadline.tv_nsec += static_cast<long>((usec % 1000000) * 1000);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    int ready;
    for (;;) {
        if (timeout != nullptr) {
            ::timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0) left = ::timespec{};
        }
        ready = ::ppoll(fds, count, timeout != nullptr ? &left : nullptr, nullptr);
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready < 0) return failFromErrno();

    // Keep in each set only its ready descriptors, as Winsock does.
    int total = 0;
    nfds_t at = 0;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        u_int kept = 0;
        for (u_int i = 0; i < sets[k]->fd_count; ++i, ++at) {
            const short r = fds[at].revents;
            if (r & POLLNVAL) return fail(WSAENOTSOCK);
            const bool isReady = (k == 0)   ? (r & (POLLIN | POLLERR | POLLHUP)) != 0
                                 : (k == 1) ? (r & (POLLOUT | POLLERR)) != 0
                                            : (r & POLLPRI) != 0;
            if (isReady) sets[k]->fd_array[kept++] = sets[k]->fd_array[i];
        }
        sets[k]->fd_count = kept;
        total += static_cast<int>(kept);
    }
    return total;
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    const ErrnoKept keep;
    if (!callable(s)) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0) || !fromRecordUsable(from, fromlen))
        return fail(WSAEFAULT);
    ::iovec iov{buf, static_cast<std::size_t>(len)};
    DWORD received = 0;
    if (receiveMessage(s, &iov, 1, flags, from, fromlen, &received) != 0) return SOCKET_ERROR;
    return static_cast<int>(received);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    const ErrnoKept keep;
    if (!callable(s)) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return fail(WSAEFAULT);
    ::iovec iov{const_cast<char*>(buf), static_cast<std::size_t>(len)};
    DWORD sent = 0;
    if (sendMessage(s, &iov, 1, flags, to, tolen, &sent) != 0) return SOCKET_ERROR;
    return static_cast<int>(sent);
}

int WSARecvFrom(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesReceived, DWORD* flags,
                sockaddr* from, int* fromlen, void* overlapped, void* completionRoutine) {
    const ErrnoKept keep;
    if (!callable(s)) return SOCKET_ERROR;
    if (overlapped != nullptr || completionRoutine != nullptr) return fail(WSAEINVAL);
    if (bytesReceived == nullptr || flags == nullptr || !fromRecordUsable(from, fromlen))
        return fail(WSAEFAULT);
    ::iovec iov[kMaxBuffers];
    if (const int error = toSystemBuffers(buffers, bufferCount, iov)) return fail(error);
    DWORD received = 0;
    const int rc =
        receiveMessage(s, iov, bufferCount, static_cast<int>(*flags), from, fromlen, &received);
    // Also on WSAEMSGSIZE: the count tells how much of the datagram the buffers hold.
    *bytesReceived = received;
    *flags = 0;
    return rc;
}

int WSASendTo(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesSent, DWORD flags,
              const sockaddr* to, int tolen, void* overlapped, void* completionRoutine) {
    const ErrnoKept keep;
    if (!callable(s)) return SOCKET_ERROR;
    if (overlapped != nullptr || completionRoutine != nullptr) return fail(WSAEINVAL);
    if (bytesSent == nullptr) return fail(WSAEFAULT);
    ::iovec iov[kMaxBuffers];
    if (const int error = toSystemBuffers(buffers, bufferCount, iov)) return fail(error);
    DWORD sent = 0;
    const int rc = sendMessage(s, iov, bufferCount, static_cast<int>(flags), to, tolen, &sent);
    if (rc == 0) *bytesSent = sent;
    return rc;
}

// ---- Name service ----------------------------------------------------------------------------

int gethostname(char* name, int namelen) {
    const ErrnoKept keep;
    if (!started()) return fail(WSANOTINITIALISED);
    if (name == nullptr || namelen <= 0) return fail(WSAEFAULT);
    char host[HOST_NAME_MAX + 1];
    if (::gethostname(host, sizeof host) != 0) return failFromErrno();
    host[HOST_NAME_MAX] = '\0';
    const std::size_t n = std::strlen(host);
    if (n >= static_cast<std::size_t>(namelen)) return fail(WSAEFAULT);
    std::memcpy(name, host, n + 1);
    return 0;
}

hostent* gethostbyname(const char* name) {
    if (testHooks.gethostbyname) return testHooks.gethostbyname(name);
    const ErrnoKept keep;
    if (!started()) return fail(WSANOTINITIALISED), nullptr;
    // As on Winsock, no name or an empty one stands for this host.
    char self[HOST_NAME_MAX + 1];
    if (name == nullptr || name[0] == '\0') {
        if (gethostname(self, sizeof self) != 0) return nullptr;
        name = self;
    }
    ::addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    ::addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) return fail(wsaErrorFromLookup(rc)), nullptr;
    in_addr addresses[kMaxAddresses];
    int count = 0;
    for (const ::addrinfo* p = list; p != nullptr && count < kMaxAddresses; p = p->ai_next) {
        if (p->ai_family != AF_INET || p->ai_addr == nullptr) continue;
        const auto* a = reinterpret_cast<const ::sockaddr_in*>(p->ai_addr);
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || addresses[i].s_addr == a->sin_addr.s_addr;
        if (!seen) addresses[count++].s_addr = a->sin_addr.s_addr;
    }
    const char* canonical =
        (list != nullptr && list->ai_canonname != nullptr) ? list->ai_canonname : name;
    hostent* entry = count > 0 ? fillHostRecord(canonical, addresses, count) : nullptr;
    ::freeaddrinfo(list);
    if (entry == nullptr) fail(WSANO_DATA);
    return entry;
}

hostent* gethostbyaddr(const char* addr, int len, int type) {
    const ErrnoKept keep;
    if (!started()) return fail(WSANOTINITIALISED), nullptr;
    if (addr == nullptr || len < static_cast<int>(sizeof(in_addr))) return fail(WSAEFAULT), nullptr;
    if (type != kAfInet) return fail(WSAEAFNOSUPPORT), nullptr;
    in_addr address;
    std::memcpy(&address, addr, sizeof address);
    ::sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address.s_addr;
    char host[NI_MAXHOST];
    const int rc = ::getnameinfo(reinterpret_cast<::sockaddr*>(&a), sizeof a, host, sizeof host,
                                 nullptr, 0, NI_NAMEREQD);
    if (rc != 0) return fail(wsaErrorFromLookup(rc)), nullptr;
    return fillHostRecord(host, &address, 1);
}

char* inet_ntoa(in_addr in) {
    const ErrnoKept keep;
    const auto* b = reinterpret_cast<const unsigned char*>(&in.s_addr);
    std::snprintf(ntoaText, sizeof ntoaText, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return ntoaText;
}

u_long inet_addr(const char* cp) {
    const ErrnoKept keep;
    if (cp == nullptr) return kInaddrNone;
    ::in_addr a;
    if (::inet_aton(cp, &a) == 0) return kInaddrNone;
    return a.s_addr;
}

// ---- Descriptor sets -------------------------------------------------------------------------

void fdZero(fd_set* set) { set->fd_count = 0; }

void fdSet(SOCKET s, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s) return;
    if (set->fd_count < fdSetSize) set->fd_array[set->fd_count++] = s;
}

void fdClr(SOCKET s, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] != s) continue;
        for (u_int j = i + 1; j < set->fd_count; ++j) set->fd_array[j - 1] = set->fd_array[j];
        --set->fd_count;
        return;
    }
}

bool fdIsSet(SOCKET s, const fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s) return true;
    return false;
}

// ---- Kernel services -------------------------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    ::pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(&cs->mutex, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { ::pthread_mutex_lock(&cs->mutex); }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { ::pthread_mutex_unlock(&cs->mutex); }

void DeleteCriticalSection(CRITICAL_SECTION* cs) { ::pthread_mutex_destroy(&cs->mutex); }

BOOL QueryPerformanceFrequency(std::int64_t* frequency) {
    if (testHooks.queryPerformanceFrequency) return testHooks.queryPerformanceFrequency(frequency);
    *frequency = 1000000000;
    return 1;
}

BOOL QueryPerformanceCounter(std::int64_t* counter) {
    if (testHooks.queryPerformanceCounter) return testHooks.queryPerformanceCounter(counter);
    ::timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    *counter = static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    return 1;
}

DWORD GetCurrentThreadId() {
    // Threads that we did not start get their id when they first ask.
    if (currentThreadId == 0) currentThreadId = nextThreadId.fetch_add(1);
    return currentThreadId;
}

// ---- C run-time services ---------------------------------------------------------------------

void _ftime64(timeb64* t) {
    if (testHooks.ftime64) {
        testHooks.ftime64(t);
        return;
    }
    ::timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    t->time = static_cast<std::int64_t>(now.tv_sec);
    t->millitm = static_cast<unsigned short>(now.tv_nsec / 1000000);
    t->timezone = 0;
    t->dstflag = 0;
}

int* defaultFileMode() { return &fileMode; }

std::uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadEntry entry, void* argument,
                              unsigned initFlag, unsigned* threadId) {
    if (testHooks.beginThread)
        return testHooks.beginThread(security, stackSize, entry, argument, initFlag, threadId);
    if (entry == nullptr || security != nullptr || stackSize != 0 || initFlag != 0) {
        errno = EINVAL;
        return 0;
    }
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr) {
        errno = EAGAIN;
        return 0;
    }
    start->entry = entry;
    start->argument = argument;
    start->id = nextThreadId.fetch_add(1);
    const DWORD id = start->id;
    ::pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The id is written before the thread exists, so the thread can read it from its first step.
    if (threadId != nullptr) *threadId = id;
    ::pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, threadMain, start);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::free(start);
        errno = rc;
        return 0;
    }
    return static_cast<std::uintptr_t>(id);
}

void closeThreadHandle(std::uintptr_t /*handle*/) {}

void setEnvironment(const char* name, const char* value) {
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

}  // namespace platform
