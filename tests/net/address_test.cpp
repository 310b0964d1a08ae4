// The IP address value of either family: its text read and written, its socket address records,
// and names resolved through the platform's getaddrinfo ("localhost", literals and one unknown
// name only).
#include "toolkit/net/address.h"

#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

using Address = NAVRILnet_address_c;

// Checks an address value that holds either IP family on its ways in and out: text, socket address
// records and name lookup. Most tests walk a table, read each row with readText and compare the
// accessors or the text that written() gives back. Where the platform has an answer of its own,
// for zone names and for the order of resolved addresses, getaddrinfo is called directly and the
// two results must agree. Refusals are mostly tried on a value set beforehand, so that a partial
// change shows. The tests share no state and can run in any order.
std::string written(const Address& a, bool withPort = true) {
    char text[Address::TEXT_SIZE];
    // The substitute equals no address text, so a failed write shows up as a failed comparison in
    // the caller.
    if (!a.writeText(text, sizeof text, withPort)) return "(not written)";
    return text;
}

// Texts that read, with the family, port and scope read and the text written back (the short
// form of RFC 5952 for IPv6, a scope as its number).
TEST(AddressText, TextsReadAndWriteBack) {
    const struct {
        const char* text;
        Address::PortRule rule;
        std::int32_t family;
        std::uint16_t port;
        std::uint32_t scope;
        const char* back;
    } cases[] = {
        {"192.0.2.1:8001", Address::PORT_REQUIRED, Address::IPV4, 8001, 0, "192.0.2.1:8001"},
        {"[2001:db8::1]:8001", Address::PORT_REQUIRED, Address::IPV6, 8001, 0,
         "[2001:db8::1]:8001"},
        {"[2001:DB8:0:0::1]:8001", Address::PORT_REQUIRED, Address::IPV6, 8001, 0,
         "[2001:db8::1]:8001"},
        {"[fe80::1%3]:8001", Address::PORT_REQUIRED, Address::IPV6, 8001, 3, "[fe80::1%3]:8001"},
        {"[::ffff:192.0.2.1]:53", Address::PORT_REQUIRED, Address::IPV6, 53, 0,
         "[::ffff:192.0.2.1]:53"},
        {"127.0.0.1:0", Address::PORT_REQUIRED, Address::IPV4, 0, 0, "127.0.0.1:0"},
        {"[::1]:65535", Address::PORT_OPTIONAL, Address::IPV6, 65535, 0, "[::1]:65535"},
        {"192.0.2.1:00080", Address::PORT_REQUIRED, Address::IPV4, 80, 0, "192.0.2.1:80"},
        // The address alone takes the default port (7 here).
        {"192.0.2.1", Address::PORT_OPTIONAL, Address::IPV4, 7, 0, "192.0.2.1:7"},
        {"2001:db8::1", Address::PORT_OPTIONAL, Address::IPV6, 7, 0, "[2001:db8::1]:7"},
        {"[2001:db8::1]", Address::PORT_OPTIONAL, Address::IPV6, 7, 0, "[2001:db8::1]:7"},
        {"fe80::1%4", Address::NO_PORT, Address::IPV6, 7, 4, "[fe80::1%4]:7"},
        {"::", Address::NO_PORT, Address::IPV6, 7, 0, "[::]:7"},
        {"0.0.0.0", Address::NO_PORT, Address::IPV4, 7, 0, "0.0.0.0:7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Address a;
        ASSERT_TRUE(a.readText(c.text, c.rule, 7));
        EXPECT_EQ(c.family, a.family());
        EXPECT_EQ(c.port, a.port());
        EXPECT_EQ(c.scope, a.scopeId());
        // back is a plain pointer, but written() returns a std::string, so this compares
        // characters and not addresses.
        EXPECT_EQ(c.back, written(a));
        // What is written reads back to the same value.
        Address again;
        // The port is required here even for rows read without one, because written() includes it:
        // "::" takes port 7 and is written as "[::]:7".
        ASSERT_TRUE(again.readText(written(a).c_str(), Address::PORT_REQUIRED));
        EXPECT_EQ(a, again);
    }
}

// Anything else is refused whole, and the value stays as it was.
TEST(AddressText, OtherTextsAreRefusedAndChangeNothing) {
    // Several rows lie just past a limit: port 65536 is one more than 16 bits hold, and scope
    // 4294967296 is one more than 32 bits hold.
    const struct {
        const char* text;
        Address::PortRule rule;
    } cases[] = {
        {"", Address::PORT_OPTIONAL},
        {"192.0.2.1", Address::PORT_REQUIRED},
        {"[::1]", Address::PORT_REQUIRED},
        {"2001:db8::1:8001", Address::PORT_REQUIRED},  // a port needs the brackets
        {"192.0.2.1:80", Address::NO_PORT},
        {"[::1]:80", Address::NO_PORT},
        {"192.0.2.1:", Address::PORT_REQUIRED},
        {"192.0.2.1:65536", Address::PORT_REQUIRED},
        {"192.0.2.1:123456", Address::PORT_REQUIRED},
        {"192.0.2.1:-1", Address::PORT_REQUIRED},
        {"192.0.2.1:+80", Address::PORT_REQUIRED},
        {"192.0.2.1: 80", Address::PORT_REQUIRED},
        {"192.0.2.1:80 ", Address::PORT_REQUIRED},
        {" 192.0.2.1:80", Address::PORT_REQUIRED},
        {"192.0.2.1:80x", Address::PORT_REQUIRED},
        {"192.0.2.1:0x50", Address::PORT_REQUIRED},
        {":80", Address::PORT_REQUIRED},
        {"01.2.3.4:80", Address::PORT_REQUIRED},
        {"1.2.3:80", Address::PORT_REQUIRED},
        {"256.0.0.1:80", Address::PORT_REQUIRED},
        {"localhost:80", Address::PORT_REQUIRED},
        {"[2001:db8::1]8001", Address::PORT_REQUIRED},
        {"[2001:db8::1]:8001]", Address::PORT_REQUIRED},
        {"[2001:db8::1", Address::PORT_OPTIONAL},
        {"2001:db8::1]", Address::PORT_OPTIONAL},
        {"[[::1]]:80", Address::PORT_REQUIRED},
        {"[]:80", Address::PORT_REQUIRED},
        {"[192.0.2.1]:80", Address::PORT_REQUIRED},
        {"[1::2::3]:80", Address::PORT_REQUIRED},
        {"192.0.2.1%1:80", Address::PORT_REQUIRED},
        {"[fe80::1%]:80", Address::PORT_REQUIRED},
        {"[fe80::1%1%2]:80", Address::PORT_REQUIRED},
        {"[fe80::1%bad name]:80", Address::PORT_REQUIRED},
        {"[fe80::1%4294967296]:80", Address::PORT_REQUIRED},
        {"[fe80::1%nosuchinterface9]:80", Address::PORT_REQUIRED},
        {"[::1]:80\n", Address::PORT_REQUIRED},
    };
    // A value with an address and a port of its own, so that a refusal which reset the target to
    // the empty address would be noticed as well as one which half filled it.
    const Address before = Address::ipv4(platform::inet_addr("10.1.2.3"), 99);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Address a = before;
        EXPECT_FALSE(a.readText(c.text, c.rule));
        EXPECT_EQ(before, a);
    }
    Address a = before;
    EXPECT_FALSE(a.readText(nullptr, Address::PORT_OPTIONAL));
    // 200 digits are far longer than any address text, so the length alone must not upset the
    // reader. The temporary string lives until the call has returned.
    EXPECT_FALSE(a.readText(std::string(200, '1').c_str(), Address::NO_PORT));
    EXPECT_EQ(before, a);
}

