// The echo service's loop and the reply it formats.
#include "app/echo_server.h"

#include "app/reply_limiter.h"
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
    EchoSettings settings;
    settings.port = port;
    runEchoServer(settings);
}

namespace {

// The service's counts, kept only when a snapshot is published.
void countDatagram(ServiceSnapshot* counts, const NAVRILnet_udp_c& endpoint, std::int32_t n,
                   double now) {
    ++counts->datagramsReceived;
    counts->bytesReceived += static_cast<std::uint64_t>(n);
    counts->lastSenderIPNumber = endpoint.receiveIPNumber();
    counts->lastSenderPort = endpoint.receivePort();
    counts->lastSenderTime = now;
}

void copyStatistics(ServiceSnapshot* counts, const NAVRILnet_udp_c& endpoint) {
    counts->statisticsFed = 1;
    counts->instantReceiveBandwidth = endpoint.getInstantReceiveBandwidth();
    counts->averageReceiveBandwidth = endpoint.getAverageReceiveBandwidth();
    counts->windowMeanReceiveBandwidth = endpoint.getWindowMeanReceiveBandwidth();
    counts->receiveBurstiness = endpoint.getReceiveBurstiness();
}

}  // namespace

void runEchoServer(const EchoSettings& settings) {
    char buffer[echoBufferSize];
    char temp[echoBufferSize];
    const std::int32_t receiveLength = echoBufferSize;

    serverEndpoint = new NAVRILnet_udp_c();
    // Whether or not the port could be bound, the loop runs; init has said what went wrong.
    const std::uint16_t port = static_cast<std::uint16_t>(settings.port);
    // An address of 0 is every address: exactly init(port).
    serverEndpoint->initBound(port, settings.bindIPNumber);

    // Made once, before the first datagram: the loop itself allocates nothing.
    ReplyLimiter* limiter = nullptr;
    if (settings.replyLimit > 0) {
        // The counter's low bits differ from run to run: where addresses land is not known
        // outside.
        std::int64_t counter = 0;
        platform::QueryPerformanceCounter(&counter);
        limiter = new ReplyLimiter(settings.replyLimit, static_cast<std::uint32_t>(counter));
    }
    ServiceSnapshot counts = {};
    const bool counting = settings.snapshot != nullptr;
    std::int32_t failuresInARow = 0;

    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        const std::int32_t n =
            serverEndpoint->receive(buffer, receiveLength, NAVRILnet_udp_c::BLOCKING);

        // A datagram was taken exactly when the count comes with errno 0: a failed wait also
        // gives a positive number (its socket error code), with errno holding that code.
        if (n >= 0 && errno == 0) {
            failuresInARow = 0;
            if (n == 0) {
                // An empty datagram gets no reply.
                if (counting) {
                    ++counts.emptyDatagrams;
                    settings.snapshot->publish(counts);
                }
                continue;
            }
            const double now =
                limiter != nullptr || counting ? NAVRILnet_socketbase_c::timeInSeconds() : 0.0;
            if (counting) countDatagram(&counts, *serverEndpoint, n, now);
            if (settings.feedStatistics) {
                serverEndpoint->recordDataReceived(static_cast<std::uint32_t>(n));
                copyStatistics(&counts, *serverEndpoint);
            }
            if (limiter != nullptr && !limiter->allow(serverEndpoint->receiveIPNumber(), now)) {
                // Over the limit: no reply, so a spoofed source gets nothing reflected at it.
                if (counting) {
                    ++counts.repliesDropped;
                    settings.snapshot->publish(counts);
                }
                continue;
            }
            formatEchoReply(buffer, n, temp);
            serverEndpoint->useReceiveAddressAsSendAddress();
            const std::int32_t sent =
                serverEndpoint->send(temp, echoBufferSize, NAVRILnet_udp_c::DEFAULT_MODE);
            if (counting) {
                if (sent > 0) counts.bytesSent += static_cast<std::uint64_t>(sent);
                if (sent == echoBufferSize) {
                    ++counts.repliesSent;
                } else {
                    ++counts.sendFailures;
                }
                settings.snapshot->publish(counts);
            }
            continue;
        }

        if (counting) {
            ++counts.receiveErrors;
            settings.snapshot->publish(counts);
        }
        // FAILED on an open endpoint is recvfrom refusing one datagram (on Windows also the reset
        // that a client's closed port reports after a reply): the next datagram may be fine. But
        // a receive that fails over and over with nothing received between is the socket itself
        // (on Windows, an unbound one that select still calls readable): it would spin.
        if (n == NAVRILnet_udp_c::FAILED && serverEndpoint->socketDescriptor() >= 0 &&
            failuresInARow < kFailedReceivesBeforePause) {
            ++failuresInARow;
            continue;
        }

        // Not open, the wait itself failed (TIMED_OUT and NO_DATA do not arise without a time
        // limit), or the receives keep failing: the next pass would fail the same way at once.
        platform::Sleep(kRetryPauseMilliseconds);
    }
}

EchoServiceThread::EchoServiceThread(const EchoSettings& s) : settings(s) {}

void EchoServiceThread::run() { runEchoServer(settings); }
