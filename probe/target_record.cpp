// What a run keeps of one target.
#include "probe/target_record.h"

#include "probe/csv_writer.h"
#include "probe/plot_data.h"
#include "probe/probe_metrics.h"

#include <cmath>
#include <ctime>

namespace {

// Turns one target's traffic into counts, samples and output rows. datagram() numbers a packet by
// the count of those sent so far and sent() then moves that count on, so the two are called in
// pairs. A reply is sorted by the STAMP form or by the reply check against one shared account, and
// feed() passes the result to the statistics, the jitter and the outputs. Datagrams that run out
// leave through takeLosses(), and figures() draws on what has gathered once the run ends.
constexpr std::uint32_t kGolden = 2654435761u;  // odd: multiplying by it is one-to-one

std::uint32_t clockMicros(double now) {
    // The remainder is taken before the cast because converting a double too large for 32 bits is
    // undefined. The value wraps about every 71.6 minutes: 5000 s is 5000000000 microseconds and
    // gives 705032704.
    return static_cast<std::uint32_t>(std::fmod(now * 1e6, 4294967296.0));
}

// An identifier for the run from the clock's microseconds, never 0.
std::uint32_t runIdentifier(double now) {
    const std::uint32_t id = clockMicros(now) * kGolden;
    return id == 0 ? 1 : id;
}

std::string utcDate() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    // gmtime gives null for a time it cannot express, and the date is then empty.
    if (const std::tm* t = std::gmtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", t);
    return text;
}

}  // namespace

std::uint32_t targetRunNumber(double start, std::uint32_t index, std::uint32_t targets) {
    // Distinct numbers for distinct indexes; the one that would be 0 takes the number of index
    // targets, which no target has.
    const std::uint32_t micros = clockMicros(start);
    // The sum wraps modulo 2^32. With micros 4294967294 and 3 targets, index 2 sums to 0 and so
    // takes the sum of index 3, which is 1; indexes 0 and 1 hold 4294967294 and 4294967295.
    const std::uint32_t id = (micros + index) * kGolden;
    return id != 0 ? id : (micros + targets) * kGolden;
}

// Members are initialised in their declared order, so payload must stay declared before replies,
// and account before jitter, which are built from them.
TargetRecord::TargetRecord(const ProbeOptions& o, const ProbeTarget& t, const TargetFeeds& f,
                           double start)
    : target(t.text),
      targetAddress(t.address),
      feeds(f),
      linePrefix(f.name.empty() ? std::string() : f.name + ": "),
      startTime(start),
      startDate(utcDate()),
      form(o.form),
      payload(t.run != 0 ? t.run : runIdentifier(start), o.size),
      replies(payload, t.address, start),
      account(o.timeout, o.history),
      stamp(o.stamp ? std::make_unique<StampForm>(o.size, o.clockSynchronised, t.address, o.history)
                    : nullptr),
      roundTrips(o.distributionBudget),
      jitter(account, o.timeout) {
    // The metrics get addresses inside this record, so it must stay in place for as long as they
    // read them.
    if (feeds.metrics) feeds.metrics->watch(&account.counts(), &jitter, &form);
}

const char* TargetRecord::datagram(double now) {
    // Without a sent() in between, a second call gets the same number. The tag carries its low 32
    // bits, so datagram 4294967296 is tagged 0 again, while the STAMP form is given all 64.
    const std::uint64_t sequence = account.counts().sent;
    return stamp ? stamp->datagram(sequence)
                 : payload.datagram(static_cast<std::uint32_t>(sequence),
                                    microsSince(startTime, now));
}

void TargetRecord::sent(double now, bool taken, std::int32_t error) {
    account.sent(now);
    if (taken) {
        statistics.recordDataSent(static_cast<std::uint32_t>(payload.size()));
        refusedWith = 0;
        return;
    }
    account.refused();
    // Errors 5, 5, 7, then a send taken, then 7 are shown as 5, 7 and 7.
    if (error == refusedWith) return;
    refusedWith = error;
    // The target as the user wrote it, and the address probed when that says more.
    const std::string& who = name();
    feeds.live->sendRefused(who == target ? who : who + " (" + target + ")", error);
}

