// The IP address value: its text, its socket address records and name resolution, all through
// the platform's inet_pton, inet_ntop and getaddrinfo.
#include "toolkit/net/address.h"

#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <cstdio>
#include <cstring>

namespace {

// The longest text that readText considers: a bracketed IPv6 address with a zone name and a
// port. Anything longer is no address.
constexpr std::size_t kLongestText = 96;
// The longest zone name, and the characters of one (interface names).
constexpr std::size_t kLongestZone = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Names such as "eth0.100" or "br-lan" pass; a blank, a '/', a ':' or a second '%' does not, so
// none of these reaches the platform's resolver in readZone.
bool isZoneNameCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '.';
}

// Decimal digits from begin to end only, of at most maxDigits, into *value; false for none, for
// anything else or more digits.
bool readDecimal(const char* begin, const char* end, std::size_t maxDigits, std::uint64_t* value) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    // The digit limit also keeps the sum below from overflowing: the largest limit used here is
    // 10, and 9999999999 fits easily in 64 bits. Leading zeros count towards it, so with a limit
    // of 5 "00080" reads as 80 and "000080" is refused.
    if (n == 0 || n > maxDigits) return false;
    std::uint64_t v = 0;
    for (const char* p = begin; p != end; ++p) {
        if (!isDigit(*p)) return false;
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    *value = v;
    return true;
}

// The scope of an IPv6 zone: a number, or an interface name that the platform's getaddrinfo
// reads with the address (AI_NUMERICHOST: no name is looked up).
bool readZone(const char* address, const char* zone, std::uint32_t* scopeId) {
    std::uint64_t number = 0;
    const char* zoneEnd = zone + std::strlen(zone);
    // The number is tried first, so a zone of one to ten digits is taken as a scope number and
    // never looked up as an interface name. More digits than that fall through to the name path.
    if (readDecimal(zone, zoneEnd, 10, &number)) {
        // Ten digits can exceed 32 bits: 4294967296 is refused here, where the cast alone would
        // turn it into scope 0.
        if (number > 0xffffffffu) return false;
        *scopeId = static_cast<std::uint32_t>(number);
        return true;
    }
    const std::size_t length = static_cast<std::size_t>(zoneEnd - zone);
    if (length == 0 || length > kLongestZone) return false;
    for (const char* p = zone; p != zoneEnd; ++p)
        if (!isZoneNameCharacter(*p)) return false;
    char whole[kLongestText + 1];
    // The address must already be cut off before its '%', as readText does; the two parts are
    // joined again here, for example to "fe80::1%eth0". snprintf returns the length the full text
    // needs, so a result of at least the buffer size means it was cut short.
    if (std::snprintf(whole, sizeof whole, "%s%%%s", address, zone) >=
        static_cast<int>(sizeof whole))
        return false;
    platform::addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    platform::addrinfo* list = nullptr;
    if (platform::getaddrinfo(whole, nullptr, &hints, &list) != 0) return false;
    bool found = false;
    // The family and length are checked before the copy, which reads a full sockaddr_in6 from the
    // entry.
    if (list != nullptr && list->ai_family == AF_INET6 &&
        list->ai_addrlen >= sizeof(platform::sockaddr_in6)) {
        platform::sockaddr_in6 a;
        std::memcpy(&a, list->ai_addr, sizeof a);
        *scopeId = a.sin6_scope_id;
        // Scope 0 stands for no scope, so a name that yields it counts as not found. The caller's
        // scope has been overwritten by then; readText passes the field of a local value that it
        // drops on failure.
        found = a.sin6_scope_id != 0;
    }
    // Both outcomes of the check above come through here, so the list is released exactly once
    // after a successful lookup.
    platform::freeaddrinfo(list);
    return found;
}

}  // namespace

// The factories and readText start from this zeroed state and fill in only what their family uses.
// The comparisons over all 16 bytes depend on the zeros left behind an IPv4 address.
NAVRILnet_address_c::NAVRILnet_address_c() : family_(NONE), bytes_{}, port_(0), scopeId_(0) {}

