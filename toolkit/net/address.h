// The toolkit's IP address value: an address of either family (IPv4 or IPv6) with its port and,
// for IPv6, its scope; read from and written as text, converted to and from the platform's
// socket address records, and resolved from a name through the platform's getaddrinfo.
#pragma once

#include "toolkit/platform/platform.h"

#include <cstddef>
#include <cstdint>

// A plain value: copied freely, holds no resource, allocates nothing. The address bytes are in
// network order (an IPv4 address in the first 4 of the 16); port and scope in host byte order.
class NAVRILnet_address_c {
public:
    // Families.
    static constexpr std::int32_t NONE = 0;  // no address (also: either family, to resolve)
    static constexpr std::int32_t IPV4 = 4;
    static constexpr std::int32_t IPV6 = 6;

    // What a text may say of the port.
    enum PortRule : std::int32_t {
        PORT_REQUIRED,  // address and port: 192.0.2.1:8001, [2001:db8::1]:8001
        PORT_OPTIONAL,  // as PORT_REQUIRED, or the address alone: 192.0.2.1, 2001:db8::1, [::1]
        NO_PORT,        // the address alone
    };

    // Room for any text that writeText writes, its terminating zero included
    // ("[" 45 characters "%" 10 digits "]:" 5 digits).
    static constexpr std::size_t TEXT_SIZE = 72;

    // No address: family NONE, every field zero.
    NAVRILnet_address_c();

    // An IPv4 address (ipNumber in network byte order, as in_addr holds it) and port.
    static NAVRILnet_address_c ipv4(std::uint32_t ipNumber, std::uint16_t port);
    // An IPv6 address of 16 bytes in network order, its port and scope.
    static NAVRILnet_address_c ipv6(const std::uint8_t* bytes, std::uint16_t port,
                                    std::uint32_t scopeId = 0);

    std::int32_t family() const { return family_; }
    std::uint16_t port() const { return port_; }
    void setPort(std::uint16_t port) { port_ = port; }
    std::uint32_t scopeId() const { return scopeId_; }
    // The 16 address bytes; for IPv4 the 4 of the address, then zeros.
    const std::uint8_t* bytes() const { return bytes_; }
    // The IPv4 number in network byte order; 0 for another family.
    std::uint32_t ipv4Number() const;
    // Whether the 16 address bytes are all zero: its family's any-address (0.0.0.0, ::), every
    // local address; so too with no address.
    bool isAny() const;
    // Whether this is an IPv6 address that maps an IPv4 one (::ffff:a.b.c.d): the IPv4 address in
    // IPv6 form, which an IPv6-only endpoint can neither bind nor reach. With ipv4, that IPv4
    // address and this port are written there.
    bool mapsIPv4(NAVRILnet_address_c* ipv4 = nullptr) const;

    // Same family, bytes, port and scope.
    bool operator==(const NAVRILnet_address_c& other) const;
    bool operator!=(const NAVRILnet_address_c& other) const { return !(*this == other); }

    // ---- Text ---------------------------------------------------------------------------------

    // Reads text, the whole of it: an IPv4 address as four decimal numbers up to 255 with no
    // leading zeros; an IPv6 address in the forms of RFC 4291, in brackets when a port follows
    // ([2001:db8::1]:8001) and optionally without them when none does; a zone after '%' (a scope
    // number, or an interface name that the platform's getaddrinfo knows: [fe80::1%eth0]:8001);
    // a port as decimal digits from lowestPort to 65535, after ':' and as the rule allows. The
    // address alone takes defaultPort. Blanks, signs and anything after the text are refused.
    // Returns true with the value read; false for any other text (also null), the value then as
    // it was. Looks up no name.
    bool readText(const char* text, PortRule rule, std::uint16_t defaultPort = 0,
                  std::uint16_t lowestPort = 0);

    // Writes the address as text through the platform's inet_ntop: 192.0.2.1:8001 and
    // [2001:db8::1]:8001, a scope as its number ([fe80::1%2]:8001); without the port, the address
    // alone (192.0.2.1, fe80::1%2). Returns true when the text and its zero fit in size bytes;
    // false for family NONE or too small a buffer, with text then empty when size > 0.
    bool writeText(char* text, std::size_t size, bool withPort = true) const;

    // ---- Socket address records ----------------------------------------------------------------

    // From a record of the platform: an AF_INET sockaddr_in or an AF_INET6 sockaddr_in6 of at
    // least its size in length bytes. Returns false (the value as it was) for a null record, a
    // short one or another family.
    bool fromSockaddr(const platform::sockaddr* address, std::size_t length);
    bool fromSockaddr(const platform::sockaddr_in& address);
    bool fromSockaddr(const platform::sockaddr_in6& address);
    bool fromSockaddr(const platform::sockaddr_storage& address);

    // Writes the record of this address into *out (zeroed first) and returns its length: 16 for
    // an IPv4 address, 28 for an IPv6 one; 0 for family NONE.
    std::int32_t toSockaddr(platform::sockaddr_storage* out) const;
    // The record of one family: false (out untouched) when the address is of another.
    bool toSockaddr(platform::sockaddr_in* out) const;
    bool toSockaddr(platform::sockaddr_in6* out) const;

    // ---- Names --------------------------------------------------------------------------------

    // Resolves name (a host name or an address text, without brackets or port) through the
    // platform's getaddrinfo into up to capacity addresses with port, in the system's order
    // (its A and AAAA records; only one family when family is IPV4 or IPV6; NONE takes both),
    // each address once. Returns 0 with *count (at least 1) set; otherwise the lookup's error
    // in Winsock's numbers (EAI_NONAME, EAI_AGAIN, EAI_NODATA, EAI_FAMILY for a family that is no
    // family, ...) with *count 0. A null or empty name, null found or a capacity below 1 is
    // refused as EAI_NONAME without a lookup.
    static std::int32_t resolve(const char* name, std::uint16_t port, std::int32_t family,
                                NAVRILnet_address_c* found, std::int32_t capacity,
                                std::int32_t* count);

private:
    std::int32_t family_;
    std::uint8_t bytes_[16];
    std::uint16_t port_;
    std::uint32_t scopeId_;
};
