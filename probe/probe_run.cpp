// One run of the probe.
#include "probe/probe_run.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace {

// Room for the largest datagram, so that a reply of the wrong size shows its true size.
constexpr std::int32_t kReceiveSize = 65536;
char replyBuffer[kReceiveSize];

// The longest single wait: an interrupt is seen within this many seconds, also where the wait
// is not cut short by it (Windows).
constexpr double kLongestWait = 0.1;

// How long after the last reply a polling run goes on polling: with replies owed and none come
// for this long, the target is slow or silent, and the wait sleeps again.
constexpr double kPollAfterReply = 0.001;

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

ProbeRun::ProbeRun(const ProbeOptions& o, NAVRILnet_udp_c& e, std::uint32_t ip, std::uint16_t port,
                   const std::string& targetText, LiveOutput& liveOutput, CsvWriter* csvWriter,
                   PlotData* plotData, const std::atomic<int>& interruptCount)
    : options(o),
      endpoint(e),
      target(targetText),
      live(liveOutput),
      csv(csvWriter),
      plot(plotData),
      interrupts(interruptCount),
      start(NAVRILnet_socketbase_c::timeInSeconds()),
      startDate(utcDate()),
      form(o.form),
      payload(runIdentifier(start), o.size),
      replies(payload, ip, port, start),
      account(o.timeout, o.history),
      stamp(o.stamp ? std::make_unique<StampForm>(o.size, o.clockSynchronised, ip, port, o.history)
                    : nullptr),
      polling(pollsForReplies(o, platform::processorCount())) {}

bool ProbeRun::sendingOver(double now) {
    if (!sending) return true;
    if (interrupts.load() > 0 || (options.count != 0 && account.sentCount() >= options.count) ||
        (options.duration > 0 && now - start >= options.duration))
        sending = false;
    return !sending;
}

void ProbeRun::sendOne(double now) {
    const std::uint64_t sequence = account.sentCount();
    const char* datagram =
        stamp ? stamp->datagram(sequence)
              : payload.datagram(static_cast<std::uint32_t>(sequence), microsSince(start, now));
    // Waits, without limit, only while the system's send buffer is full.
    const std::int32_t n = endpoint.send(datagram, payload.size(), NAVRILnet_udp_c::BLOCKING);
    account.sent(now);
    // A datagram the system refused still counts as sent: no reply can come, so it ends lost.
    if (n == payload.size() && errno == 0) endpoint.recordDataSent(static_cast<std::uint32_t>(n));
    if (options.interval == 0) {
        nextSend = now;
    } else if (roomBeforeDue && nextSend + options.interval >= now) {
        nextSend += options.interval;
    } else {
        // Held back by a full window (or behind by more than an interval): the schedule starts
        // again from this send, rather than catching up with one at once or a burst.
        nextSend = now + options.interval;
    }
    roomBeforeDue = false;
}

bool ProbeRun::sendIsDue(double now) {
    if (sendingOver(now) || account.inFlight() >= options.window) return false;
    if (now >= nextSend) return true;
    roomBeforeDue = true;
    return false;
}

double ProbeRun::sendDue(double now) {
    // Losses before every send, also inside a burst: a send takes the history place of the
    // datagram a history back, which must be concluded (and reported) lost first if still owed.
    for (takeLosses(now); sendIsDue(now); takeLosses(now)) {
        sendOne(now);
        now = NAVRILnet_socketbase_c::timeInSeconds();
    }
    return now;
}

void ProbeRun::takeLosses(double now) {
    std::uint64_t sequence = 0;
    double sendTime = 0;
    while (account.takeLost(now, &sequence, &sendTime)) {
        if (csv) csv->lost(sequence, sendTime - start, extraColumns(sequence));
        if (plot) plot->lost(sendTime - start);
    }
}

void ProbeRun::takeReply(std::int32_t length, double now) {
    // The STAMP form's round trip comes from the packets' timestamps, the reflector's residence
    // taken out.
    double stampRoundTripMs = -1;
    const ProbeAccounting::Reply r =
        stamp ? stamp->sort(account, &form, replyBuffer, length, endpoint.receiveIPNumber(),
                            endpoint.receivePort(), now, &stampRoundTripMs)
              : replies.sort(account, &form, replyBuffer, length, endpoint.receiveIPNumber(),
                             endpoint.receivePort(), now);
    // From another source, or naming no datagram of this run.
    if (r.verdict == ProbeAccounting::Verdict::foreign) {
        account.foreign();
        noteForeign(length);
        return;
    }
    const std::uint64_t sequence = r.sequence;

    endpoint.recordDataReceived(static_cast<std::uint32_t>(length));
    received.add(static_cast<std::uint32_t>(length), now);
    // A late reply to a datagram beyond the account's history has no send time to go by.
    const double roundTripMs = stamp            ? stampRoundTripMs
                               : r.sendTime > 0 ? (now - r.sendTime) * 1000
                                                : -1;
    if (r.verdict == ProbeAccounting::Verdict::answered) {
        endpoint.recordLatency(roundTripMs);
        roundTrips.add(roundTripMs);
        jitter.answered(sequence, roundTripMs, now);
        lastRoundTrip = roundTripMs;
        if (csv) csv->answered(sequence, r.sendTime - start, roundTripMs, extraColumns(sequence));
        if (plot) plot->answered(r.sendTime - start, roundTripMs);
    } else if (r.verdict == ProbeAccounting::Verdict::wrong) {
        jitter.unanswered(sequence, now);
        if (csv) csv->wrong(sequence, r.sendTime - start, extraColumns(sequence));
        if (plot) plot->wrong(r.sendTime - start);
    }
    live.reply(r, length, roundTripMs);
}

