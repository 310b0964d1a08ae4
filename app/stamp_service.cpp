// The loop of the echo service and the reflector, and the reflector's pass.
#include "app/stamp_service.h"

#include "stamp/ntp_clock.h"
#include "stamp/sender_packet.h"
#include "toolkit/net/socket_base.h"
#include "toolkit/platform/platform.h"

#include <cerrno>

namespace {

// The TTL a reply carries where the system does not give the received packet's (255, as TWAMP
// reflectors send it when they cannot tell).
constexpr std::int32_t kUnknownTtl = 255;

std::uint32_t placementSeed() {
    std::int64_t counter = 0;
    platform::QueryPerformanceCounter(&counter);
    return static_cast<std::uint32_t>(counter >> 3);
}

}  // namespace

std::int32_t openReflector(const EchoSettings& settings, ServiceSnapshot* counts,
                           ReflectorLoop* loop) {
    loop->endpoint = new NAVRILnet_udp_c();
    const std::int32_t bound = loop->endpoint->initBound(
        static_cast<std::uint16_t>(settings.stampPort), settings.bindIPNumber);
    loop->details = loop->endpoint->enableReceiveDetails() == 1;
    loop->replyFromDestination = loop->details && settings.bindIPNumber == 0;
    // The reflector does not know that the host's clock is kept to UTC: S stays clear.
    loop->reflector =
        new StampReflector(settings.stampStateful, stamp::ntpClockErrorEstimate(false),
                           placementSeed(), stamp::ntpNow);
    loop->limiter = newReplyLimiter(settings.replyLimit);
    loop->counts = counts;
    loop->snapshot = settings.snapshot;
    loop->failuresInARow = 0;
    return bound;
}

bool serveReflectorPacket(ReflectorLoop* loop) {
    NAVRILnet_udp_c* const endpoint = loop->endpoint;
    ServiceSnapshot& counts = *loop->counts;
    const bool counting = loop->snapshot != nullptr;

    const std::int32_t n =
        loop->details
            ? endpoint->receiveWithDetails(loop->buffer, kReflectorBufferSize,
                                           NAVRILnet_udp_c::BLOCKING)
            : endpoint->receive(loop->buffer, kReflectorBufferSize, NAVRILnet_udp_c::BLOCKING);
    // A datagram was taken exactly when the count comes with errno 0, as in the echo loop.
    if (n < 0 || errno != 0) {
        if (n == NAVRILnet_udp_c::FAILED && endpoint->socketDescriptor() >= 0 &&
            loop->failuresInARow < kFailedReceivesBeforePause) {
            ++loop->failuresInARow;
            return true;
        }
        return false;
    }
    const stamp::NtpTimestamp receiveTime = stamp::ntpNow();
    loop->failuresInARow = 0;
    if (counting) {
        ++counts.stampReceived;
        counts.stampBytesReceived += static_cast<std::uint64_t>(n);
    }

    std::int32_t replied = 0;
    if (n >= static_cast<std::int32_t>(stamp::SENDER_PACKET_SIZE)) {
        if (loop->limiter != nullptr &&
            !loop->limiter->allow(endpoint->receiveIPNumber(),
                                  NAVRILnet_socketbase_c::timeInSeconds())) {
            // Over the limit: nothing reflected at a source that may be spoofed.
            if (counting) {
                ++counts.stampDropped;
                loop->snapshot->publish(counts);
            }
            return true;
        }
        const std::int32_t received = loop->details ? endpoint->receiveTTL() : -1;
        const std::int32_t ttl = received >= 0 ? received : kUnknownTtl;
        replied = loop->reflector->reflect(
            reinterpret_cast<const std::uint8_t*>(loop->buffer), n, receiveTime, ttl,
            endpoint->receiveIPNumber(), endpoint->receivePort(),
            reinterpret_cast<std::uint8_t*>(loop->reply), kReflectorBufferSize);
    }
    if (replied == 0) {
        // Shorter than a sender packet: never answered, so never with more than it brought.
        if (counting) {
            ++counts.stampShort;
            loop->snapshot->publish(counts);
        }
        return true;
    }
    endpoint->useReceiveAddressAsSendAddress();
    const std::int32_t sent =
        endpoint->sendFrom(loop->reply, replied, NAVRILnet_udp_c::DEFAULT_MODE,
                           loop->replyFromDestination ? endpoint->receiveDestinationIPNumber() : 0);
    if (counting) {
        if (sent > 0) {
            counts.stampBytesSent += static_cast<std::uint64_t>(sent);
            if (sent == replied) ++counts.stampAnswered;
        }
        loop->snapshot->publish(counts);
    }
    return true;
}

void runEchoAndReflector(const EchoSettings& settings) {
    ServiceSnapshot counts = {};
    counts.stampServed = 1;
    EchoLoop echo;
    const bool echoBound = openEchoService(settings, &counts, &echo) == 1;
    ReflectorLoop* reflector = new ReflectorLoop();
    const bool reflectorBound = openReflector(settings, &counts, reflector) == 1;
    // The statistics line and the window show the reflector's counts from the start.
    if (settings.snapshot != nullptr) settings.snapshot->publish(counts);

    // An endpoint that is not bound has nothing to receive (and on Windows select may still call
    // it readable): it stays out of the wait, which skips null entries.
    const NAVRILnet_socketbase_c* const endpoints[2] = {
        echoBound ? echo.endpoint : nullptr, reflectorBound ? reflector->endpoint : nullptr};
    for (;;) {
        std::int32_t ready[2] = {0, 0};
        bool rest = NAVRILnet_socketbase_c::waitForReadable(endpoints, ready, 2, nullptr) == 0;
        if (ready[0] != 0 && !serveEchoDatagram(&echo)) rest = true;
        if (ready[1] != 0 && !serveReflectorPacket(reflector)) rest = true;
        if (rest) platform::Sleep(kRetryPauseMilliseconds);
    }
}
