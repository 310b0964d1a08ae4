// The service's counters as text: the lines of the responsive window and the statistics line.
#pragma once

#include "app/service_snapshot.h"

#include <cstddef>

// The lines that the responsive window shows, each at most kStatusLineSize - 1 characters.
struct StatusLines {
    static constexpr int kMaxLines = 8;
    static constexpr std::size_t kStatusLineSize = 112;
    char line[kMaxLines][kStatusLineSize];
    int count;
};

// The window's lines for a snapshot and the datagrams per second over the last rateSeconds:
// datagrams answered (and dropped), bytes received and sent, the last sender with its time of
// day (UTC), the rate, and, when the service feeds them, the receive bandwidth and burstiness of
// the socket base, and, with the reflector, its replies of the packets it received, the short ones
// and those dropped by the limit.
void formatStatusLines(const ServiceSnapshot& s, double perSecond, double rateSeconds,
                       StatusLines* out);

// The statistics line, without a line feed, into text of size bytes (cut to fit):
// "morvane: answered=<n> dropped=<n> received=<n> bytes_in=<n> bytes_out=<n> rate=<r>/s
// last=<ip>:<port>@<hh:mm:ss>" (an IPv6 sender [<ip>]:<port>), last=- before the first datagram;
// with the reflector followed by " stamp_answered=<n> stamp_short=<n> stamp_dropped=<n>
// stamp_received=<n> stamp_bytes_in=<n> stamp_bytes_out=<n>". The echo service's counts (last=
// included) are its own port's alone.
void formatStatsLine(const ServiceSnapshot& s, double perSecond, char* text, std::size_t size);

// "a.b.c.d:port at hh:mm:ss" or "[2001:db8::1]:port at hh:mm:ss" of the snapshot's last sender
// into text, or "-" before any.
void formatLastSender(const ServiceSnapshot& s, const char* between, char* text, std::size_t size);