// The caller's range of ports: the lowest allowed and 65535.
TEST(AddressText, PortsBelowTheLowestAllowedAreRefused) {
    Address a;
    EXPECT_FALSE(a.readText("192.0.2.1:0", Address::PORT_REQUIRED, 0, 1));
    EXPECT_FALSE(a.readText("[::1]:1023", Address::PORT_REQUIRED, 0, 1024));
    EXPECT_TRUE(a.readText("[::1]:1024", Address::PORT_REQUIRED, 0, 1024));
    EXPECT_TRUE(a.readText("192.0.2.1:65535", Address::PORT_REQUIRED, 0, 1));
}

// A zone given by name is the interface's scope as the platform's getaddrinfo reads it; a name
// that it does not know is refused. (The loopback interface's name is tried: where the system
// has no interface of that name, both refuse it.)
TEST(AddressText, ZoneNamesAreReadAsThePlatformReadsThem) {
    // "lo" is the usual name of the loopback interface on Linux, "lo0" on macOS and the BSDs, so
    // as a rule at most one of them is known.
    for (const char* zone : {"lo", "lo0"}) {
        SCOPED_TRACE(zone);
        const std::string address = std::string("fe80::1%") + zone;
        platform::addrinfo hints;
        // getaddrinfo expects the hint fields that are not used to be zero or null.
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET6;
        // Only a literal address is accepted, so this never turns into a name server query.
        hints.ai_flags = AI_NUMERICHOST;
        platform::addrinfo* list = nullptr;
        // Stays 0 when the platform refuses the zone, and so serves as the expected result for
        // both outcomes below.
        std::uint32_t scope = 0;
        if (platform::getaddrinfo(address.c_str(), nullptr, &hints, &list) == 0) {
            platform::sockaddr_in6 six;
            // Copied out before the list is freed, since ai_addr points into it. The hints asked
            // for AF_INET6 only, so the record is a sockaddr_in6.
            std::memcpy(&six, list->ai_addr, sizeof six);
            scope = static_cast<std::uint32_t>(six.sin6_scope_id);
            platform::freeaddrinfo(list);
        }
        Address a;
        EXPECT_EQ(scope != 0,
                  a.readText(("[" + address + "]:8001").c_str(), Address::PORT_REQUIRED));
        // Holds for a refused zone too: a is then still the empty address, whose scope is 0.
        EXPECT_EQ(scope, a.scopeId());
    }
}

