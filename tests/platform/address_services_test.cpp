// The platform's IPv6 records, address texts and protocol-independent name service, part of the
// platform contract program: run against the POSIX stand-in and against Winsock alike. Names
// looked up are numeric texts, "localhost" and one unknown name.
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

constexpr platform::WORD kVersion = 0x0202;

// The 16 bytes of an IPv6 address from its eight 16-bit groups.
platform::in6_addr ipv6(std::initializer_list<std::uint16_t> groups) {
    platform::in6_addr a;
    std::memset(&a, 0, sizeof a);
    std::size_t i = 0;
    for (const std::uint16_t g : groups) {
        a.u.Byte[2 * i] = static_cast<std::uint8_t>(g >> 8);
        a.u.Byte[2 * i + 1] = static_cast<std::uint8_t>(g & 0xff);
        ++i;
    }
    return a;
}

std::string hex(const void* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<const unsigned char*>(bytes)[i];
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

class AddressServices : public ::testing::Test {
protected:
    void SetUp() override {
        platform::WSADATA data;
        ASSERT_EQ(0, platform::WSAStartup(kVersion, &data));
    }
    void TearDown() override {
        if (list_ != nullptr) platform::freeaddrinfo(list_);
        EXPECT_EQ(0, platform::WSACleanup());
    }

    // getaddrinfo with hints of family, flags and datagram sockets; the list is released when
    // the test ends.
    int lookUp(const char* node, const char* service, int family, int flags) {
        if (list_ != nullptr) platform::freeaddrinfo(list_);
        list_ = nullptr;
        platform::addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = flags;
        return platform::getaddrinfo(node, service, &hints, &list_);
    }

    platform::addrinfo* list_ = nullptr;
};

::testing::AssertionResult failedWithOneOf(std::initializer_list<int> errors, int error) {
    for (const int e : errors)
        if (e == error) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "error " << error;
}

// ---- Address texts ---------------------------------------------------------------------------

// Each text is read into its address and written back in the one form of RFC 5952 (lower case,
// the longest run of zero groups shortened, the first of equal runs, a single zero group kept,
// the IPv4 form in a mapped address).
TEST_F(AddressServices, TextsReadIntoAddressesAndWriteInTheShortForm) {
    const struct {
        const char* text;
        platform::in6_addr address;
        const char* written;
    } cases[] = {
        {"::", ipv6({}), "::"},
        {"::1", ipv6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {"2001:db8::1", ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
        {"2001:DB8:0:0:0:0:0:1", ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
        {"fe80::1", ipv6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), "fe80::1"},
        {"2001:db8:0:0:1:0:0:1", ipv6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
        {"1:0:0:2:0:0:0:3", ipv6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},
        {"2001:db8:0:1:1:1:1:1", ipv6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
        {"1:2:3:4:5:6:7:8", ipv6({1, 2, 3, 4, 5, 6, 7, 8}), "1:2:3:4:5:6:7:8"},
        {"::ffff:192.0.2.1", ipv6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        platform::in6_addr read;
        std::memset(&read, 0xee, sizeof read);
        ASSERT_EQ(1, platform::inet_pton(AF_INET6, c.text, &read));
        EXPECT_EQ(hex(&c.address, 16), hex(&read, 16));
        char text[INET6_ADDRSTRLEN];
        ASSERT_NE(nullptr, platform::inet_ntop(AF_INET6, &read, text, sizeof text));
        EXPECT_STREQ(c.written, text);
    }

    for (const char* dotted : {"192.0.2.1", "0.0.0.0", "255.255.255.255", "10.0.0.10"}) {
        SCOPED_TRACE(dotted);
        platform::in_addr read;
        ASSERT_EQ(1, platform::inet_pton(AF_INET, dotted, &read));
        EXPECT_EQ(platform::inet_addr(dotted), read.s_addr);
        char text[INET_ADDRSTRLEN];
        ASSERT_NE(nullptr, platform::inet_ntop(AF_INET, &read, text, sizeof text));
        EXPECT_STREQ(dotted, text);
    }
}

// A text that is no address of the family gives 0: no trailing or leading junk, no zone, no
// brackets, no short or long forms, nothing of the other family. (Winsock may have written into
// the record by then, so its bytes are not checked.)
TEST_F(AddressServices, TextsThatAreNoAddressAreRefused) {
    const struct {
        int family;
        const char* text;
    } cases[] = {
        {AF_INET, ""},
        {AF_INET, "1.2.3"},
        {AF_INET, "1.2.3.4.5"},
        {AF_INET, "256.1.1.1"},
        {AF_INET, "1.2.3.4 "},
        {AF_INET, " 1.2.3.4"},
        {AF_INET, "1.2.3.4x"},
        {AF_INET, "0x1.2.3.4"},
        {AF_INET, "1..2.3"},
        {AF_INET, "01.2.3.4"},
        {AF_INET, "::1"},
        {AF_INET6, ""},
        {AF_INET6, "1:2:3:4:5:6:7:8:9"},
        {AF_INET6, "1::2::3"},
        {AF_INET6, "fe80::1%1"},
        {AF_INET6, "[::1]"},
        {AF_INET6, "12345::"},
        {AF_INET6, "g::1"},
        {AF_INET6, "192.0.2.1"},
        {AF_INET6, ":1:2:3:4"},
        {AF_INET6, "::1 "},
        {AF_INET6, "1:2:3:4:5:6:7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char record[16];
        EXPECT_EQ(0, platform::inet_pton(c.family, c.text, record));
    }
}

TEST_F(AddressServices, TextsOfAnotherFamilyOrIntoNoRoomAreRefused) {
    unsigned char record[16] = {};
    EXPECT_EQ(SOCKET_ERROR, platform::inet_pton(12345, "::1", record));
    EXPECT_EQ(WSAEAFNOSUPPORT, platform::WSAGetLastError());
    char text[INET6_ADDRSTRLEN];
    platform::WSASetLastError(0);
    EXPECT_EQ(nullptr, platform::inet_ntop(12345, record, text, sizeof text));
    EXPECT_EQ(WSAEAFNOSUPPORT, platform::WSAGetLastError());

    // The text and its terminating zero fit exactly, or the call fails (Wine reports its own
    // status code of the same meaning).
    constexpr int kWineInvalidParameter = static_cast<int>(0xC000000Du);
    const platform::in6_addr address = ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
    const std::size_t exact = std::strlen("2001:db8::1") + 1;
    EXPECT_NE(nullptr, platform::inet_ntop(AF_INET6, &address, text, exact));
    platform::WSASetLastError(0);
    EXPECT_EQ(nullptr, platform::inet_ntop(AF_INET6, &address, text, exact - 1));
    EXPECT_TRUE(failedWithOneOf({ERROR_INVALID_PARAMETER, kWineInvalidParameter},
                                platform::WSAGetLastError()));
    platform::in_addr four;
    four.s_addr = platform::inet_addr("192.0.2.1");
    platform::WSASetLastError(0);
    EXPECT_EQ(nullptr, platform::inet_ntop(AF_INET, &four, text, std::strlen("192.0.2.1")));
    EXPECT_TRUE(failedWithOneOf({ERROR_INVALID_PARAMETER, kWineInvalidParameter},
                                platform::WSAGetLastError()));
}

// ---- getaddrinfo -----------------------------------------------------------------------------

// A numeric text comes back as the one socket address of its family, with the port of the
// service and the zone of an IPv6 text as its scope.
TEST_F(AddressServices, NumericTextsGiveOneAddressOfTheirFamily) {
    ASSERT_EQ(0, lookUp("192.0.2.1", "8001", AF_UNSPEC, AI_NUMERICHOST));
    ASSERT_NE(nullptr, list_);
    EXPECT_EQ(nullptr, list_->ai_next);
    EXPECT_EQ(AF_INET, list_->ai_family);
    EXPECT_EQ(SOCK_DGRAM, list_->ai_socktype);
    ASSERT_EQ(sizeof(platform::sockaddr_in), list_->ai_addrlen);
    platform::sockaddr_in four;
    std::memcpy(&four, list_->ai_addr, sizeof four);
    EXPECT_EQ(AF_INET, four.sin_family);
    EXPECT_EQ(8001, platform::ntohs(four.sin_port));
    EXPECT_EQ(platform::inet_addr("192.0.2.1"), four.sin_addr.s_addr);

    const struct {
        const char* text;
        platform::in6_addr address;
        platform::u_long scope;
    } cases[] = {
        {"2001:db8::1", ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), 0},
        {"::1", ipv6({0, 0, 0, 0, 0, 0, 0, 1}), 0},
        {"fe80::1%1", ipv6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(0, lookUp(c.text, "8001", AF_UNSPEC, AI_NUMERICHOST))
            << platform::WSAGetLastError();
        ASSERT_NE(nullptr, list_);
        EXPECT_EQ(nullptr, list_->ai_next);
        EXPECT_EQ(AF_INET6, list_->ai_family);
        ASSERT_EQ(sizeof(platform::sockaddr_in6), list_->ai_addrlen);
        platform::sockaddr_in6 six;
        std::memcpy(&six, list_->ai_addr, sizeof six);
        EXPECT_EQ(AF_INET6, six.sin6_family);
        EXPECT_EQ(8001, platform::ntohs(six.sin6_port));
        EXPECT_EQ(hex(&c.address, 16), hex(&six.sin6_addr, 16));
        EXPECT_EQ(c.scope, six.sin6_scope_id);
    }
}

// Without a node: the any-address to bind to (AI_PASSIVE), else the loopback address.
TEST_F(AddressServices, NoNodeMeansTheAnyOrTheLoopbackAddress) {
    const platform::in6_addr any = ipv6({});
    const platform::in6_addr loopback = ipv6({0, 0, 0, 0, 0, 0, 0, 1});
    const struct {
        int flags;
        const platform::in6_addr* address;
        platform::u_long ipv4;
    } cases[] = {
        {AI_PASSIVE, &any, platform::htonl(0)},
        {0, &loopback, platform::htonl(0x7f000001u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(0, lookUp(nullptr, "8001", AF_INET6, c.flags));
        ASSERT_NE(nullptr, list_);
        platform::sockaddr_in6 six;
        ASSERT_EQ(sizeof six, list_->ai_addrlen);
        std::memcpy(&six, list_->ai_addr, sizeof six);
        EXPECT_EQ(hex(c.address, 16), hex(&six.sin6_addr, 16));
        EXPECT_EQ(8001, platform::ntohs(six.sin6_port));

        ASSERT_EQ(0, lookUp(nullptr, "8001", AF_INET, c.flags));
        ASSERT_NE(nullptr, list_);
        platform::sockaddr_in four;
        ASSERT_EQ(sizeof four, list_->ai_addrlen);
        std::memcpy(&four, list_->ai_addr, sizeof four);
        EXPECT_EQ(c.ipv4, four.sin_addr.s_addr);
    }
}

// A name resolves to addresses of the families asked for only, each a loopback address here;
// the canonical name comes with the first when asked for.
TEST_F(AddressServices, LocalhostResolvesToLoopbackAddressesOfTheFamilyAskedFor) {
    ASSERT_EQ(0, lookUp("localhost", "0", AF_INET, AI_CANONNAME)) << platform::WSAGetLastError();
    ASSERT_NE(nullptr, list_);
    ASSERT_NE(nullptr, list_->ai_canonname);
    EXPECT_NE('\0', list_->ai_canonname[0]);
    for (const platform::addrinfo* p = list_; p != nullptr; p = p->ai_next) {
        ASSERT_EQ(AF_INET, p->ai_family);
        platform::sockaddr_in four;
        ASSERT_EQ(sizeof four, p->ai_addrlen);
        std::memcpy(&four, p->ai_addr, sizeof four);
        EXPECT_EQ(127u, platform::ntohl(four.sin_addr.s_addr) >> 24);
    }

    ASSERT_EQ(0, lookUp("localhost", "0", AF_UNSPEC, 0)) << platform::WSAGetLastError();
    ASSERT_NE(nullptr, list_);
    const platform::in6_addr loopback = ipv6({0, 0, 0, 0, 0, 0, 0, 1});
    for (const platform::addrinfo* p = list_; p != nullptr; p = p->ai_next) {
        ASSERT_TRUE(p->ai_family == AF_INET || p->ai_family == AF_INET6) << p->ai_family;
        if (p->ai_family == AF_INET6) {
            platform::sockaddr_in6 six;
            ASSERT_EQ(sizeof six, p->ai_addrlen);
            std::memcpy(&six, p->ai_addr, sizeof six);
            EXPECT_EQ(hex(&loopback, 16), hex(&six.sin6_addr, 16));
        }
    }
}

// Each refusal is the EAI error in Winsock's numbers, also left as the last socket error, and
// leaves no list. An unknown name may also be reported as having no data, or the name server as
// out of reach. (A numeric text of the other family than the one asked for is left out: Wine
// hands on its host's own error number for it.)
TEST_F(AddressServices, LookupErrorsAreWinsocksNumbers) {
    const struct {
        const char* node;
        const char* service;
        int family;
        int flags;
        std::initializer_list<int> errors;
    } cases[] = {
        {"nosuchhost.invalid", "0", AF_UNSPEC, 0, {EAI_NONAME, EAI_NODATA, EAI_AGAIN}},
        {"localhost", "0", AF_UNSPEC, AI_NUMERICHOST, {EAI_NONAME}},
        {"192.0.2.1.", "0", AF_UNSPEC, AI_NUMERICHOST, {EAI_NONAME}},
        {"::1", "0", 12345, AI_NUMERICHOST, {EAI_FAMILY}},
        {"::1", "port", AF_UNSPEC, AI_NUMERICHOST | AI_NUMERICSERV, {EAI_NONAME, EAI_SERVICE}},
        {nullptr, nullptr, AF_UNSPEC, 0, {EAI_NONAME}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.node ? c.node : "(none)") + " " +
                     (c.service ? c.service : "(none)"));
        platform::WSASetLastError(0);
        const int rc = lookUp(c.node, c.service, c.family, c.flags);
        EXPECT_TRUE(failedWithOneOf(c.errors, rc));
        EXPECT_EQ(rc, platform::WSAGetLastError());
        EXPECT_EQ(nullptr, list_);
    }
    // The numbers themselves are Winsock's error numbers.
    EXPECT_EQ(WSAHOST_NOT_FOUND, EAI_NONAME);
    EXPECT_EQ(WSATRY_AGAIN, EAI_AGAIN);
    EXPECT_EQ(WSAEAFNOSUPPORT, EAI_FAMILY);
    EXPECT_EQ(WSAEINVAL, EAI_BADFLAGS);
    EXPECT_EQ(WSANO_RECOVERY, EAI_FAIL);
    EXPECT_EQ(WSA_NOT_ENOUGH_MEMORY, EAI_MEMORY);
    EXPECT_EQ(WSATYPE_NOT_FOUND, EAI_SERVICE);
    EXPECT_EQ(WSAESOCKTNOSUPPORT, EAI_SOCKTYPE);
}

TEST_F(AddressServices, ErrorTextsNameTheError) {
    const std::string noName = platform::gai_strerror(EAI_NONAME);
    const std::string again = platform::gai_strerror(EAI_AGAIN);
    EXPECT_FALSE(noName.empty());
    EXPECT_FALSE(again.empty());
    EXPECT_NE(noName, again);
    platform::freeaddrinfo(nullptr);
}

}  // namespace
