// Text of the service's counters.
#include "app/service_status.h"

#include "toolkit/net/address.h"
#include "toolkit/net/socket_base.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The last sender with its port and time of day, at its longest (an IPv6 address with a scope).
constexpr std::size_t kSenderTextSize = NAVRILnet_address_c::TEXT_SIZE + 16;

// An IPv4 number of 0 stands for no sender yet; the IPv6 flag is tested as well, so an IPv6 sender
// counts even when the number is 0.
bool hasLastSender(const ServiceSnapshot& s) {
    return s.lastSenderIPNumber != 0 || s.lastSenderIsIPv6 != 0;
}

}  // namespace

void formatLastSender(const ServiceSnapshot& s, const char* between, char* text, std::size_t size) {
    if (!hasLastSender(s)) {
        std::snprintf(text, size, "-");
        return;
    }
    // An IPv6 sender in brackets, [2001:db8::1]:40000, as an address with a port is written.
    char sender[NAVRILnet_address_c::TEXT_SIZE];
    if (s.lastSenderIsIPv6 != 0) {
        NAVRILnet_address_c::ipv6(s.lastSenderIPv6, s.lastSenderPort, s.lastSenderScope)
            .writeText(sender, sizeof sender);
    } else {
        char ip[16];
        NAVRILnet_socketbase_c::ipNumToText(s.lastSenderIPNumber, ip);
        std::snprintf(sender, sizeof sender, "%s:%u", ip, static_cast<unsigned>(s.lastSenderPort));
    }
    // The remainder drops whole days, so 90061 leaves 3661, printed as 01:01:01. It stays below
    // 86400, so the casts to int lose nothing.
    const std::int64_t ofDay = static_cast<std::int64_t>(s.lastSenderTime) % kSecondsPerDay;
    std::snprintf(text, size, "%s%s%02d:%02d:%02d", sender, between, static_cast<int>(ofDay / 3600),
                  static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60));
}

void formatStatusLines(const ServiceSnapshot& s, double perSecond, double rateSeconds,
                       StatusLines* out) {
    int n = 0;
    // Hands out the next free line and counts it, without a bounds check: five lines are
    // unconditional, two need statisticsFed and one stampServed, which makes exactly kMaxLines.
    // Another line needs a larger kMaxLines.
    auto next = [out, &n]() { return out->line[n++]; };
    const std::size_t size = StatusLines::kStatusLineSize;
    std::snprintf(next(), size,
                  "Datagrams answered: %" PRIu64 "  (dropped by the limit: %" PRIu64 ")",
                  s.repliesSent, s.repliesDropped);
    std::snprintf(next(), size, "Received: %" PRIu64 " datagrams, %" PRIu64 " bytes",
                  s.datagramsReceived, s.bytesReceived);
    std::snprintf(next(), size, "Sent: %" PRIu64 " bytes", s.bytesSent);
    // The 16 bytes beyond the address text hold the separator and the 8 characters of the time, so
    // a separator of more than 8 characters could cut the time of the longest sender.
    char sender[kSenderTextSize];
    formatLastSender(s, " at ", sender, sizeof sender);
    std::snprintf(next(), size, "Last sender: %s%s", sender, hasLastSender(s) ? " UTC" : "");
    std::snprintf(next(), size, "Datagrams per second, last %.0f s: %.1f", rateSeconds, perSecond);
    if (s.statisticsFed) {
        std::snprintf(next(), size, "Receive bandwidth: %.0f B/s now, %.0f B/s average",
                      s.instantReceiveBandwidth, s.averageReceiveBandwidth);
        std::snprintf(next(), size, "Receive bandwidth, last 100: %.0f B/s, burstiness %.0f B/s",
                      s.windowMeanReceiveBandwidth, s.receiveBurstiness);
    }
    // Received counts every packet taken, so the other three may add up to less: with 10 received,
    // 6 answered, 2 short and 1 dropped, the last one's reply was not sent whole.
    if (s.stampServed) {
        std::snprintf(next(), size,
                      "STAMP reflector: %" PRIu64 " of %" PRIu64 " answered (short: %" PRIu64
                      ", dropped by the limit: %" PRIu64 ")",
                      s.stampAnswered, s.stampReceived, s.stampShort, s.stampDropped);
    }
    // Readers must stop at count, since the lines after it are left unwritten.
    out->count = n;
}

void formatStatsLine(const ServiceSnapshot& s, double perSecond, char* text, std::size_t size) {
    char sender[kSenderTextSize];
    // No spaces around the separator, so last= stays one word in the line.
    formatLastSender(s, "@", sender, sizeof sender);
    std::snprintf(text, size,
                  "morvane: answered=%" PRIu64 " dropped=%" PRIu64 " received=%" PRIu64
                  " bytes_in=%" PRIu64 " bytes_out=%" PRIu64 " rate=%.1f/s last=%s",
                  s.repliesSent, s.repliesDropped, s.datagramsReceived, s.bytesReceived,
                  s.bytesSent, perSecond, sender);
    if (!s.stampServed) return;
    // Measured from the text itself, because snprintf returns the uncut length, which could lie
    // past the end of the buffer. This needs a size of at least 1, so that a terminator was
    // written.
    const std::size_t used = std::strlen(text);
    if (used + 1 >= size) return;
    // Starts on the first part's terminator, so both parts join into one string, cut at size if
    // need be.
    std::snprintf(text + used, size - used,
                  " stamp_answered=%" PRIu64 " stamp_short=%" PRIu64 " stamp_dropped=%" PRIu64
                  " stamp_received=%" PRIu64 " stamp_bytes_in=%" PRIu64 " stamp_bytes_out=%" PRIu64,
                  s.stampAnswered, s.stampShort, s.stampDropped, s.stampReceived,
                  s.stampBytesReceived, s.stampBytesSent);
}
