// The stand-in's datagram transfers: recvfrom, sendto, their vectored forms and the message
// forms WSARecvMsg and WSASendMsg, on the system's calls of the same names (one buffer) or
// recvmsg and sendmsg (a list, or control messages), with Winsock's report of a datagram longer
// than the buffers and Winsock's form of the control messages.
#include "toolkit/platform/platform_posix_internal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace platform {

using namespace posix;

namespace {

// Checks the sender's record of a receive before anything is read, so that a bad record fails
// the call without taking the datagram: it must have room for an address of the socket's family.
bool fromRecordUsable(SOCKET s, const sockaddr* from, const int* fromlen) {
    if (from == nullptr) return true;
    return fromlen != nullptr && *fromlen >= recordLength(s);
}

// Whether s is ready for events (POLLIN, POLLOUT) now; a socket whose look fails counts as ready.
bool readyNow(SOCKET s, short events) {
    ::pollfd look{s, events, 0};
    int n;
    do {
        n = ::poll(&look, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n != 0;
}

// Refuses a call's arguments with error. A try (msgNoWait) stands in for the prescribed wait and
// the call after it, and that wait comes before the call's refusal: so a try on a socket that is
// not yet ready says that it would have to wait, and refuses only once the socket is ready, as
// the call after the wait would. A refusal of the stand-in's own thus never reaches the caller
// of a try in place of the wait's outcome, and a WSAEFAULT that comes back from a try that
// reached the socket is the system's, met in the buffer after it took the datagram.
int refuse(SOCKET s, int flags, short events, int error) {
    if ((flags & msgNoWait) != 0 && !readyNow(s, events)) return fail(WSAEWOULDBLOCK);
    return fail(error);
}

// The longest buffer list that the system's calls take; up to it, a list is copied into the
// system's form on the stack.
constexpr DWORD kMaxBuffers = IOV_MAX;

// The system's flags for a transfer's Winsock flags.
int systemFlags(int flags) {
    return ((flags & kMsgPeek) ? MSG_PEEK : 0) | ((flags & msgNoWait) ? MSG_DONTWAIT : 0);
}

// The header of a message with a list of buffers, to or from address.
::msghdr messageHeader(SystemAddress* address, ::iovec* iov, std::size_t iovCount) {
    ::msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_name = &address->u;
    msg.msg_namelen = address->length;
    msg.msg_iov = iov;
    msg.msg_iovlen = iovCount;
    return msg;
}

// The system's control data of one message: room for the IPv4 level's messages that the
// stand-in speaks (IP_PKTINFO and IP_TTL), or the IPv6 level's (IPV6_PKTINFO and IPV6_HOPLIMIT),
// with some to spare.
struct SystemControl {
    alignas(::cmsghdr) unsigned char bytes[128];
    std::size_t length;  // in use; on a receive, what the system wrote
    bool cut;            // a receive's control data did not all fit
};

// One buffer without control data goes through recvfrom and sendto, which spare the system the
// copying in of a message header and a buffer list on every call; a list, or a message with
// control data, goes through recvmsg and sendmsg.
ssize_t systemReceive(SOCKET s, ::iovec* iov, std::size_t iovCount, int flags,
                      SystemAddress* sender, bool* cut, SystemControl* control) {
    ssize_t n;
    sender->length = sizeof sender->u;
    if (iovCount == 1 && control == nullptr) {
        // With MSG_TRUNC the system gives the datagram's whole length, also where the buffer
        // took less of it.
        do {
            n = ::recvfrom(s, iov[0].iov_base, iov[0].iov_len, flags | MSG_TRUNC, &sender->u.any,
                           &sender->length);
        } while (n < 0 && errno == EINTR);
        *cut = n >= 0 && static_cast<std::size_t>(n) > iov[0].iov_len;
        if (*cut) n = static_cast<ssize_t>(iov[0].iov_len);
        return n;
    }
    ::msghdr msg = messageHeader(sender, iov, iovCount);
    if (control != nullptr) {
        msg.msg_control = control->bytes;
        msg.msg_controllen = sizeof control->bytes;
    }
    do {
        n = ::recvmsg(s, &msg, flags);
    } while (n < 0 && errno == EINTR);
    *cut = n >= 0 && (msg.msg_flags & MSG_TRUNC) != 0;
    if (control != nullptr) {
        control->length = n >= 0 ? msg.msg_controllen : 0;
        control->cut = n >= 0 && (msg.msg_flags & MSG_CTRUNC) != 0;
    }
    return n;
}

ssize_t systemSend(SOCKET s, ::iovec* iov, std::size_t iovCount, int flags,
                   const SystemAddress* dest, const SystemControl* control) {
    ssize_t n;
    if (iovCount == 1 && control == nullptr) {
        do {
            n = ::sendto(s, iov[0].iov_base, iov[0].iov_len, flags, &dest->u.any, dest->length);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    ::msghdr msg = messageHeader(const_cast<SystemAddress*>(dest), iov, iovCount);
    if (control != nullptr && control->length > 0) {
        msg.msg_control = const_cast<unsigned char*>(control->bytes);
        msg.msg_controllen = control->length;
    }
    do {
        n = ::sendmsg(s, &msg, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Writes the IP_PKTINFO and IP_TTL messages of a received message, and the IPV6_PKTINFO and
// IPV6_HOPLIMIT ones, in Winsock's form into the caller's control buffer and sets its len to what
// they take; the system's other messages are left out. Returns false when they did not all fit.
bool toWinsockControl(SystemControl* system, WSABUF* control) {
    ::msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_control = system->bytes;
    msg.msg_controllen = system->length;
    std::size_t used = 0;
    bool complete = !system->cut;
    for (::cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP && c->cmsg_level != IPPROTO_IPV6) continue;
        const bool ipv6 = c->cmsg_level == IPPROTO_IPV6;
        IN_PKTINFO info;
        IN6_PKTINFO info6;
        int ttl;
        const void* data;
        std::size_t length;
        int type;
        if (ipv6 && c->cmsg_type == IPV6_PKTINFO &&
            c->cmsg_len >= CMSG_LEN(sizeof(::in6_pktinfo))) {
            ::in6_pktinfo received;
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
            std::memcpy(&info6.ipi6_addr, &received.ipi6_addr, sizeof info6.ipi6_addr);
            info6.ipi6_ifindex = static_cast<u_int>(received.ipi6_ifindex);
            data = &info6;
            length = sizeof info6;
            type = kIpv6Pktinfo;
        } else if (ipv6 && c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            data = &ttl;
            length = sizeof ttl;
            type = kIpv6Hoplimit;
        } else if (!ipv6 && c->cmsg_type == IP_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(::in_pktinfo))) {
            ::in_pktinfo received;
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
            info.ipi_addr.s_addr = received.ipi_addr.s_addr;
            info.ipi_ifindex = static_cast<u_int>(received.ipi_ifindex);
            data = &info;
            length = sizeof info;
            type = kIpPktinfo;
        } else if (!ipv6 && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            data = &ttl;
            length = sizeof ttl;
            type = kIpTtl;
        } else {
            continue;
        }
        if (used + WSA_CMSG_LEN(length) > control->len) {
            complete = false;
            break;
        }
        const WSACMSGHDR header{WSA_CMSG_LEN(length), ipv6 ? kIpprotoIpv6 : kIpprotoIp, type};
        std::memcpy(control->buf + used, &header, sizeof header);
        std::memcpy(control->buf + used + WSA_CMSG_LEN(0), data, length);
        used += WSA_CMSG_SPACE(length);
    }
    // The last message's padding need not fit.
    control->len = static_cast<u_long>(std::min<std::size_t>(used, control->len));
    return complete;
}

// What a receive of a message brings beside the datagram: the caller's control buffer, and the
// message's flags to write.
struct MessageControl {
    WSABUF* control;
    DWORD* flags;
};

int receiveMessage(SOCKET s, ::iovec* iov, std::size_t iovCount, int flags, sockaddr* from,
                   int* fromlen, DWORD* received, const MessageControl* message = nullptr) {
    if (flags & ~(kMsgPeek | msgNoWait)) return refuse(s, flags, POLLIN, WSAEOPNOTSUPP);
    SystemAddress sender;
    std::memset(&sender, 0, sizeof sender);
    bool cut = false;
    SystemControl system;
    const ssize_t n = systemReceive(s, iov, iovCount, systemFlags(flags), &sender, &cut,
                                    message != nullptr ? &system : nullptr);
    if (n < 0) return failFromErrno();
    if (from != nullptr) fromSystemAddress(sender, from, fromlen);
    *received = static_cast<DWORD>(n);
    if (message != nullptr) {
        const bool complete = toWinsockControl(&system, message->control);
        *message->flags = (cut ? msgTruncated : 0) | (complete ? 0 : msgControlTruncated);
    }
    // The system cuts a long datagram silently; Winsock reports it.
    if (cut) return fail(WSAEMSGSIZE);
    return 0;
}

int sendMessage(SOCKET s, ::iovec* iov, std::size_t iovCount, int flags, const sockaddr* to,
                int tolen, DWORD* sent, const SystemControl* control = nullptr) {
    if (flags & ~msgNoWait) return refuse(s, flags, POLLOUT, WSAEOPNOTSUPP);
    if (to == nullptr) return refuse(s, flags, POLLOUT, WSAEDESTADDRREQ);
    SystemAddress dest;
    if (const int error = toSystemAddress(to, tolen, &dest))
        return refuse(s, flags, POLLOUT, error);
    if (const int error = familyMismatch(s, dest)) return refuse(s, flags, POLLOUT, error);
    // Winsock refuses the any-address and port 0 as destinations; the system would deliver a
    // datagram for 0.0.0.0 (or ::) to this host.
    if (isAnyAddress(dest) || portOf(dest) == 0) return refuse(s, flags, POLLOUT, WSAEADDRNOTAVAIL);
    const ssize_t n =
        systemSend(s, iov, iovCount, MSG_NOSIGNAL | systemFlags(flags), &dest, control);
    if (n < 0) return failFromErrno();
    *sent = static_cast<DWORD>(n);
    return 0;
}

// Checks a Winsock buffer list and adds up its lengths into *total; WSAEFAULT for a list that
// names memory it does not have.
int checkBuffers(const WSABUF* buffers, DWORD count, std::uint64_t* total) {
    *total = 0;
    if (count > 0 && buffers == nullptr) return WSAEFAULT;
    for (DWORD i = 0; i < count; ++i) {
        if (buffers[i].buf == nullptr && buffers[i].len != 0) return WSAEFAULT;
        *total += buffers[i].len;
    }
    return 0;
}

// Copies a checked list of at most kMaxBuffers buffers into the system's form.
void toSystemBuffers(const WSABUF* buffers, DWORD count, ::iovec* out) {
    for (DWORD i = 0; i < count; ++i) {
        out[i].iov_base = buffers[i].buf;
        out[i].iov_len = buffers[i].len;
    }
}

// Winsock takes lists longer than the system's limit. Such a list goes through one contiguous
// area instead: gathered into it before a send, scattered from it after a receive, so that the
// datagram is the same. No datagram (IPv4, or IPv6 without jumbograms) is longer than the area, so
// a receive into it is cut exactly when one into the list would be, and a send of more is refused
// by the system as too long either way.
constexpr std::size_t kLargestDatagram = 65535;

std::size_t areaLength(std::uint64_t total) {
    return total < kLargestDatagram ? static_cast<std::size_t>(total) : kLargestDatagram;
}

// The area is on the stack of these two alone, so that the common path does not carry it.
[[gnu::noinline]] int receiveThroughArea(SOCKET s, WSABUF* buffers, DWORD count,
                                         std::uint64_t total, int flags, sockaddr* from,
                                         int* fromlen, DWORD* received,
                                         const MessageControl* message = nullptr) {
    char area[kLargestDatagram];
    ::iovec iov{area, areaLength(total)};
    const int rc = receiveMessage(s, &iov, 1, flags, from, fromlen, received, message);
    if (rc != 0 && WSAGetLastError() != WSAEMSGSIZE) return rc;
    std::size_t at = 0;
    for (DWORD i = 0; i < count && at < *received; ++i) {
        const std::size_t n = std::min<std::size_t>(buffers[i].len, *received - at);
        if (n > 0) std::memcpy(buffers[i].buf, area + at, n);
        at += n;
    }
    return rc;
}

[[gnu::noinline]] int sendThroughArea(SOCKET s, const WSABUF* buffers, DWORD count,
                                      std::uint64_t total, int flags, const sockaddr* to, int tolen,
                                      DWORD* sent, const SystemControl* control = nullptr) {
    char area[kLargestDatagram];
    const std::size_t length = areaLength(total);
    std::size_t at = 0;
    for (DWORD i = 0; i < count && at < length; ++i) {
        const std::size_t n = std::min<std::size_t>(buffers[i].len, length - at);
        if (n > 0) std::memcpy(area + at, buffers[i].buf, n);
        at += n;
    }
    ::iovec iov{area, length};
    return sendMessage(s, &iov, 1, flags, to, tolen, sent, control);
}

// A checked list of buffers through the system's calls: one buffer as it is, a list of up to
// kMaxBuffers copied into the system's form, a longer one through the area. The list's copy is
// on the stack of receiveList and sendList alone, so that the common path of one buffer, which
// every datagram of the echo service takes, keeps a small frame.
[[gnu::noinline]] int receiveList(SOCKET s, WSABUF* buffers, DWORD count, std::uint64_t total,
                                  int flags, sockaddr* from, int* fromlen, DWORD* received,
                                  const MessageControl* message = nullptr) {
    if (count > kMaxBuffers)
        return receiveThroughArea(s, buffers, count, total, flags, from, fromlen, received,
                                  message);
    ::iovec iov[kMaxBuffers];
    toSystemBuffers(buffers, count, iov);
    return receiveMessage(s, iov, count, flags, from, fromlen, received, message);
}

[[gnu::always_inline]] inline int receiveBuffers(SOCKET s, WSABUF* buffers, DWORD count,
                                                 std::uint64_t total, int flags, sockaddr* from,
                                                 int* fromlen, DWORD* received,
                                                 const MessageControl* message = nullptr) {
    if (count != 1)
        return receiveList(s, buffers, count, total, flags, from, fromlen, received, message);
    ::iovec iov{buffers[0].buf, buffers[0].len};
    return receiveMessage(s, &iov, 1, flags, from, fromlen, received, message);
}

[[gnu::noinline]] int sendList(SOCKET s, const WSABUF* buffers, DWORD count, std::uint64_t total,
                               int flags, const sockaddr* to, int tolen, DWORD* sent,
                               const SystemControl* control = nullptr) {
    if (count > kMaxBuffers)
        return sendThroughArea(s, buffers, count, total, flags, to, tolen, sent, control);
    ::iovec iov[kMaxBuffers];
    toSystemBuffers(buffers, count, iov);
    return sendMessage(s, iov, count, flags, to, tolen, sent, control);
}

[[gnu::always_inline]] inline int sendBuffers(SOCKET s, const WSABUF* buffers, DWORD count,
                                              std::uint64_t total, int flags, const sockaddr* to,
                                              int tolen, DWORD* sent,
                                              const SystemControl* control = nullptr) {
    if (count != 1) return sendList(s, buffers, count, total, flags, to, tolen, sent, control);
    ::iovec iov{buffers[0].buf, buffers[0].len};
    return sendMessage(s, &iov, 1, flags, to, tolen, sent, control);
}

// Reads the control messages of a message to send, in Winsock's form, into the system's: an
// IP_PKTINFO one becomes the system's, whose source address (ipi_spec_dst) the datagram leaves
// from; an IPV6_PKTINFO one likewise (ipi6_addr). 0, or WSAEFAULT for a control buffer that
// names memory it does not have, WSAEINVAL for a malformed message or one of another kind.
int toSystemControl(WSAMSG* msg, SystemControl* system) {
    system->length = 0;
    system->cut = false;
    if (msg->Control.len == 0) return 0;
    if (msg->Control.buf == nullptr) return WSAEFAULT;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(msg); c != nullptr; c = WSA_CMSG_NXTHDR(msg, c)) {
        WSACMSGHDR header;
        std::memcpy(&header, c, sizeof header);
        const std::size_t offset =
            static_cast<std::size_t>(reinterpret_cast<char*>(c) - msg->Control.buf);
        if (header.cmsg_len < WSA_CMSG_LEN(0) || header.cmsg_len > msg->Control.len - offset)
            return WSAEINVAL;
        const bool ipv4Source = header.cmsg_level == kIpprotoIp && header.cmsg_type == kIpPktinfo &&
                                header.cmsg_len == WSA_CMSG_LEN(sizeof(IN_PKTINFO));
        const bool ipv6Source = header.cmsg_level == kIpprotoIpv6 &&
                                header.cmsg_type == kIpv6Pktinfo &&
                                header.cmsg_len == WSA_CMSG_LEN(sizeof(IN6_PKTINFO));
        if (!ipv4Source && !ipv6Source) return WSAEINVAL;
        // One source is all a datagram can have.
        if (system->length != 0) return WSAEINVAL;
        ::cmsghdr out;
        std::memset(&out, 0, sizeof out);
        if (ipv4Source) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            ::in_pktinfo source;
            std::memset(&source, 0, sizeof source);
            source.ipi_ifindex = static_cast<int>(info.ipi_ifindex);
            source.ipi_spec_dst.s_addr = info.ipi_addr.s_addr;
            out.cmsg_len = CMSG_LEN(sizeof source);
            out.cmsg_level = IPPROTO_IP;
            out.cmsg_type = IP_PKTINFO;
            std::memcpy(system->bytes + CMSG_LEN(0), &source, sizeof source);
            system->length = CMSG_SPACE(sizeof source);
        } else {
            IN6_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            ::in6_pktinfo source;
            std::memset(&source, 0, sizeof source);
            std::memcpy(&source.ipi6_addr, &info.ipi6_addr, sizeof source.ipi6_addr);
            source.ipi6_ifindex = info.ipi6_ifindex;
            out.cmsg_len = CMSG_LEN(sizeof source);
            out.cmsg_level = IPPROTO_IPV6;
            out.cmsg_type = IPV6_PKTINFO;
            std::memcpy(system->bytes + CMSG_LEN(0), &source, sizeof source);
            system->length = CMSG_SPACE(sizeof source);
        }
        std::memcpy(system->bytes, &out, sizeof out);
    }
    return 0;
}

}  // namespace

namespace posix {

int WSARecvMsg(SOCKET s, WSAMSG* msg, DWORD* bytesReceived, void* overlapped,
               void* completionRoutine) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    const int mode = msg != nullptr ? static_cast<int>(msg->dwFlags) : 0;
    if (overlapped != nullptr || completionRoutine != nullptr)
        return refuse(s, mode, POLLIN, WSAEINVAL);
    if (msg == nullptr || bytesReceived == nullptr ||
        !fromRecordUsable(s, msg->name, &msg->namelen) ||
        (msg->Control.buf == nullptr && msg->Control.len != 0))
        return refuse(s, mode, POLLIN, WSAEFAULT);
    std::uint64_t total = 0;
    if (const int error = checkBuffers(msg->lpBuffers, msg->dwBufferCount, &total))
        return refuse(s, mode, POLLIN, error);
    const MessageControl message{&msg->Control, &msg->dwFlags};
    DWORD received = 0;
    const int rc = receiveBuffers(s, msg->lpBuffers, msg->dwBufferCount, total, mode, msg->name,
                                  &msg->namelen, &received, &message);
    // Also on WSAEMSGSIZE: the count tells how much of the datagram the buffers hold.
    *bytesReceived = received;
    return rc;
}

}  // namespace posix

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0) || !fromRecordUsable(s, from, fromlen))
        return refuse(s, flags, POLLIN, WSAEFAULT);
    ::iovec iov{buf, static_cast<std::size_t>(len)};
    DWORD received = 0;
    if (receiveMessage(s, &iov, 1, flags, from, fromlen, &received) != 0) return SOCKET_ERROR;
    return static_cast<int>(received);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return refuse(s, flags, POLLOUT, WSAEFAULT);
    ::iovec iov{const_cast<char*>(buf), static_cast<std::size_t>(len)};
    DWORD sent = 0;
    if (sendMessage(s, &iov, 1, flags, to, tolen, &sent) != 0) return SOCKET_ERROR;
    return static_cast<int>(sent);
}