NAVRILnet_address_c NAVRILnet_address_c::ipv4(std::uint32_t ipNumber, std::uint16_t port) {
    NAVRILnet_address_c a;
    a.family_ = IPV4;
    std::memcpy(a.bytes_, &ipNumber, sizeof ipNumber);
    a.port_ = port;
    return a;
}

NAVRILnet_address_c NAVRILnet_address_c::ipv6(const std::uint8_t* bytes, std::uint16_t port,
                                              std::uint32_t scopeId) {
    NAVRILnet_address_c a;
    a.family_ = IPV6;
    // Exactly 16 bytes are read, so the pointer must not be null or refer to a shorter array.
    std::memcpy(a.bytes_, bytes, sizeof a.bytes_);
    a.port_ = port;
    a.scopeId_ = scopeId;
    return a;
}

bool NAVRILnet_address_c::isAny() const {
    static const std::uint8_t zeros[16] = {};
    // The family plays no part: an IPv4 address has zeros in its last 12 bytes, so one comparison
    // serves both families.
    return std::memcmp(bytes_, zeros, sizeof zeros) == 0;
}

bool NAVRILnet_address_c::mapsIPv4(NAVRILnet_address_c* ipv4) const {
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (family_ != IPV6 || std::memcmp(bytes_, prefix, sizeof prefix) != 0) return false;
    if (ipv4) {
        std::uint32_t n;
        std::memcpy(&n, bytes_ + sizeof prefix, sizeof n);
        *ipv4 = NAVRILnet_address_c::ipv4(n, port_);
    }
    return true;
}

std::uint32_t NAVRILnet_address_c::ipv4Number() const {
    if (family_ != IPV4) return 0;
    std::uint32_t n;
    std::memcpy(&n, bytes_, sizeof n);
    return n;
}

bool NAVRILnet_address_c::operator==(const NAVRILnet_address_c& other) const {
    return family_ == other.family_ && std::memcmp(bytes_, other.bytes_, sizeof bytes_) == 0 &&
           port_ == other.port_ && scopeId_ == other.scopeId_;
}

// ---- Text -------------------------------------------------------------------------------------

bool NAVRILnet_address_c::readText(const char* text, PortRule rule, std::uint16_t defaultPort,
                                   std::uint16_t lowestPort) {
    if (text == nullptr) return false;
    // Scanning stops one character past the limit, so a result of 97 means too long, however far
    // the text goes on.
    const std::size_t length = strnlen(text, kLongestText + 1);
    if (length == 0 || length > kLongestText) return false;
    const char* const end = text + length;

    // Split into the address and the port's digits (portText null: no port).
    const char* addressBegin = text;
    const char* addressEnd = end;
    const char* portText = nullptr;
    bool bracketed = false;
    if (text[0] == '[') {
        const char* close = static_cast<const char*>(std::memchr(text, ']', length));
        if (close == nullptr) return false;
        addressBegin = text + 1;
        addressEnd = close;
        bracketed = true;
        // After the bracket comes either the end of the text or a colon with the port; "[::1]8001"
        // is refused.
        if (close + 1 != end) {
            if (close[1] != ':') return false;
            portText = close + 2;
        }
    } else {
        // One colon separates an IPv4 address from its port; an IPv6 address has several, and
        // takes no port without its brackets.
        const char* firstColon = static_cast<const char*>(std::memchr(text, ':', length));
        if (firstColon != nullptr && std::strchr(firstColon + 1, ':') == nullptr) {
            addressEnd = firstColon;
            portText = firstColon + 1;
        }
    }
    if (portText != nullptr && rule == NO_PORT) return false;
    if (portText == nullptr && rule == PORT_REQUIRED) return false;
    std::uint16_t port = defaultPort;
    if (portText != nullptr) {
        std::uint64_t value = 0;
        // lowestPort applies only to a port written in the text; defaultPort is taken without this
        // check.
        if (!readDecimal(portText, end, 5, &value) || value > 65535 || value < lowestPort)
            return false;
        port = static_cast<std::uint16_t>(value);
    }

    char address[kLongestText + 1];
    const std::size_t addressLength = static_cast<std::size_t>(addressEnd - addressBegin);
    // Catches "[]" and ":8001", which have no address part.
    if (addressLength == 0) return false;
    // inet_pton needs a terminated text, and the zone is cut off in place below, so the caller's
    // text is copied. The length limit above guarantees that the copy and its zero fit.
    std::memcpy(address, addressBegin, addressLength);
    address[addressLength] = '\0';
    const bool isIpv6 = bracketed || std::strchr(address, ':') != nullptr;

    // Everything is collected in a local value and assigned at the very end, which leaves this
    // object unchanged on each failing path.
    NAVRILnet_address_c value;
    value.port_ = port;
    // "fe80::1%eth0" becomes the two texts "fe80::1" and "eth0". An empty zone, as in "fe80::1%",
    // is refused by readZone.
    char* zone = std::strchr(address, '%');
    if (zone != nullptr) {
        if (!isIpv6) return false;
        *zone++ = '\0';
    }
    if (isIpv6) {
        platform::in6_addr a;
        // The address is checked before its zone, so a malformed one never gets as far as
        // readZone's getaddrinfo call.
        if (platform::inet_pton(AF_INET6, address, &a) != 1) return false;
        if (zone != nullptr && !readZone(address, zone, &value.scopeId_)) return false;
        value.family_ = IPV6;
        std::memcpy(value.bytes_, &a, sizeof value.bytes_);
    } else {
        platform::in_addr a;
        if (platform::inet_pton(AF_INET, address, &a) != 1) return false;
        value.family_ = IPV4;
        std::memcpy(value.bytes_, &a.s_addr, sizeof a.s_addr);
    }
    *this = value;
    return true;
}