TEST(AddressText, WritingNeedsAnAddressAndRoom) {
    char text[Address::TEXT_SIZE];
    // With the buffer full of 'x', the empty string expected below can only come from writeText
    // putting a terminator there itself.
    std::memset(text, 'x', sizeof text);
    EXPECT_FALSE(Address().writeText(text, sizeof text));
    EXPECT_STREQ("", text);

    Address a;
    ASSERT_TRUE(a.readText("[fe80::1%12]:8001", Address::PORT_REQUIRED));
    // Without the port the brackets go as well, as they only serve to keep the two apart.
    EXPECT_EQ("fe80::1%12", written(a, false));
    const std::size_t length = std::strlen("[fe80::1%12]:8001");
    // The text has 17 characters and needs 18 bytes with its terminator. One byte less makes the
    // write fail and leaves an empty string, not a shortened address.
    EXPECT_TRUE(a.writeText(text, length + 1));
    EXPECT_STREQ("[fe80::1%12]:8001", text);
    EXPECT_FALSE(a.writeText(text, length));
    EXPECT_STREQ("", text);
    // With no room at all there is no place even for the terminator, so nothing may be written.
    EXPECT_FALSE(a.writeText(nullptr, 0));

    // The longest text fits the size given for every text.
    ASSERT_TRUE(a.readText("[ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255%4294967295]:65535",
                           Address::PORT_REQUIRED));
    // That text has 64 characters: 45 for the address, 11 for the scope with its percent sign, 2
    // brackets and 6 for the port. TEXT_SIZE must therefore be at least 65.
    EXPECT_TRUE(a.writeText(text, sizeof text));
}

// ---- Socket address records ------------------------------------------------------------------