void TargetRecord::takeLosses(double now) {
    std::uint64_t sequence = 0;
    double sendTime = 0;
    // Each call yields one datagram, and several may have run out since the last one, hence the
    // loop.
    while (account.takeLost(now, &sequence, &sendTime)) {
        if (feeds.csv)
            feeds.csv->lost(sequence, sendTime - startTime, extraColumns(sequence), csvTarget());
        if (feeds.plot) feeds.plot->lost(sendTime - startTime);
    }
}

void TargetRecord::take(const char* reply, std::int32_t length, const NAVRILnet_address_c& from,
                        double now, std::uint32_t* otherRun) {
    // The STAMP form's round trip comes from the packets' timestamps, the reflector's residence
    // taken out.
    double stampRoundTripMs = -1;
    // Cleared first because the STAMP branch is not given otherRun and would leave the caller's
    // old value in it.
    if (otherRun) *otherRun = 0;
    const ProbeAccounting::Reply r =
        stamp ? stamp->sort(account, &form, reply, length, from, now, &stampRoundTripMs)
              : replies.sort(account, &form, reply, length, from, now, otherRun);
    // From another source, or naming no datagram of this run.
    if (r.verdict == ProbeAccounting::Verdict::foreign) {
        if (otherRun && *otherRun != 0) return;
        foreign(length, from);
        return;
    }
    feed(r, length, stampRoundTripMs, target, now);
}

bool TargetRecord::takeCrossed(const char* reply, std::int32_t length,
                               const NAVRILnet_address_c& from, double now) {
    const ProbeAccounting::Reply r =
        replies.sort(account, &form, reply, length, from, now, nullptr, true);
    if (r.verdict == ProbeAccounting::Verdict::foreign) return false;
    feed(r, length, -1, ForeignSources::addressText(from), now);
    return true;
}

void TargetRecord::feed(const ProbeAccounting::Reply& r, std::int32_t length,
                        double stampRoundTripMs, const std::string& source, double now) {
    const std::uint64_t sequence = r.sequence;
    // Bytes are counted for late and duplicated replies too, but only an answered verdict adds a
    // round trip below.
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
        // The metrics take seconds where the other outputs take milliseconds: 25 ms goes in as
        // 0.025.
        if (feeds.metrics) feeds.metrics->answered(roundTripMs / 1000, now);
        if (feeds.csv)
            feeds.csv->answered(sequence, sendTime, roundTripMs, extraColumns(sequence),
                                csvTarget());
        if (feeds.plot) feeds.plot->answered(sendTime, roundTripMs);
    } else if (r.verdict == ProbeAccounting::Verdict::wrong) {
        jitter.unanswered(sequence, now);
        if (feeds.csv) feeds.csv->wrong(sequence, sendTime, extraColumns(sequence), csvTarget());
        if (feeds.plot) feeds.plot->wrong(sendTime);
    }
    feeds.live->reply(linePrefix, source, r, length, roundTripMs);
}

void TargetRecord::foreign(std::int32_t length, const NAVRILnet_address_c& from) {
    account.foreign();
    foreignSources.add(from);
    // The address is turned into text only when it will be shown; the counting above happens
    // either way.
    if (feeds.live->showsReplies()) feeds.live->foreign(length, ForeignSources::addressText(from));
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
    // This must come before figuresOf, which reads the jitter through the pointer set next.
    jitter.finish();
    s.jitter = &jitter;
    s.foreign = &foreignSources;
    ProbeFigures f = figuresOf(s);
    f.name = feeds.name;
    if (stamp) {
        f.stamp = stamp->figures(account);
        // IPv6 has a hop limit where IPv4 has a TTL.
        f.stamp->hopLimit = targetAddress.family() == NAVRILnet_address_c::IPV6;
    }
    return f;
}
