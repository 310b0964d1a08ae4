// The echo service's loop and the reply it formats.
#include "app/echo_server.h"

#include "app/reply_limiter.h"
#include "app/stamp_service.h"
#include "toolkit/platform/platform.h"
#include "toolkit/runtime/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::int32_t serverPort = ECHO_PORT;
NAVRILnet_udp_c* serverEndpoint = nullptr;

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
    std::snprintf(reply, echoBufferSize, "%s%.*s\n", ECHO_REPLY_PREFIX, textLength, received);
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
void countDatagram(ServiceSnapshot* counts, const NAVRILnet_udp_c& endpoint, bool ipv6,
                   std::int32_t n, double now) {
    ++counts->datagramsReceived;
    counts->bytesReceived += static_cast<std::uint64_t>(n);
    counts->lastSenderIPNumber = endpoint.receiveIPNumber();
    counts->lastSenderPort = endpoint.receivePort();
    counts->lastSenderTime = now;
    counts->lastSenderIsIPv6 = ipv6 ? 1 : 0;
    if (ipv6) {
        const NAVRILnet_address_c sender = endpoint.receiveAddressValue();
        std::memcpy(counts->lastSenderIPv6, sender.bytes(), sizeof counts->lastSenderIPv6);
        counts->lastSenderScope = sender.scopeId();
    }
}

// The reply limit's verdict on the last datagram's sender: by its IPv4 number, or by its /64.
bool allowedBy(ReplyLimiter* limiter, const NAVRILnet_udp_c& endpoint, bool ipv6, double now) {
    if (ipv6) return limiter->allowIPv6(endpoint.receiveAddressValue().bytes(), now);
    return limiter->allow(endpoint.receiveIPNumber(), now);
}

// Everything of the loop but its endpoint and reply source.
void fillEchoLoop(const EchoSettings& settings, ServiceSnapshot* counts, EchoLoop* loop) {
    // Made once, before the first datagram: the loop itself allocates nothing.
    loop->limiter = newReplyLimiter(settings.replyLimit);
    loop->counts = counts;
    loop->snapshot = settings.snapshot;
    loop->feedStatistics = settings.feedStatistics;
    loop->failuresInARow = 0;
}

void copyStatistics(ServiceSnapshot* counts, const NAVRILnet_udp_c& endpoint) {
    counts->statisticsFed = 1;
    counts->instantReceiveBandwidth = endpoint.getInstantReceiveBandwidth();
    counts->averageReceiveBandwidth = endpoint.getAverageReceiveBandwidth();
    counts->windowMeanReceiveBandwidth = endpoint.getWindowMeanReceiveBandwidth();
    counts->receiveBurstiness = endpoint.getReceiveBurstiness();
}

}  // namespace

ReplyLimiter* newReplyLimiter(std::int32_t replyLimit) {
    if (replyLimit <= 0) return nullptr;
    // The counter's low bits differ from run to run: where addresses land is not known outside.
    std::int64_t counter = 0;
    platform::QueryPerformanceCounter(&counter);
    return new ReplyLimiter(replyLimit, static_cast<std::uint32_t>(counter));
}

std::int32_t openEchoService(const EchoSettings& settings, ServiceSnapshot* counts,
                             EchoLoop* loop) {
    serverEndpoint = new NAVRILnet_udp_c();
    // Whether or not the port could be bound, the loop runs; init has said what went wrong.
    const std::uint16_t port = static_cast<std::uint16_t>(settings.port);
    // An address of 0 is every address: exactly init(port).
    const std::int32_t bound = serverEndpoint->initBound(port, settings.bindIPNumber);
    // Bound to every address, each reply leaves from the address its datagram was sent to, not
    // from the one the route back picks: a client with a connected socket takes no other.
    loop->replyFromDestination =
        settings.bindIPNumber == 0 && serverEndpoint->enableReceiveDestination() == 1;
    loop->ipv6 = false;
    loop->endpoint = serverEndpoint;
    fillEchoLoop(settings, counts, loop);
    return bound;
}

std::int32_t openEchoServiceIPv6(const EchoSettings& settings, ServiceSnapshot* counts,
                                 EchoLoop* loop) {
    loop->endpoint = new NAVRILnet_udp_c();
    NAVRILnet_address_c local = settings.ipv6Address;
    local.setPort(static_cast<std::uint16_t>(settings.port));
    const std::int32_t bound = loop->endpoint->initAddress(local);
    // On every IPv6 address, each reply leaves from the one written to, as on IPv4.
    loop->replyFromDestination = local.isAny() && loop->endpoint->enableReceiveDestination() == 1;
    loop->ipv6 = true;
    fillEchoLoop(settings, counts, loop);
    return bound;
}