TEST(AddressRecords, RecordsOfBothFamiliesConvertBothWays) {
    for (const char* text : {"192.0.2.1:8001", "[2001:db8::1]:8001", "[fe80::1%7]:1"}) {
        SCOPED_TRACE(text);
        Address a;
        ASSERT_TRUE(a.readText(text, Address::PORT_REQUIRED));
        platform::sockaddr_storage storage;
        const std::int32_t length = a.toSockaddr(&storage);
        // The result is the size of the family's own record, 16 bytes for sockaddr_in and 28 for
        // sockaddr_in6, and not that of the larger storage.
        EXPECT_EQ(a.family() == Address::IPV4 ? 16 : 28, length);
        Address back;
        ASSERT_TRUE(back.fromSockaddr(storage));
        EXPECT_EQ(a, back);
        Address fromPointer;
        ASSERT_TRUE(fromPointer.fromSockaddr(reinterpret_cast<const platform::sockaddr*>(&storage),
                                             static_cast<std::size_t>(length)));
        EXPECT_EQ(a, fromPointer);
        // Not from a record cut short.
        Address unchanged;
        // One byte short, 15 or 27, is enough for a refusal, and the target must stay the empty
        // address.
        EXPECT_FALSE(unchanged.fromSockaddr(reinterpret_cast<const platform::sockaddr*>(&storage),
                                            static_cast<std::size_t>(length - 1)));
        EXPECT_EQ(Address(), unchanged);
    }

    Address four;
    ASSERT_TRUE(four.readText("192.0.2.1:8001", Address::PORT_REQUIRED));
    platform::sockaddr_in in4;
    ASSERT_TRUE(four.toSockaddr(&in4));
    EXPECT_EQ(AF_INET, in4.sin_family);
    // The record holds the port in network byte order, while port() and the texts use the host's.
    EXPECT_EQ(platform::htons(8001), in4.sin_port);
    EXPECT_EQ(platform::inet_addr("192.0.2.1"), in4.sin_addr.s_addr);
    // ipv4Number() has the byte order of inet_addr and s_addr, so it can be compared with them
    // without conversion.
    EXPECT_EQ(platform::inet_addr("192.0.2.1"), four.ipv4Number());
    platform::sockaddr_in6 in6;
    // An IPv4 address is not turned into its IPv4-mapped form to fill an IPv6 record; the
    // conversion is refused, as is the opposite one below.
    EXPECT_FALSE(four.toSockaddr(&in6));

    Address six;
    ASSERT_TRUE(six.readText("[2001:db8::1%5]:8001", Address::PORT_REQUIRED));
    ASSERT_TRUE(six.toSockaddr(&in6));
    EXPECT_EQ(AF_INET6, in6.sin6_family);
    EXPECT_EQ(platform::htons(8001), in6.sin6_port);
    EXPECT_EQ(5u, in6.sin6_scope_id);
    EXPECT_EQ(0x20, in6.sin6_addr.u.Byte[0]);
    EXPECT_EQ(0x01, in6.sin6_addr.u.Byte[15]);
    EXPECT_EQ(0u, six.ipv4Number());
    EXPECT_FALSE(six.toSockaddr(&in4));

    platform::sockaddr_storage none;
    EXPECT_EQ(0, Address().toSockaddr(&none));
    // A family that is neither AF_INET nor AF_INET6 is refused even though the storage is large
    // enough for both.
    none.ss_family = 12345;
    EXPECT_FALSE(six.fromSockaddr(none));
    EXPECT_FALSE(six.fromSockaddr(nullptr, 28));
}

// ---- Names -----------------------------------------------------------------------------------

