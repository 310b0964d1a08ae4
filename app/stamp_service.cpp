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
                           ReflectorLoop* loop, bool ipv6) {
    loop->endpoint = new NAVRILnet_udp_c();
    const std::uint16_t port = static_cast<std::uint16_t>(settings.stampPort);
    std::int32_t bound = 0;
    bool everyAddress = false;
    if (ipv6) {
        NAVRILnet_address_c local = settings.ipv6Address;
        local.setPort(port);
        bound = loop->endpoint->initAddress(local);
        everyAddress = local.isAny();
    } else {
        bound = loop->endpoint->initBound(port, settings.bindIPNumber);
        everyAddress = settings.bindIPNumber == 0;
    }
    loop->ipv6 = ipv6;
    loop->details = loop->endpoint->enableReceiveDetails() == 1;
    loop->replyFromDestination = loop->details && everyAddress;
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
    // The sender as an IPv6 address value; an IPv4 sender is read by its number alone.
    const NAVRILnet_address_c sender =
        loop->ipv6 ? endpoint->receiveAddressValue() : NAVRILnet_address_c();
    if (n >= static_cast<std::int32_t>(stamp::SENDER_PACKET_SIZE)) {
        const double now = loop->limiter != nullptr ? NAVRILnet_socketbase_c::timeInSeconds() : 0.0;
        if (loop->limiter != nullptr &&
            !(loop->ipv6 ? loop->limiter->allowIPv6(sender.bytes(), now)
                         : loop->limiter->allow(endpoint->receiveIPNumber(), now))) {
            // Over the limit: nothing reflected at a source that may be spoofed.
            if (counting) {
                ++counts.stampDropped;
                loop->snapshot->publish(counts);
            }
            return true;
        }
        // On IPv6 the endpoint gives the hop limit where it gives the TTL on IPv4.
        const std::int32_t received = loop->details ? endpoint->receiveTTL() : -1;
        const std::int32_t ttl = received >= 0 ? received : kUnknownTtl;
        const std::uint8_t* const packet = reinterpret_cast<const std::uint8_t*>(loop->buffer);
        std::uint8_t* const reply = reinterpret_cast<std::uint8_t*>(loop->reply);
        replied =
            loop->ipv6
                ? loop->reflector->reflectIPv6(packet, n, receiveTime, ttl, sender.bytes(),
                                               sender.port(), reply, kReflectorBufferSize)
                : loop->reflector->reflect(packet, n, receiveTime, ttl, endpoint->receiveIPNumber(),
                                           endpoint->receivePort(), reply, kReflectorBufferSize);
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
        loop->ipv6
            ? endpoint->sendFrom(loop->reply, replied, NAVRILnet_udp_c::DEFAULT_MODE,
                                 loop->replyFromDestination ? endpoint->receiveDestinationAddress()
                                                            : NAVRILnet_address_c())
            : endpoint->sendFrom(
                  loop->reply, replied, NAVRILnet_udp_c::DEFAULT_MODE,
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

void runServiceEndpoints(const EchoSettings& settings) {
    ServiceSnapshot counts = {};
    counts.stampServed = settings.stampPort != 0 ? 1 : 0;
    const bool ipv6 = settings.ipv6Address.family() != NAVRILnet_address_c::NONE;

    // The wait's entries: the echo service on IPv4 and on IPv6, then the reflector on each. An
    // endpoint not served or not bound has nothing to receive (and on Windows select may still
    // call an unbound one readable): it stays out of the wait, which skips null entries.
    constexpr std::int32_t kFamilies = 2;
    const bool served[kFamilies] = {settings.serveIPv4, ipv6};
    const NAVRILnet_socketbase_c* endpoints[2 * kFamilies] = {};
    EchoLoop echo[kFamilies];
    ReflectorLoop* reflector[kFamilies] = {nullptr, nullptr};
    for (std::int32_t f = 0; f < kFamilies; ++f) {
        if (!served[f]) continue;
        const bool bound = f == 0 ? openEchoService(settings, &counts, &echo[f]) == 1
                                  : openEchoServiceIPv6(settings, &counts, &echo[f]) == 1;
        if (bound) endpoints[f] = echo[f].endpoint;
    }
    for (std::int32_t f = 0; f < kFamilies && settings.stampPort != 0; ++f) {
        if (!served[f]) continue;
        reflector[f] = new ReflectorLoop();
        if (openReflector(settings, &counts, reflector[f], f == 1) == 1)
            endpoints[kFamilies + f] = reflector[f]->endpoint;
    }
    // The statistics line and the window show the reflector's counts from the start.
    if (settings.snapshot != nullptr) settings.snapshot->publish(counts);

    for (;;) {
        std::int32_t ready[2 * kFamilies] = {};
        bool rest =
            NAVRILnet_socketbase_c::waitForReadable(endpoints, ready, 2 * kFamilies, nullptr) == 0;
        for (std::int32_t f = 0; f < kFamilies; ++f) {
            if (ready[f] != 0 && !serveEchoDatagram(&echo[f])) rest = true;
            // A reflector's entry is in the wait only when its loop was made.
            if (ready[kFamilies + f] != 0 && reflector[f] != nullptr &&
                !serveReflectorPacket(reflector[f]))
                rest = true;
        }
        if (rest) platform::Sleep(kRetryPauseMilliseconds);
    }
}
