// The echo service's loop and the reply it formats.
#include "app/echo_server.h"

#include "toolkit/platform/platform.h"
#include "toolkit/runtime/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::int32_t serverPort = 8001;
NAVRILnet_udp_c* serverEndpoint = nullptr;

namespace {

// How long the loop rests after a pass that could not have received anything.
constexpr platform::DWORD kRetryPauseMilliseconds = 1000;

}  // namespace

void formatEchoReply(const char* received, std::int32_t length, char reply[echoBufferSize]) {
    std::int32_t available = length < 0 ? 0 : length;
    if (available > echoBufferSize) available = echoBufferSize;
    // Nothing is read of a datagram without bytes (its buffer may then be null).
    if (available == 0) received = "";
    const void* zero = std::memchr(received, 0, static_cast<std::size_t>(available));
    const int textLength =
        zero != nullptr ? static_cast<int>(static_cast<const char*>(zero) - received) : available;

    std::memset(reply, 0, echoBufferSize);
    // The text is data: it goes through "%.*s" with its length, never as a format.
    std::snprintf(reply, echoBufferSize, "SERVER RECEIVED: %.*s\n", textLength, received);
}

void startServer() {
    NAVRILstartup();
    runEchoServer(serverPort);
}

void runEchoServer(std::int32_t port) {
    char buffer[echoBufferSize];
    char temp[echoBufferSize];
    const std::int32_t receiveLength = echoBufferSize;

    serverEndpoint = new NAVRILnet_udp_c();
    // Whether or not the port could be bound, the loop runs; init has said what went wrong.
    serverEndpoint->init(static_cast<std::uint16_t>(port));

    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        const std::int32_t n =
            serverEndpoint->receive(buffer, receiveLength, NAVRILnet_udp_c::BLOCKING);

        // A datagram was taken exactly when the count comes with errno 0: a failed wait also
        // gives a positive number (its socket error code), with errno holding that code.
        if (n >= 0 && errno == 0) {
            if (n == 0) continue;  // an empty datagram gets no reply
            formatEchoReply(buffer, n, temp);
            serverEndpoint->useReceiveAddressAsSendAddress();
            serverEndpoint->send(temp, echoBufferSize, NAVRILnet_udp_c::DEFAULT_MODE);
            continue;
        }

        // FAILED on an open endpoint is recvfrom refusing one datagram (on Windows also the reset
        // that a client's closed port reports after a reply): the next datagram may be fine.
        if (n == NAVRILnet_udp_c::FAILED && serverEndpoint->socketDescriptor() >= 0) continue;

        // Not open, or the wait itself failed (TIMED_OUT and NO_DATA do not arise without a time
        // limit): the next pass would fail the same way at once.
        platform::Sleep(kRetryPauseMilliseconds);
    }
}
