// What a run keeps of one target.
#include "probe/target_record.h"

#include "probe/csv_writer.h"
#include "probe/plot_data.h"
#include "probe/probe_metrics.h"

#include <cmath>
#include <ctime>

namespace {

// An identifier for the run from the clock's microseconds, never 0.
std::uint32_t runIdentifier(double now) {
    const double micros = std::fmod(now * 1e6, 4294967296.0);
    const std::uint32_t id = static_cast<std::uint32_t>(micros) * 2654435761u;
    return id == 0 ? 1 : id;
}

std::string utcDate() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    if (const std::tm* t = std::gmtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", t);
    return text;
}

}  // namespace

TargetRecord::TargetRecord(const ProbeOptions& o, const ProbeTarget& t, const TargetFeeds& f,
                           double start)
    : target(t.text),
      feeds(f),
      startTime(start),
      startDate(utcDate()),
      form(o.form),
      payload(runIdentifier(start), o.size),
      replies(payload, t.ip, t.port, start),
      account(o.timeout, o.history),
      stamp(o.stamp
                ? std::make_unique<StampForm>(o.size, o.clockSynchronised, t.ip, t.port, o.history)
                : nullptr),
      jitter(account, o.timeout) {
    if (feeds.metrics) feeds.metrics->watch(&account.counts(), &jitter, &form);
}

const char* TargetRecord::datagram(double now) {
    const std::uint64_t sequence = account.counts().sent;
    return stamp ? stamp->datagram(sequence)
                 : payload.datagram(static_cast<std::uint32_t>(sequence),
                                    microsSince(startTime, now));
}

void TargetRecord::sent(double now, bool taken) {
    account.sent(now);
    if (taken) statistics.recordDataSent(static_cast<std::uint32_t>(payload.size()));
}

void TargetRecord::takeLosses(double now) {
    std::uint64_t sequence = 0;
    double sendTime = 0;
    while (account.takeLost(now, &sequence, &sendTime)) {
        if (feeds.csv) feeds.csv->lost(sequence, sendTime - startTime, extraColumns(sequence));
        if (feeds.plot) feeds.plot->lost(sendTime - startTime);
    }
}

void TargetRecord::take(const char* reply, std::int32_t length, std::uint32_t fromIP,
                        std::uint16_t fromPort, double now) {
    // The STAMP form's round trip comes from the packets' timestamps, the reflector's residence
    // taken out.
    double stampRoundTripMs = -1;
    const ProbeAccounting::Reply r =
        stamp ? stamp->sort(account, &form, reply, length, fromIP, fromPort, now, &stampRoundTripMs)
              : replies.sort(account, &form, reply, length, fromIP, fromPort, now);
    // From another source, or naming no datagram of this run.
    if (r.verdict == ProbeAccounting::Verdict::foreign) {
        account.foreign();
        noteForeign(length, fromIP, fromPort);
        return;
    }
    const std::uint64_t sequence = r.sequence;

    statistics.recordDataReceived(static_cast<std::uint32_t>(length));
    received.add(static_cast<std::uint32_t>(length), now);
    // A late reply to a datagram beyond the account's history has no send time to go by.
    const double roundTripMs = stamp            ? stampRoundTripMs
                               : r.sendTime > 0 ? (now - r.sendTime) * 1000
                                                : -1;
    const double sendTime = r.sendTime - startTime;
    if (r.verdict == ProbeAccounting::Verdict::answered) {
        statistics.recordLatency(roundTripMs);
        roundTrips.add(roundTripMs);
        jitter.answered(sequence, roundTripMs, now);
        lastRoundTrip = roundTripMs;
        if (feeds.metrics) feeds.metrics->answered(roundTripMs / 1000, now);
        if (feeds.csv) feeds.csv->answered(sequence, sendTime, roundTripMs, extraColumns(sequence));
        if (feeds.plot) feeds.plot->answered(sendTime, roundTripMs);
    } else if (r.verdict == ProbeAccounting::Verdict::wrong) {
        jitter.unanswered(sequence, now);
        if (feeds.csv) feeds.csv->wrong(sequence, sendTime, extraColumns(sequence));
        if (feeds.plot) feeds.plot->wrong(sendTime);
    }
    feeds.live->reply(r, length, roundTripMs);
}

void TargetRecord::noteForeign(std::int32_t length, std::uint32_t fromIP, std::uint16_t fromPort) {
    foreignSources.add(fromIP, fromPort);
    if (feeds.live->showsReplies())
        feeds.live->foreign(length, ForeignSources::addressText(fromIP, fromPort));
}

LiveOutput::Status TargetRecord::status() {
    // The percentiles are a selection over the samples: worked out only for a redraw.
    LiveOutput::Status s;
    s.counts = account.counts();
    s.lastRoundTrip = lastRoundTrip;
    s.p50 = roundTrips.percentile(0.50);
    s.p99 = roundTrips.percentile(0.99);
    return s;
}

ProbeFigures TargetRecord::figures(double end) {
    FigureSources s;
    s.target = target;
    s.date = startDate;
    s.form = form;
    s.size = payload.size();
    s.start = startTime;
    s.end = end;
    s.account = &account;
    s.roundTrips = &roundTrips;
    s.record = &statistics;
    s.received = &received;
    jitter.finish();
    s.jitter = &jitter;
    s.foreign = &foreignSources;
    ProbeFigures f = figuresOf(s);
    if (stamp) f.stamp = stamp->figures(account);
    return f;
}
