// The stand-in's name service: the local host name, the forward and reverse lookups on the
// system's getaddrinfo and getnameinfo into per-thread host records, and the dotted texts.
//
// It calls the system's name service with the system's flags and reads its errors by the
// system's names (see socket_constants.h).
#define PLATFORM_SYSTEM_NAME_SERVICE

#include "toolkit/platform/platform_posix_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace platform {

using namespace posix;

namespace {

// One host entry per thread, as Winsock keeps one per thread: the name, no aliases, and up to
// kMaxAddresses IPv4 addresses.
constexpr int kMaxAddresses = 16;

// The entry points into the record's own arrays, so a copy of the struct would still refer to the
// original's storage. It is filled in place for that reason.
struct HostRecord {
    hostent entry;
    char name[NI_MAXHOST];
    char* aliases[1];
    char* addressList[kMaxAddresses + 1];
    in_addr addresses[kMaxAddresses];
};

// Shared by gethostbyname and gethostbyaddr: a second lookup on the same thread overwrites the
// result of the first, so a caller must copy what it wants to keep.
thread_local HostRecord hostRecord;
thread_local char ntoaText[16];

// count may be at most kMaxAddresses: gethostbyname stops collecting there, and gethostbyaddr
// passes 1.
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
        // EAI_SYSTEM says only that errno holds the cause, so the translation must run before
        // another call changes errno.
        case EAI_SYSTEM: return wsaErrorFromErrno(errno);
        default: return WSAHOST_NOT_FOUND;
    }
}

}  // namespace

int gethostname(char* name, int namelen) {
    const ErrnoKept keep;
    if (!started()) return fail(WSANOTINITIALISED);
    if (name == nullptr || namelen <= 0) return fail(WSAEFAULT);
    char host[HOST_NAME_MAX + 1];
    if (::gethostname(host, sizeof host) != 0) return failFromErrno();
    // POSIX leaves it open whether a truncated name is terminated.
    host[HOST_NAME_MAX] = '\0';
    const std::size_t n = std::strlen(host);
    // The terminator must fit too: a name of 9 characters needs a namelen of at least 10. A buffer
    // that is too short stays untouched.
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
    // Naming one socket type keeps getaddrinfo from listing an address once per type.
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
    // canonical may point into list, so the record is filled before the list is freed.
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
    // NI_NAMEREQD makes an address without a name fail; getnameinfo would otherwise return the
    // dotted text as the host.
    const int rc = ::getnameinfo(reinterpret_cast<::sockaddr*>(&a), sizeof a, host, sizeof host,
                                 nullptr, 0, NI_NAMEREQD);
    if (rc != 0) return fail(wsaErrorFromLookup(rc)), nullptr;
    return fillHostRecord(host, &address, 1);
}

char* inet_ntoa(in_addr in) {
    const ErrnoKept keep;
    // s_addr is in network order, so its bytes in memory already stand in the order of the text,
    // whatever the machine's byte order.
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

}  // namespace platform