int WSARecvFrom(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesReceived, DWORD* flags,
                sockaddr* from, int* fromlen, void* overlapped, void* completionRoutine) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    // Without its flags the call is no try.
    const int mode = flags != nullptr ? static_cast<int>(*flags) : 0;
    if (overlapped != nullptr || completionRoutine != nullptr)
        return refuse(s, mode, POLLIN, WSAEINVAL);
    if (bytesReceived == nullptr || flags == nullptr || !fromRecordUsable(s, from, fromlen))
        return refuse(s, mode, POLLIN, WSAEFAULT);
    std::uint64_t total = 0;
    if (const int error = checkBuffers(buffers, bufferCount, &total))
        return refuse(s, mode, POLLIN, error);
    DWORD received = 0;
    const int rc = receiveBuffers(s, buffers, bufferCount, total, mode, from, fromlen, &received);
    // Also on WSAEMSGSIZE: the count tells how much of the datagram the buffers hold.
    *bytesReceived = received;
    *flags = 0;
    return rc;
}

int WSASendTo(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesSent, DWORD flags,
              const sockaddr* to, int tolen, void* overlapped, void* completionRoutine) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    const int mode = static_cast<int>(flags);
    if (overlapped != nullptr || completionRoutine != nullptr)
        return refuse(s, mode, POLLOUT, WSAEINVAL);
    if (bytesSent == nullptr) return refuse(s, mode, POLLOUT, WSAEFAULT);
    std::uint64_t total = 0;
    if (const int error = checkBuffers(buffers, bufferCount, &total))
        return refuse(s, mode, POLLOUT, error);
    DWORD sent = 0;
    const int rc = sendBuffers(s, buffers, bufferCount, total, mode, to, tolen, &sent);
    if (rc == 0) *bytesSent = sent;
    return rc;
}

int WSASendMsg(SOCKET s, WSAMSG* msg, DWORD flags, DWORD* bytesSent, void* overlapped,
               void* completionRoutine) {
    const ErrnoKept keep;
    if (!usable(s)) return SOCKET_ERROR;
    const int mode = static_cast<int>(flags);
    if (overlapped != nullptr || completionRoutine != nullptr)
        return refuse(s, mode, POLLOUT, WSAEINVAL);
    if (msg == nullptr || bytesSent == nullptr) return refuse(s, mode, POLLOUT, WSAEFAULT);
    std::uint64_t total = 0;
    if (const int error = checkBuffers(msg->lpBuffers, msg->dwBufferCount, &total))
        return refuse(s, mode, POLLOUT, error);
    SystemControl control;
    if (const int error = toSystemControl(msg, &control)) return refuse(s, mode, POLLOUT, error);
    DWORD sent = 0;
    const int rc = sendBuffers(s, msg->lpBuffers, msg->dwBufferCount, total, mode, msg->name,
                               msg->namelen, &sent, &control);
    if (rc == 0) *bytesSent = sent;
    return rc;
}

}  // namespace platform
