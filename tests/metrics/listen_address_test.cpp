// Reading "[ADDR:]PORT" for the metrics endpoint.
#include "metrics/listen_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Runs parseListenAddress over a table of texts that it accepts and a table of texts that it
// refuses. Accepted texts are compared through text(), which checks the parsed value and its
// written form together; two more are then checked field by field. Refused texts must give the
// exact message and leave a value set beforehand as it was.
TEST(ListenAddressTest, ReadsPortAloneOrDottedAddressAndPort) {
    // The two columns differ where writing normalises: "[2001:DB8:0:0::1]:09100" comes back in
    // lower case, with its zero groups shortened to "::" and the port without its leading zero.
    const struct {
        const char* text;
        const char* address;  // as text() writes it back
    } cases[] = {
        {"9100", "0.0.0.0:9100"},
        {"0", "0.0.0.0:0"},  // the system chooses
        {"65535", "0.0.0.0:65535"},
        {"127.0.0.1:9100", "127.0.0.1:9100"},
        {"0.0.0.0:80", "0.0.0.0:80"},
        {"255.255.255.255:1", "255.255.255.255:1"},
        {"010.0.0.1:0080", "10.0.0.1:80"},  // decimal, leading zeros and all
        {"[::1]:9100", "[::1]:9100"},
        {"[::]:0", "[::]:0"},  // every IPv6 address
        {"[2001:DB8:0:0::1]:09100", "[2001:db8::1]:9100"},
        {"[fe80::1%3]:65535", "[fe80::1%3]:65535"},
    };
    for (const auto& c : cases) {
        // A fresh value for each row, so that nothing left by the row before can make this one
        // pass.
        ListenAddress a;
        std::string error;
        ASSERT_TRUE(parseListenAddress(c.text, &a, &error)) << c.text << ": " << error;
        EXPECT_EQ(a.text(), c.address);
    }
    // One value takes both families in turn, so the second parse has to switch isIPv6 on over an
    // IPv4 result.
    ListenAddress a;
    std::string error;
    ASSERT_TRUE(parseListenAddress("192.168.1.2:9100", &a, &error));
    // The first number of the address sits in the highest byte: 192 is c0, 168 is a8, then 01 and
    // 02.
    EXPECT_EQ(a.ipv4, 0xc0a80102u);
    EXPECT_EQ(a.port, 9100);
    EXPECT_FALSE(a.isIPv6);
    ASSERT_TRUE(parseListenAddress("[::1]:9100", &a, &error));
    // ::1 as sixteen bytes in network order, fifteen zeros and a one.
    const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(a.isIPv6);
    EXPECT_EQ(0, std::memcmp(a.ipv6, loopback, sizeof loopback));
    EXPECT_EQ(a.port, 9100);
}

TEST(ListenAddressTest, RefusesWhatIsNoAddressAndPortAndLeavesTheAddress) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "an empty value is no [ADDR:]PORT"},
        {"65536", "'65536' is not a port number from 0 to 65535"},
        {"99999999999", "'99999999999' is not a port number from 0 to 65535"},
        {"127.0.0.1", "'127.0.0.1' is not a port number from 0 to 65535"},
        {"127.0.0.1:", "'' is not a port number from 0 to 65535"},
        {"+80", "'+80' is not a port number from 0 to 65535"},
        {" 80", "' 80' is not a port number from 0 to 65535"},
        {":9100", "'' is not a dotted IPv4 address (four numbers from 0 to 255)"},
        {"localhost:9100", "'localhost' is not a dotted IPv4 address (four numbers from 0 to 255)"},
        {"1.2.3:80", "'1.2.3' is not a dotted IPv4 address (four numbers from 0 to 255)"},
        {"1.2.3.4.5:80", "'1.2.3.4.5' is not a dotted IPv4 address (four numbers from 0 to 255)"},
        {"256.0.0.1:80", "'256.0.0.1' is not a dotted IPv4 address (four numbers from 0 to 255)"},
        {"1..3.4:80", "'1..3.4' is not a dotted IPv4 address (four numbers from 0 to 255)"},
        {"1.2.3.4.:80", "'1.2.3.4.' is not a dotted IPv4 address (four numbers from 0 to 255)"},
        {"::1", "'::1' has an IPv6 ADDR without brackets: [ADDR]:PORT"},
        {"::1:9100", "'::1:9100' has an IPv6 ADDR without brackets: [ADDR]:PORT"},
        {"[::1]", "'[::1]' is not [ADDR]:PORT with an IPv6 ADDR"},
        {"[::1]9100", "'[::1]9100' is not [ADDR]:PORT with an IPv6 ADDR"},
        {"[::1:9100", "'[::1:9100' is not [ADDR]:PORT with an IPv6 ADDR"},
        {"[::1]:", "'' is not a port number from 0 to 65535"},
        {"[::1]:65536", "'65536' is not a port number from 0 to 65535"},
        {"[]:9100", "'' is not an IPv6 address"},
        {"[::g]:9100", "'::g' is not an IPv6 address"},
        {"[1::2::3]:9100", "'1::2::3' is not an IPv6 address"},
        {"[127.0.0.1]:9100", "'127.0.0.1' is not an IPv6 address"},
        {"[[::1]]:9100", "'[[::1]]:9100' is not [ADDR]:PORT with an IPv6 ADDR"},
        {"[ ::1]:9100", "' ::1' is not an IPv6 address"},
        {"[::ffff:127.0.0.1]:9100",
         "'::ffff:127.0.0.1' is an IPv4-mapped address; listen on it as 127.0.0.1:9100"},
        {"[::ffff:7f00:1]:09100",  // the form to give is the plain one
         "'::ffff:7f00:1' is an IPv4-mapped address; listen on it as 127.0.0.1:9100"},
    };
    for (const auto& c : cases) {
        ListenAddress a;
        a.ipv4 = 0x01020304;
        a.port = 77;
        std::string error;
        EXPECT_FALSE(parseListenAddress(c.text, &a, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(a.text(), "1.2.3.4:77") << c.text;
    }
}

}  // namespace
