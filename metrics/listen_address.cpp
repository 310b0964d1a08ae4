// Reading and writing "[ADDR:]PORT".
#include "metrics/listen_address.h"

#include "toolkit/net/address.h"

#include <cstddef>
#include <cstring>

namespace {

// A run of decimal digits (no sign, no space) that is at most limit; leading zeros allowed.
bool readDecimal(std::string_view digits, std::uint32_t limit, std::uint32_t* value) {
    if (digits.empty()) return false;
    std::uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so v is at most limit before the next multiplication by ten:
        // with 65535 it never passes 655359, and no length of input can wrap the 32 bits. Leading
        // zeros leave v at 0.
        if (v > limit) return false;
    }
    *value = v;
    return true;
}

bool readDottedAddress(std::string_view text, std::uint32_t* address) {
    std::uint32_t a = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        // The first three parts must have a dot after them and the fourth must not: "1.2.3" fails
        // at its third part, "1.2.3.4.5" at its fourth.
        if ((part < 3) == (dot == std::string_view::npos)) return false;
        std::uint32_t octet = 0;
        if (!readDecimal(text.substr(0, dot), 255, &octet)) return false;
        a = a << 8 | octet;
        if (part < 3) text.remove_prefix(dot + 1);
    }
    *address = a;
    return true;
}

// "[ADDR]:PORT": the address read by the toolkit's address value, which reads it through the
// platform's inet_pton (and a zone name through its getaddrinfo).
bool readBracketed(std::string_view text, ListenAddress* parsed, std::string* error) {
    const std::size_t close = text.find(']');
    // The size is tested before the character after the bracket is read, so "[::1]" fails here
    // without an access past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
        *error = "'" + std::string(text) + "' is not [ADDR]:PORT with an IPv6 ADDR";
        return false;
    }
    const std::string_view port = text.substr(close + 2);
    std::uint32_t portNumber = 0;
    if (!readDecimal(port, 65535, &portNumber)) {
        *error = "'" + std::string(port) + "' is not a port number from 0 to 65535";
        return false;
    }
    // A copy, because readText takes a C string and a view has no terminator. In "[::1]:9100"
    // close is 4, so the three characters from 1 are "::1" and the port begins at 6.
    const std::string inside(text.substr(1, close - 1));
    NAVRILnet_address_c address;
    if (!address.readText(inside.c_str(), NAVRILnet_address_c::NO_PORT) ||
        address.family() != NAVRILnet_address_c::IPV6) {
        *error = "'" + inside + "' is not an IPv6 address";
        return false;
    }
    // The listener on IPv6 takes IPv6 alone; an IPv4 address in IPv6 form is written as such.
    NAVRILnet_address_c mapped;
    if (address.mapsIPv4(&mapped)) {
        char written[NAVRILnet_address_c::TEXT_SIZE];
        mapped.writeText(written, sizeof written, false);
        *error = "'" + inside + "' is an IPv4-mapped address; listen on it as " + written + ":" +
                 std::to_string(portNumber);
        return false;
    }
    parsed->isIPv6 = true;
    std::memcpy(parsed->ipv6, address.bytes(), sizeof parsed->ipv6);
    parsed->scopeId = address.scopeId();
    parsed->port = static_cast<std::uint16_t>(portNumber);
    return true;
}

}  // namespace

std::string ListenAddress::text() const {
    if (isIPv6) {
        char written[NAVRILnet_address_c::TEXT_SIZE];
        NAVRILnet_address_c::ipv6(ipv6, port, scopeId).writeText(written, sizeof written);
        return written;
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xff);
        out += shift > 0 ? '.' : ':';
    }
    out += std::to_string(port);
    return out;
}

bool parseListenAddress(std::string_view text, ListenAddress* address, std::string* error) {
    if (text.empty()) {
        *error = "an empty value is no [ADDR:]PORT";
        return false;
    }
    // Decided before colons are counted, since a bracketed IPv6 address has several of its own.
    if (text.front() == '[') {
        ListenAddress parsed;
        // Read into a local value, so that a failure leaves the caller's *address as it was.
        if (!readBracketed(text, &parsed, error)) return false;
        *address = parsed;
        return true;
    }
    const std::size_t colon = text.rfind(':');
    // The first and the last colon differ, so there are at least two, as in "::1".
    if (colon != std::string_view::npos && text.find(':') != colon) {
        *error = "'" + std::string(text) + "' has an IPv6 ADDR without brackets: [ADDR]:PORT";
        return false;
    }
    // Without a colon the whole text is the port and parsed.ipv4 keeps its 0, every address. With
    // one, an address must stand before it: ":9100" is refused.
    const std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
    ListenAddress parsed;
    if (colon != std::string_view::npos &&
        !readDottedAddress(text.substr(0, colon), &parsed.ipv4)) {
        *error = "'" + std::string(text.substr(0, colon)) +
                 "' is not a dotted IPv4 address (four numbers from 0 to 255)";
        return false;
    }
    std::uint32_t portNumber = 0;
    if (!readDecimal(port, 65535, &portNumber)) {
        *error = "'" + std::string(port) + "' is not a port number from 0 to 65535";
        return false;
    }
    parsed.port = static_cast<std::uint16_t>(portNumber);
    *address = parsed;
    return true;
}