bool NAVRILnet_address_c::writeText(char* text, std::size_t size, bool withPort) const {
    if (text == nullptr || size == 0) return false;
    // Emptied first, so that each later failure leaves an empty text.
    text[0] = '\0';
    char address[INET6_ADDRSTRLEN];
    const int af = family_ == IPV4 ? AF_INET : AF_INET6;
    if (family_ == NONE || platform::inet_ntop(af, bytes_, address, sizeof address) == nullptr)
        return false;
    // Sized for the largest scope: '%', the ten digits of 4294967295 and the zero make 12.
    char scope[12] = "";
    if (family_ == IPV6 && scopeId_ != 0)
        std::snprintf(scope, sizeof scope, "%%%lu", static_cast<unsigned long>(scopeId_));
    char whole[TEXT_SIZE];
    const unsigned port = port_;
    if (!withPort)
        std::snprintf(whole, sizeof whole, "%s%s", address, scope);
    else if (family_ == IPV4)
        std::snprintf(whole, sizeof whole, "%s:%u", address, port);
    else
        std::snprintf(whole, sizeof whole, "[%s%s]:%u", address, scope, port);
    const std::size_t length = std::strlen(whole);
    if (length >= size) return false;
    std::memcpy(text, whole, length + 1);
    return true;
}

// ---- Socket address records -------------------------------------------------------------------

bool NAVRILnet_address_c::fromSockaddr(const platform::sockaddr* address, std::size_t length) {
    if (address == nullptr || length < sizeof address->sa_family) return false;
    if (address->sa_family == AF_INET && length >= sizeof(platform::sockaddr_in)) {
        platform::sockaddr_in a;
        // Copying the record into a local of its real type avoids relying on the alignment of the
        // caller's buffer.
        std::memcpy(&a, address, sizeof a);
        return fromSockaddr(a);
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(platform::sockaddr_in6)) {
        platform::sockaddr_in6 a;
        std::memcpy(&a, address, sizeof a);
        return fromSockaddr(a);
    }
    return false;
}

bool NAVRILnet_address_c::fromSockaddr(const platform::sockaddr_in& address) {
    if (address.sin_family != AF_INET) return false;
    *this = ipv4(address.sin_addr.s_addr, platform::ntohs(address.sin_port));
    return true;
}

