// The stand-in's address texts and protocol-independent name service: inet_pton and inet_ntop,
// and getaddrinfo on the system's own, its list copied into Winsock's records and its errors
// translated into Winsock's numbers.
//
// This file calls the system's name service, whose netdb.h spells getaddrinfo's flags and errors
// with the system's numbers: it uses those names for the system's and the stand-in's constants
// (kAi*, kEai*) for Winsock's.
#define PLATFORM_SYSTEM_NAME_SERVICE

#include "toolkit/platform/platform_posix_internal.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

using namespace posix;

namespace {

// The address record of one address family: its size, or 0 for a family the calls do not know.
std::size_t addressSize(int af) {
    if (af == kAfInet) return sizeof(in_addr);
    if (af == kAfInet6) return sizeof(in6_addr);
    return 0;
}

// The one table from the system's getaddrinfo errors to Winsock's, as Winsock's getaddrinfo
// reports each case.
int wsaErrorFromAddressLookup(int error) {
    switch (error) {
        case EAI_AGAIN: return kEaiAgain;
        case EAI_BADFLAGS: return kEaiBadflags;
        case EAI_FAIL: return kEaiFail;
        case EAI_FAMILY: return kEaiFamily;
        case EAI_MEMORY: return kEaiMemory;
        case EAI_NONAME: return kEaiNoname;
        case EAI_SERVICE: return kEaiService;
        case EAI_SOCKTYPE: return kEaiSocktype;
#ifdef EAI_NODATA
#ifdef EAI_ADDRFAMILY
        // The name exists, but has no address of the family asked for.
        case EAI_ADDRFAMILY:
#endif
        case EAI_NODATA: return kEaiNodata;
#endif
        case EAI_SYSTEM: return wsaErrorFromErrno(errno);
        default: return kEaiFail;
    }
}

// Winsock's hint flags in the system's numbers; false for a flag that the stand-in does not know.
bool systemHintFlags(int flags, int* out) {
    constexpr struct {
        int winsock;
        int system;
    } kFlags[] = {
        {kAiPassive, AI_PASSIVE},
        {kAiCanonname, AI_CANONNAME},
        {kAiNumerichost, AI_NUMERICHOST},
        {kAiNumericserv, AI_NUMERICSERV},
        {kAiAll, AI_ALL},
        {kAiAddrconfig, AI_ADDRCONFIG},
        {kAiV4mapped, AI_V4MAPPED},
    };
    *out = 0;
    for (const auto& f : kFlags) {
        if ((flags & f.winsock) == 0) continue;
        *out |= f.system;
        flags &= ~f.winsock;
    }
    return flags == 0;
}

// One entry of a list that getaddrinfo hands out: the record and its address in one block, the
// canonical name (first entry only) in a block of its own.
struct AddressNode {
    addrinfo info;
    sockaddr_storage address;
};

static_assert(offsetof(AddressNode, info) == 0, "freeaddrinfo releases a node by its record");

// Winsock's record of one system address (AF_INET or AF_INET6; false for another family).
bool fromSystemEntry(const ::addrinfo& in, AddressNode* out) {
    std::memset(out, 0, sizeof *out);
    const bool ipv4 = in.ai_family == AF_INET && in.ai_addrlen >= sizeof(::sockaddr_in);
    const bool ipv6 = in.ai_family == AF_INET6 && in.ai_addrlen >= sizeof(::sockaddr_in6);
    if (!ipv4 && !ipv6) return false;
    SystemAddress system;
    std::memset(&system, 0, sizeof system);
    std::memcpy(&system.u, in.ai_addr, ipv4 ? sizeof system.u.v4 : sizeof system.u.v6);
    int length = 0;
    fromSystemAddress(system, reinterpret_cast<sockaddr*>(&out->address), &length);
    out->info.ai_addrlen = static_cast<std::size_t>(length);
    out->info.ai_family = in.ai_family == AF_INET ? kAfInet : kAfInet6;
    out->info.ai_socktype = in.ai_socktype;
    out->info.ai_protocol = in.ai_protocol;
    out->info.ai_addr = reinterpret_cast<sockaddr*>(&out->address);
    return true;
}

// Fails a lookup: the error is also the last socket error, as on Winsock.
int failLookup(int error) {
    WSASetLastError(error);
    return error;
}

// A text of gai_strerror's, per thread.
thread_local char lookupErrorText[256];

}  // namespace

int inet_pton(int af, const char* src, void* dst) {
    const ErrnoKept keep;
    if (addressSize(af) == 0) return fail(WSAEAFNOSUPPORT);
    if (src == nullptr || dst == nullptr) return fail(WSAEFAULT);
    unsigned char address[sizeof(in6_addr)];
    if (::inet_pton(af == kAfInet ? AF_INET : AF_INET6, src, address) != 1) return 0;
    std::memcpy(dst, address, addressSize(af));
    return 1;
}

