// Fuzzes the echo reply with any datagram bytes and lengths. It holds the reply's invariants:
// all 512 bytes written; "SERVER RECEIVED: ", then the datagram's bytes up to its first zero byte,
// at most 512 of them and at most 494; a line feed exactly when that text is at most 493 bytes;
// zero bytes to the end. The datagram sits in a block of exactly its size, so that reading past
// it is caught.
#include "app/echo_server.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<char> datagram(data, data + size);
    char reply[echoBufferSize + 16];
    std::memset(reply, 0x7e, sizeof reply);
    formatEchoReply(datagram.data(), static_cast<std::int32_t>(size), reply);

    static const char prefix[] = "SERVER RECEIVED: ";
    constexpr std::size_t prefixLength = sizeof prefix - 1;
    std::size_t text = 0;
    while (text < size && text < static_cast<std::size_t>(echoBufferSize) && data[text] != 0)
        ++text;
    // The line is cut to 511 characters: a text of 494 or more keeps 494 and loses the line feed.
    const bool cut = text > 493;
    if (text > 494) text = 494;

    if (std::memcmp(reply, prefix, prefixLength) != 0) std::abort();
    if (std::memcmp(reply + prefixLength, data, text) != 0) std::abort();
    std::size_t at = prefixLength + text;
    if (!cut && reply[at++] != '\n') std::abort();
    for (; at < static_cast<std::size_t>(echoBufferSize); ++at)
        if (reply[at] != '\0') std::abort();
    for (std::size_t i = echoBufferSize; i < sizeof reply; ++i)
        if (reply[i] != 0x7e) std::abort();  // wrote past the 512 bytes
    return 0;
}
