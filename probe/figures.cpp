// What a run comes to.
#include "probe/figures.h"

#include "probe/accounting.h"
#include "probe/distribution.h"
#include "probe/foreign_sources.h"
#include "probe/send_order_jitter.h"
#include "toolkit/net/socket_base.h"

namespace {

// Bytes per second from the first datagram to the last, as the statistics record reckons its
// averages: 0 without bytes, infinite for a single datagram.
double bandwidth(std::uint64_t bytes, double first, double last) {
    if (bytes == 0) return 0;
    return static_cast<double>(bytes) / (last - first);
}

}  // namespace

const char* formName(ReplyForm form) {
    switch (form) {
        case ReplyForm::morvane: return "morvane";
        case ReplyForm::echo: return "echo";
        case ReplyForm::stamp: return "stamp";
        case ReplyForm::twampLight: return "twamp-light";
        default: return "unknown";
    }
}

ProbeFigures figuresOf(const FigureSources& s) {
    const ProbeAccounting& account = *s.account;
    RoundTripDistribution& roundTrips = *s.roundTrips;
    const NAVRILnet_socketbase_c& record = *s.record;
    ProbeFigures f;
    f.target = s.target;
    f.date = s.date;
    f.form = s.form;
    f.size = s.size;
    f.counts = account.counts();
    for (std::size_t i = 0; i < s.foreign->size(); ++i) {
        const ForeignSources::Source& from = (*s.foreign)[i];
        f.foreignSources.emplace_back(ForeignSources::addressText(from.address), from.count);
    }
    f.foreignOthers = s.foreign->others();

    // Over the whole run the probe's own figures: the record's counts wrap at 2^32 (of bytes
    // after 4 GiB, of round trips after 2^32 of them).
    f.rttMin = roundTrips.min();
    f.rttAvg = roundTrips.mean();
    f.rttMax = roundTrips.max();
    f.rttMdev = roundTrips.mdev();
    f.p50 = roundTrips.percentile(0.50);
    f.p90 = roundTrips.percentile(0.90);
    f.p99 = roundTrips.percentile(0.99);
    f.p999 = roundTrips.percentile(0.999);
    f.percentilesApproximate = roundTrips.approximate();
    f.jitter = s.jitter->jitter();
    // The record's window figures, over its last 100 entries, cannot have wrapped.
    f.windowMeanLatency = record.getWindowMeanLatency();
    f.windowJitter = record.getLatencyJitter();
    f.receiveBurstiness = record.getReceiveBurstiness();

    // Every datagram is sent with the payload's size, but those the system refused.
    const std::uint64_t sent = f.counts.sent;
    const std::uint64_t taken = sent - f.counts.refused;
    if (sent != 0) {
        // The first send time, while the account's history still holds it; after that the start,
        // which it follows at once.
        const double first = sent <= account.historySize() ? account.sendTimeOf(0) : s.start;
        f.sendBandwidth = bandwidth(taken * static_cast<std::uint64_t>(s.size), first,
                                    account.sendTimeOf(sent - 1));
    }
    f.receiveBandwidth = bandwidth(s.received->bytes, s.received->first, s.received->last);
    f.duration = s.end - s.start;
    return f;
}