// The any-address of either family (and no address) is every local address; any other is not.
TEST(AddressRecords, AnyAddressesOfBothFamilies) {
    const struct {
        const char* text;
        bool any;
    } cases[] = {
        {"0.0.0.0", true}, {"::", true}, {"127.0.0.1", false}, {"::1", false}, {"0.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NAVRILnet_address_c a;
        ASSERT_TRUE(a.readText(c.text, NAVRILnet_address_c::NO_PORT));
        EXPECT_EQ(c.any, a.isAny());
    }
    EXPECT_TRUE(NAVRILnet_address_c().isAny());
}

// An IPv4-mapped IPv6 address gives the IPv4 address it maps, with its port; no other address
// maps one (the IPv4 address itself, the IPv4-compatible form, a neighbour of the prefix).
TEST(AddressRecords, IPv4MappedAddresses) {
    const struct {
        const char* text;
        const char* ipv4;  // the address mapped, or null
    } cases[] = {
        {"[::ffff:127.0.0.1]:8001", "127.0.0.1:8001"},
        {"[::ffff:0:0]:0", "0.0.0.0:0"},
        {"[::FFFF:c000:0201]:9", "192.0.2.1:9"},
        {"127.0.0.1:8001", nullptr},
        {"[::127.0.0.1]:8001", nullptr},
        {"[::fffe:127.0.0.1]:8001", nullptr},
        {"[1::ffff:127.0.0.1]:8001", nullptr},
        {"[::1]:8001", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NAVRILnet_address_c a;
        ASSERT_TRUE(a.readText(c.text, NAVRILnet_address_c::PORT_REQUIRED));
        NAVRILnet_address_c mapped;
        // The target starts with an address that no row maps, so that one left untouched can be
        // told from one written.
        ASSERT_TRUE(mapped.readText("10.9.8.7:6", NAVRILnet_address_c::PORT_REQUIRED));
        EXPECT_EQ(c.ipv4 != nullptr, a.mapsIPv4(&mapped));
        EXPECT_EQ(c.ipv4 != nullptr, a.mapsIPv4());
        char text[NAVRILnet_address_c::TEXT_SIZE];
        ASSERT_TRUE(mapped.writeText(text, sizeof text));
        EXPECT_STREQ(c.ipv4 ? c.ipv4 : "10.9.8.7:6", text);  // untouched when none is mapped
    }
    EXPECT_FALSE(NAVRILnet_address_c().mapsIPv4());
}

TEST(AddressNames, NamesResolveToAddressesOfTheFamiliesAskedFor) {
    Address found[8];
    // Starts at a value that no lookup gives, so that resolve has to set it.
    std::int32_t count = -1;
    ASSERT_EQ(0, Address::resolve("localhost", 8001, Address::IPV4, found, 8, &count));
    ASSERT_GE(count, 1);
    for (std::int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(Address::IPV4, found[i].family());
        EXPECT_EQ(127u, found[i].bytes()[0]);
        EXPECT_EQ(8001, found[i].port());
    }

    // Both families, in the system's order: the first is the first that getaddrinfo gives.
    ASSERT_EQ(0, Address::resolve("localhost", 8001, Address::NONE, found, 8, &count));
    ASSERT_GE(count, 1);
    platform::addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // One socket type keeps getaddrinfo from listing each address once for every type.
    hints.ai_socktype = SOCK_DGRAM;
    platform::addrinfo* list = nullptr;
    // The port is given as the service, so that the first entry can equal found[0] in its port as
    // well as its address.
    ASSERT_EQ(0, platform::getaddrinfo("localhost", "8001", &hints, &list));
    Address first;
    EXPECT_TRUE(first.fromSockaddr(list->ai_addr, list->ai_addrlen));
    platform::freeaddrinfo(list);
    EXPECT_EQ(first, found[0]);

    // Literals resolve to themselves; capacity 1 takes the first only.
    ASSERT_EQ(0, Address::resolve("::1", 53, Address::IPV6, found, 1, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ("[::1]:53", written(found[0]));
    ASSERT_EQ(0, Address::resolve("fe80::1%9", 53, Address::NONE, found, 8, &count));
    EXPECT_EQ("[fe80::1%9]:53", written(found[0]));
}

TEST(AddressNames, UnresolvableRequestsGiveTheLookupsError) {
    Address found[2];
    std::int32_t count = -1;
    // The top-level domain .invalid is reserved and has no hosts. Which error comes back depends
    // on the resolver; EAI_AGAIN is usual when no name server can be reached.
    const std::int32_t unknown =
        Address::resolve("nosuchhost.invalid", 1, Address::NONE, found, 2, &count);
    EXPECT_TRUE(unknown == EAI_NONAME || unknown == EAI_NODATA || unknown == EAI_AGAIN) << unknown;
    EXPECT_EQ(0, count);
    EXPECT_EQ(EAI_NONAME, Address::resolve("", 1, Address::NONE, found, 2, &count));
    EXPECT_EQ(EAI_NONAME, Address::resolve(nullptr, 1, Address::NONE, found, 2, &count));
    // No room for a result is an error even for a name that resolves, and it shares its code with
    // the empty and the null name.
    EXPECT_EQ(EAI_NONAME, Address::resolve("localhost", 1, Address::NONE, found, 0, &count));
    EXPECT_EQ(EAI_FAMILY, Address::resolve("localhost", 1, 5, found, 2, &count));
    EXPECT_EQ(0, count);
}

}  // namespace