void ProbeRun::noteForeign(std::int32_t length) {
    const std::uint32_t ip = endpoint.receiveIPNumber();
    const std::uint16_t port = endpoint.receivePort();
    foreignSources.add(ip, port);
    if (live.showsReplies()) live.foreign(length, ForeignSources::addressText(ip, port));
}

void ProbeRun::drainReplies(double until) {
    // Called when the wait found the endpoint readable: the first receive always takes what is
    // there, so that a datagram nobody is owed cannot keep the wait from sleeping. After it the
    // round ends at until (the next limit, or the wait's longest), at a redraw or an interrupt,
    // so that datagrams that keep coming (a flood) hold up neither the end of the run, the
    // status line nor Ctrl-C; and while datagrams are still to be sent, once nothing is in
    // flight: no reply is owed then, so a look that would find nothing is saved (a late or
    // duplicated reply waits for the next round).
    const int interruptsBefore = interrupts.load();
    for (;;) {
        const std::int32_t n =
            endpoint.receive(replyBuffer, kReceiveSize, NAVRILnet_udp_c::NON_BLOCKING);
        // A count with errno 0 is a datagram; NO_DATA means none is left; anything else (on
        // Windows a reset for a closed target port, or a failed wait) ends this round too.
        if (n < 0 || errno != 0) return;
        double now = NAVRILnet_socketbase_c::timeInSeconds();
        lastReply = now;
        // Losses first, with the same clock reading: a reply after its limit counts late.
        takeLosses(now);
        takeReply(n, now);
        // A send that has come due goes out at once, and the round goes on: in load mode each
        // reply makes room for the next datagram.
        if (sendIsDue(now)) now = sendDue(now);
        if (now >= until || interrupts.load() != interruptsBefore || live.statusDue(now, false) ||
            (sending && account.inFlight() == 0))
            return;
    }
}

void ProbeRun::drawStatus(double now, bool force) {
    // The percentiles are a selection over the samples: worked out only for a redraw.
    if (!live.statusDue(now, force)) return;
    LiveOutput::Status s;
    s.sent = account.sentCount();
    s.answered = account.answered();
    s.lost = account.lost();
    s.foreign = account.foreignReplies();
    s.lastRoundTrip = lastRoundTrip;
    s.p50 = roundTrips.percentile(0.50);
    s.p99 = roundTrips.percentile(0.99);
    s.elapsed = now - start;
    double progress = -1;
    if (options.count != 0)
        progress = static_cast<double>(account.sentCount()) / static_cast<double>(options.count);
    if (options.duration > 0) progress = std::fmax(progress, s.elapsed / options.duration);
    s.progress = progress;
    live.status(now, s, force);
}

ProbeFigures ProbeRun::run() {
    nextSend = start;
    NAVRILnet_socketbase_c* const waitOn[1] = {&endpoint};
    for (;;) {
        double now = NAVRILnet_socketbase_c::timeInSeconds();
        if (interrupts.load() > 1) break;
        now = sendDue(now);
        if (sendingOver(now) && account.inFlight() == 0) break;
        drawStatus(now, false);

        // Wait for a reply, but no longer than until the next send, the next limit, the next
        // redraw of the status line, or kLongestWait; a polling run only looks while replies
        // are owed and came lately.
        double wake = now + kLongestWait;
        if (!sendingOver(now) && account.inFlight() < options.window && nextSend < wake)
            wake = nextSend;
        const double deadline = account.nextDeadline();
        if (deadline >= 0 && deadline < wake) wake = deadline;
        double wait = wake - now;
        if (wait < 0 || (polling && account.inFlight() > 0 && now - lastReply < kPollAfterReply))
            wait = 0;
        platform::timeval limit;
        limit.tv_sec = static_cast<std::int32_t>(wait);
        limit.tv_usec = static_cast<std::int32_t>((wait - limit.tv_sec) * 1e6);
        std::int32_t ready = 0;
        if (NAVRILnet_socketbase_c::waitForReadable(waitOn, &ready, 1, &limit) == 1 && ready)
            drainReplies(wake);
    }
    const double end = NAVRILnet_socketbase_c::timeInSeconds();
    // Whatever is still in flight after a second interrupt is lost.
    takeLosses(HUGE_VAL);
    drawStatus(end, true);
    live.finish();
    return figures(end);
}

ProbeFigures ProbeRun::figures(double end) {
    FigureSources s;
    s.target = target;
    s.date = startDate;
    s.form = form;
    s.size = payload.size();
    s.start = start;
    s.end = end;
    s.account = &account;
    s.roundTrips = &roundTrips;
    s.record = &endpoint;
    s.received = &received;
    jitter.finish();
    s.jitter = &jitter;
    s.foreign = &foreignSources;
    ProbeFigures f = figuresOf(s);
    if (stamp) f.stamp = stamp->figures(account);
    return f;
}
