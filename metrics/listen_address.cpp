// Reading and writing "[ADDR:]PORT".
#include "metrics/listen_address.h"

#include <cstddef>

namespace {

// A run of decimal digits (no sign, no space) that is at most limit; leading zeros allowed.
bool readDecimal(std::string_view digits, std::uint32_t limit, std::uint32_t* value) {
    if (digits.empty()) return false;
    std::uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > limit) return false;
    }
    *value = v;
    return true;
}

bool readDottedAddress(std::string_view text, std::uint32_t* address) {
    std::uint32_t a = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        if ((part < 3) == (dot == std::string_view::npos)) return false;
        std::uint32_t octet = 0;
        if (!readDecimal(text.substr(0, dot), 255, &octet)) return false;
        a = a << 8 | octet;
        if (part < 3) text.remove_prefix(dot + 1);
    }
    *address = a;
    return true;
}

}  // namespace

std::string ListenAddress::text() const {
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
    if (text.front() == '[') {
        *error = "IPv6 addresses are not served yet; give an IPv4 ADDR:PORT or a PORT";
        return false;
    }
    const std::size_t colon = text.rfind(':');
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