bool serveEchoDatagram(EchoLoop* loop) {
    NAVRILnet_udp_c* const endpoint = loop->endpoint;
    char* const buffer = loop->buffer;
    char* const temp = loop->temp;
    const std::int32_t receiveLength = echoBufferSize;
    ReplyLimiter* const limiter = loop->limiter;
    ServiceSnapshot& counts = *loop->counts;
    const bool counting = loop->snapshot != nullptr;

    std::memset(buffer, 0, echoBufferSize);
    const std::int32_t n =
        loop->replyFromDestination
            ? endpoint->receiveWithDetails(buffer, receiveLength, NAVRILnet_udp_c::BLOCKING)
            : endpoint->receive(buffer, receiveLength, NAVRILnet_udp_c::BLOCKING);

    // A datagram was taken exactly when the count comes with errno 0: a failed wait also
    // gives a positive number (its socket error code), with errno holding that code.
    if (n >= 0 && errno == 0) {
        loop->failuresInARow = 0;
        if (n == 0) {
            // An empty datagram gets no reply.
            if (counting) {
                ++counts.emptyDatagrams;
                loop->snapshot->publish(counts);
            }
            return true;
        }
        const double now =
            limiter != nullptr || counting ? NAVRILnet_socketbase_c::timeInSeconds() : 0.0;
        if (counting) countDatagram(&counts, *endpoint, loop->ipv6, n, now);
        if (loop->feedStatistics) {
            endpoint->recordDataReceived(static_cast<std::uint32_t>(n));
            copyStatistics(&counts, *endpoint);
        }
        if (limiter != nullptr && !allowedBy(limiter, *endpoint, loop->ipv6, now)) {
            // Over the limit: no reply, so a spoofed source gets nothing reflected at it.
            if (counting) {
                ++counts.repliesDropped;
                loop->snapshot->publish(counts);
            }
            return true;
        }
        formatEchoReply(buffer, n, temp);
        endpoint->useReceiveAddressAsSendAddress();
        const std::int32_t sent =
            loop->ipv6
                ? endpoint->sendFrom(temp, echoBufferSize, NAVRILnet_udp_c::DEFAULT_MODE,
                                     loop->replyFromDestination
                                         ? endpoint->receiveDestinationAddress()
                                         : NAVRILnet_address_c())
                : endpoint->sendFrom(
                      temp, echoBufferSize, NAVRILnet_udp_c::DEFAULT_MODE,
                      loop->replyFromDestination ? endpoint->receiveDestinationIPNumber() : 0);
        if (counting) {
            if (sent > 0) counts.bytesSent += static_cast<std::uint64_t>(sent);
            if (sent == echoBufferSize) {
                ++counts.repliesSent;
            } else {
                ++counts.sendFailures;
            }
            loop->snapshot->publish(counts);
        }
        return true;
    }

    if (counting) {
        ++counts.receiveErrors;
        loop->snapshot->publish(counts);
    }
    // FAILED on an open endpoint is recvfrom refusing one datagram (on Windows also the reset
    // that a client's closed port reports after a reply): the next datagram may be fine. But
    // a receive that fails over and over with nothing received between is the socket itself
    // (on Windows, an unbound one that select still calls readable): it would spin.
    if (n == NAVRILnet_udp_c::FAILED && endpoint->socketDescriptor() >= 0 &&
        loop->failuresInARow < kFailedReceivesBeforePause) {
        ++loop->failuresInARow;
        return true;
    }

    // Not open, the wait itself failed (TIMED_OUT and NO_DATA do not arise without a time
    // limit), or the receives keep failing: the next pass would fail the same way at once.
    return false;
}

void runEchoServer(const EchoSettings& settings) {
    const bool ipv6 = settings.ipv6Address.family() != NAVRILnet_address_c::NONE;
    // With a reflector, or both families, one loop serves every endpoint through the readiness
    // wait. One echo endpoint alone, of either family, takes its datagrams with blocking
    // receives: no wait before each.
    if (settings.stampPort != 0 || (ipv6 && settings.serveIPv4)) {
        runServiceEndpoints(settings);
        return;
    }
    ServiceSnapshot counts = {};
    EchoLoop loop;
    if (ipv6) {
        openEchoServiceIPv6(settings, &counts, &loop);
    } else {
        openEchoService(settings, &counts, &loop);
    }
    for (;;) {
        if (!serveEchoDatagram(&loop)) platform::Sleep(kRetryPauseMilliseconds);
    }
}

EchoServiceThread::EchoServiceThread(const EchoSettings& s) : settings(s) {}

void EchoServiceThread::run() { runEchoServer(settings); }