const char* inet_ntop(int af, const void* src, char* dst, std::size_t size) {
    const ErrnoKept keep;
    if (addressSize(af) == 0) return fail(WSAEAFNOSUPPORT), nullptr;
    if (src == nullptr || dst == nullptr) return fail(ERROR_INVALID_PARAMETER), nullptr;
    char text[INET6_ADDRSTRLEN];
    if (::inet_ntop(af == kAfInet ? AF_INET : AF_INET6, src, text, sizeof text) == nullptr)
        return fail(ERROR_INVALID_PARAMETER), nullptr;
    const std::size_t length = std::strlen(text);
    if (length >= size) return fail(ERROR_INVALID_PARAMETER), nullptr;
    std::memcpy(dst, text, length + 1);
    return dst;
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    const ErrnoKept keep;
    if (!started()) return failLookup(WSANOTINITIALISED);
    if (res == nullptr) return failLookup(kEaiFail);
    *res = nullptr;
    if (node == nullptr && service == nullptr) return failLookup(kEaiNoname);
    ::addrinfo systemHints;
    std::memset(&systemHints, 0, sizeof systemHints);
    if (hints != nullptr) {
        if (!systemHintFlags(hints->ai_flags, &systemHints.ai_flags))
            return failLookup(kEaiBadflags);
        if (hints->ai_family == kAfInet)
            systemHints.ai_family = AF_INET;
        else if (hints->ai_family == kAfInet6)
            systemHints.ai_family = AF_INET6;
        else if (hints->ai_family != kAfUnspec)
            return failLookup(kEaiFamily);
        // Datagram (2) and stream (1) sockets have the same numbers on both systems, and so
        // have the protocols.
        systemHints.ai_socktype = hints->ai_socktype;
        systemHints.ai_protocol = hints->ai_protocol;
    }
    ::addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(node, service, &systemHints, &list);
    if (rc != 0) return failLookup(wsaErrorFromAddressLookup(rc));

    addrinfo* first = nullptr;
    addrinfo** tail = &first;
    for (const ::addrinfo* p = list; p != nullptr; p = p->ai_next) {
        auto* entry = static_cast<AddressNode*>(std::malloc(sizeof(AddressNode)));
        if (entry == nullptr) {
            ::freeaddrinfo(list);
            freeaddrinfo(first);
            return failLookup(kEaiMemory);
        }
        if (!fromSystemEntry(*p, entry)) {
            std::free(entry);
            continue;
        }
        *tail = &entry->info;
        tail = &entry->info.ai_next;
    }
    // The canonical name, when asked for, comes with the first entry, as the system gives it.
    if (first != nullptr && list->ai_canonname != nullptr) {
        const std::size_t size = std::strlen(list->ai_canonname) + 1;
        first->ai_canonname = static_cast<char*>(std::malloc(size));
        if (first->ai_canonname == nullptr) {
            ::freeaddrinfo(list);
            freeaddrinfo(first);
            return failLookup(kEaiMemory);
        }
        std::memcpy(first->ai_canonname, list->ai_canonname, size);
    }
    ::freeaddrinfo(list);
    if (first == nullptr) return failLookup(kEaiNodata);
    *res = first;
    return 0;
}

void freeaddrinfo(addrinfo* ai) {
    while (ai != nullptr) {
        addrinfo* next = ai->ai_next;
        std::free(ai->ai_canonname);
        std::free(reinterpret_cast<AddressNode*>(ai));
        ai = next;
    }
}

char* gai_strerror(int error) {
    // Winsock's texts of these errors.
    const char* text = nullptr;
    switch (error) {
        case kEaiAgain:
            text =
                "This is usually a temporary error during hostname resolution and means that "
                "the local server did not receive a response from an authoritative server.";
            break;
        case kEaiBadflags: text = "An invalid argument was supplied."; break;
        case kEaiFail: text = "A non-recoverable error occurred during a database lookup."; break;
        case kEaiFamily:
            text = "An address incompatible with the requested protocol was used.";
            break;
        case kEaiMemory: text = "Not enough memory resources are available."; break;
        case kEaiNodata:
            text = "The requested name is valid, but no data of the requested type was found.";
            break;
        case kEaiNoname: text = "No such host is known."; break;
        case kEaiService: text = "The specified class was not found."; break;
        case kEaiSocktype:
            text =
                "The support for the specified socket type does not exist in this address "
                "family.";
            break;
        default: break;
    }
    if (text != nullptr)
        std::snprintf(lookupErrorText, sizeof lookupErrorText, "%s", text);
    else
        std::snprintf(lookupErrorText, sizeof lookupErrorText, "Unknown error %d", error);
    return lookupErrorText;
}

}  // namespace platform