bool NAVRILnet_address_c::fromSockaddr(const platform::sockaddr_in6& address) {
    if (address.sin6_family != AF_INET6) return false;
    std::uint8_t bytes[16];
    std::memcpy(bytes, &address.sin6_addr, sizeof bytes);
    *this = ipv6(bytes, platform::ntohs(address.sin6_port),
                 static_cast<std::uint32_t>(address.sin6_scope_id));
    return true;
}

bool NAVRILnet_address_c::fromSockaddr(const platform::sockaddr_storage& address) {
    // The length passed is that of the whole storage, which has room for either record, so the
    // family field alone decides.
    return fromSockaddr(reinterpret_cast<const platform::sockaddr*>(&address), sizeof address);
}

std::int32_t NAVRILnet_address_c::toSockaddr(platform::sockaddr_storage* out) const {
    std::memset(out, 0, sizeof *out);
    if (family_ == IPV4) {
        platform::sockaddr_in a;
        // The result can be ignored, as the family was just tested and is the only reason for this
        // overload to fail.
        toSockaddr(&a);
        std::memcpy(out, &a, sizeof a);
        return static_cast<std::int32_t>(sizeof a);
    }
    if (family_ == IPV6) {
        platform::sockaddr_in6 a;
        toSockaddr(&a);
        std::memcpy(out, &a, sizeof a);
        return static_cast<std::int32_t>(sizeof a);
    }
    return 0;
}

bool NAVRILnet_address_c::toSockaddr(platform::sockaddr_in* out) const {
    if (family_ != IPV4) return false;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = platform::htons(port_);
    // The number is already in network order and goes in unchanged; the port is held in host order
    // and needs htons.
    out->sin_addr.s_addr = ipv4Number();
    return true;
}

bool NAVRILnet_address_c::toSockaddr(platform::sockaddr_in6* out) const {
    if (family_ != IPV6) return false;
    std::memset(out, 0, sizeof *out);
    out->sin6_family = AF_INET6;
    out->sin6_port = platform::htons(port_);
    std::memcpy(&out->sin6_addr, bytes_, sizeof bytes_);
    out->sin6_scope_id = scopeId_;
    return true;
}

// ---- Names ------------------------------------------------------------------------------------

std::int32_t NAVRILnet_address_c::resolve(const char* name, std::uint16_t port, std::int32_t family,
                                          NAVRILnet_address_c* found, std::int32_t capacity,
                                          std::int32_t* count) {
    *count = 0;
    if (name == nullptr || name[0] == '\0' || found == nullptr || capacity < 1) return EAI_NONAME;
    platform::addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    if (family == IPV4)
        hints.ai_family = AF_INET;
    else if (family == IPV6)
        hints.ai_family = AF_INET6;
    else if (family == NONE)
        hints.ai_family = AF_UNSPEC;
    else
        return EAI_FAMILY;
    // One entry per address: datagram sockets only.
    hints.ai_socktype = SOCK_DGRAM;
    platform::addrinfo* list = nullptr;
    const int rc = platform::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) return rc;
    std::int32_t n = 0;
    // The walk ends once found is full, so further addresses are dropped without an error.
    for (const platform::addrinfo* p = list; p != nullptr && n < capacity; p = p->ai_next) {
        NAVRILnet_address_c a;
        if (!a.fromSockaddr(p->ai_addr, p->ai_addrlen)) continue;
        // Set before the duplicate check, because equality includes the port and the entries
        // already stored carry it.
        a.port_ = port;
        bool seen = false;
        // Only the n entries stored so far are compared, and the first occurrence keeps its place:
        // A, B, A gives A, B.
        for (std::int32_t i = 0; i < n && !seen; ++i) seen = found[i] == a;
        if (!seen) found[n++] = a;
    }
    platform::freeaddrinfo(list);
    // The lookup can succeed and still leave nothing that fromSockaddr accepts; that is reported
    // as an error, so a result of 0 guarantees at least one address.
    if (n == 0) return EAI_NODATA;
    *count = n;
    return 0;
}
