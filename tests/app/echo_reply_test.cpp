// The echo reply: what the service sends back for a datagram of given bytes.
#include "app/echo_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A line of letters without zero bytes, so that a cut shows where it falls.
std::string letters(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

// The 512 bytes the service must send for a received text: the line, cut to 511 characters,
// then zero bytes.
std::string replyFor(const std::string& text) {
    std::string line = "SERVER RECEIVED: " + text + "\n";
    if (line.size() > 511) line.resize(511);
    line.resize(512, '\0');
    return line;
}

TEST(EchoReply, HoldsPrefixTextLineFeedAndZeros) {
    // The expectation itself, for the plainest datagram: 23 characters, then 489 zero bytes.
    ASSERT_EQ(std::string("SERVER RECEIVED: hello\n") + std::string(489, '\0'), replyFor("hello"));

    struct Case {
        const char* name;
        std::string datagram;  // the bytes received
        std::int32_t length;   // what receive reported
        std::string text;      // the text the reply must hold
    } cases[] = {
        {"hello", "hello", 5, "hello"},
        {"zero as third byte", std::string("ab\0cd", 5), 5, "ab"},
        {"zero as first byte", std::string("\0abc", 4), 4, ""},
        {"text stops at the length received", "hello world", 5, "hello"},
        {"493 bytes: whole, with line feed", letters(493), 493, letters(493)},
        {"494 bytes: whole, no line feed", letters(494), 494, letters(494)},
        {"512 bytes: cut to 494", letters(512), 512, letters(494)},
        {"600 bytes: cut to 494", letters(600), 600, letters(494)},
        {"percent signs are text, not a format", "%s%n%x%%%", 9, "%s%n%x%%%"},
        {"bytes above 127", "\xff\x80\x01", 3, "\xff\x80\x01"},
        {"length 0", "x", 0, ""},
        {"negative length", "x", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The datagram in a heap block of exactly its size: a read past it is a sanitizer report.
        const size_t size = c.datagram.size();
        std::unique_ptr<char[]> received(new char[size]);
        std::memcpy(received.get(), c.datagram.data(), size);

        char reply[echoBufferSize];
        std::memset(reply, 0x5a, sizeof reply);  // every byte must be written
        formatEchoReply(received.get(), c.length, reply);

        EXPECT_EQ(replyFor(c.text), std::string(reply, sizeof reply));
        EXPECT_EQ('\0', reply[echoBufferSize - 1]);
    }
}

TEST(EchoReply, NothingIsReadOfAnEmptyDatagram) {
    // No bytes, no buffer: the reply is the prefix and the line feed.
    char reply[echoBufferSize];
    formatEchoReply(nullptr, 0, reply);
    EXPECT_EQ(replyFor(""), std::string(reply, sizeof reply));
}

}  // namespace
