// The class-level host and address helpers of the socket base: host names to dotted IPv4 texts
// (with the dotted-number reading when the name service knows nothing), IP numbers to text, and
// the local host's address and full name.
//
// The platform's records belong to the platform (to the calling thread, on Winsock): each helper
// copies what it needs out of a record before its next platform call.
#include "toolkit/net/socket_base.h"

#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <cstdio>
#include <cstring>

namespace {

// The longest dotted text is 15 characters; callers give at least 16 bytes.
constexpr std::size_t kTextSize = 16;

// Copies src into dst as a C text of at most size - 1 characters, zero-filling the rest of the
// size bytes; nothing for a size of 0 or less.
void boundedCopy(char* dst, const char* src, std::int32_t size) {
    if (size <= 0) return;
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    std::size_t n = 0;
    while (n < room && src[n] != '\0') ++n;
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, static_cast<std::size_t>(size) - n);
}

// The first IPv4 number of a host entry, when it has one.
bool firstAddress(const platform::hostent* entry, std::uint32_t* ipNumber) {
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(ipNumber, entry->h_addr_list[0], sizeof *ipNumber);
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One number as "%u" reads it: blanks skipped, an optional sign, decimal digits. Returns false
// when no digit follows. A value that does not fit in 32 bits, or a negative one, comes back as
// a value above 255, which is all the dotted reading needs to know of it.
bool readNumber(const char*& p, std::uint32_t* value) {
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    std::uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= 0xffffffffu) v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > 0xffffffffu || (negative && v != 0)) v = 0xffffffffu;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

// The reading of name with the format "%u.%u.%u.%u": how many numbers were read, or -1 when the
// text ended (or held only blanks) before the first one, as formatted scanning reports it.
int readDotted(const char* name, std::uint32_t numbers[4]) {
    const char* p = name;
    int count = 0;
    for (;;) {
        const char* start = p;
        while (isBlank(*start)) ++start;
        if (count == 0 && *start == '\0') return -1;
        if (!readNumber(p, &numbers[count])) return count;
        if (++count == 4 || *p != '.') return count;
        ++p;
    }
}

}  // namespace

void NAVRILnet_socketbase_c::ipNumToText(std::uint32_t ipNumber, char* text) {
    if (text == nullptr) return;
    if (ipNumber == 0) {
        text[0] = '\0';
        return;
    }
    platform::in_addr address;
    address.s_addr = ipNumber;
    const char* dotted = platform::inet_ntoa(address);
    boundedCopy(text, dotted != nullptr ? dotted : "", kTextSize);
}

std::int32_t NAVRILnet_socketbase_c::hostnameToIPText(const char* name, char* text) {
    if (name == nullptr) name = "";
    std::uint32_t ipNumber;
    if (firstAddress(platform::gethostbyname(name), &ipNumber)) {
        ipNumToText(ipNumber, text);
        return 1;
    }

    std::uint32_t n[4] = {0, 0, 0, 0};
    const int read = readDotted(name, n);
    std::printf("Unable to resolve hostname: %s\n", name);
    if (read <= 0) {
        std::printf("Unable to resolve hostname:%s\n", name);
        boundedCopy(text, "?.?.?.?", kTextSize);
        return 0;
    }
    if (read < 4 || n[0] > 255 || n[1] > 255 || n[2] > 255 || n[3] > 255) {
        std::printf("Unable to resolve host name: %s \n", name);
        boundedCopy(text, "?.?.?.?", kTextSize);
        return 0;
    }
    const std::uint32_t hostOrder = (n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3];
    ipNumToText(platform::htonl(hostOrder), text);
    return 1;
}

std::uint32_t NAVRILnet_socketbase_c::selfIPNumber() {
    char hostname[250];
    if (platform::gethostname(hostname, sizeof hostname) != 0) {
        std::printf("Error calling gethostname.\n");
        return 0;
    }
    const platform::hostent* entry = platform::gethostbyname(hostname);
    if (entry == nullptr) {
        std::printf("Error calling gethostbyname.\n");
        return 0;
    }
    std::uint32_t ipNumber;
    if (entry->h_addrtype != AF_INET || !firstAddress(entry, &ipNumber)) return 0;
    return ipNumber;
}

void NAVRILnet_socketbase_c::selfIPText(char* text) { ipNumToText(selfIPNumber(), text); }

void NAVRILnet_socketbase_c::canonicalHostName(const char* name, char* dst, std::int32_t len) {
    if (name == nullptr) name = "";
    const char* chosen = name;
    std::uint32_t ipNumber;
    if (firstAddress(platform::gethostbyname(name), &ipNumber)) {
        const platform::hostent* reverse = platform::gethostbyaddr(
            reinterpret_cast<const char*>(&ipNumber), sizeof ipNumber, AF_INET);
        if (reverse != nullptr && reverse->h_name != nullptr &&
            std::strcmp(reverse->h_name, name) != 0)
            chosen = reverse->h_name;
    }
    boundedCopy(dst, chosen, len);
}

void NAVRILnet_socketbase_c::localHostName(char* dst, std::int32_t len) {
    char hostname[256];
    if (platform::gethostname(hostname, sizeof hostname) != 0) {
        boundedCopy(dst, "", len);
        return;
    }
    canonicalHostName(hostname, dst, len);
}
