// The loop of a run.
#include "probe/probe_run.h"

#include "probe/probe_metrics.h"

#include <cerrno>
#include <cmath>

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

}  // namespace

ProbeRun::ProbeRun(const ProbeOptions& o, NAVRILnet_udp_c& e, TargetRecord& r, LiveOutput& l,
                   const std::atomic<int>& interruptCount)
    : options(o),
      endpoint(e),
      record(r),
      live(l),
      interrupts(interruptCount),
      start(r.start()),
      polling(pollsForReplies(o, platform::processorCount())) {}

bool ProbeRun::sendingOver(double now) {
    if (!sending) return true;
    if (interrupts.load() > 0 || (options.count != 0 && record.counts().sent >= options.count) ||
        (options.duration > 0 && now - start >= options.duration))
        sending = false;
    return !sending;
}

void ProbeRun::sendOne(double now) {
    const char* datagram = record.datagram(now);
    // Waits, without limit, only while the system's send buffer is full.
    const std::int32_t n =
        endpoint.send(datagram, record.datagramSize(), NAVRILnet_udp_c::BLOCKING);
    record.sent(now, n == record.datagramSize() && errno == 0);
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
    if (sendingOver(now) || record.inFlight() >= options.window) return false;
    if (now >= nextSend) return true;
    roomBeforeDue = true;
    return false;
}

double ProbeRun::sendDue(double now) {
    // Losses before every send, also inside a burst: a send takes the history place of the
    // datagram a history back, which must be concluded (and reported) lost first if still owed.
    for (record.takeLosses(now); sendIsDue(now); record.takeLosses(now)) {
        sendOne(now);
        now = NAVRILnet_socketbase_c::timeInSeconds();
    }
    return now;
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
        record.takeLosses(now);
        record.take(replyBuffer, n, endpoint.receiveIPNumber(), endpoint.receivePort(), now);
        // A send that has come due goes out at once, and the round goes on: in load mode each
        // reply makes room for the next datagram.
        if (sendIsDue(now)) now = sendDue(now);
        if (now >= until || interrupts.load() != interruptsBefore || live.statusDue(now, false) ||
            (sending && record.inFlight() == 0))
            return;
    }
}

void ProbeRun::drawStatus(double now, bool force) {
    // The percentiles are a selection over the samples: worked out only for a redraw.
    if (!live.statusDue(now, force)) return;
    LiveOutput::Status s = record.status();
    s.elapsed = now - start;
    double progress = -1;
    if (options.count != 0)
        progress = static_cast<double>(s.counts.sent) / static_cast<double>(options.count);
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
        if (sendingOver(now) && record.inFlight() == 0) break;
        drawStatus(now, false);
        if (metrics) metrics->refresh(now);

        // Wait for a reply, but no longer than until the next send, the next limit, the next
        // redraw of the status line, or kLongestWait; a polling run only looks while replies
        // are owed and came lately.
        double wake = now + kLongestWait;
        if (!sendingOver(now) && record.inFlight() < options.window && nextSend < wake)
            wake = nextSend;
        const double deadline = record.nextDeadline();
        if (deadline >= 0 && deadline < wake) wake = deadline;
        double wait = wake - now;
        if (wait < 0 || (polling && record.inFlight() > 0 && now - lastReply < kPollAfterReply))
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
    record.takeLosses(HUGE_VAL);
    drawStatus(end, true);
    live.finish();
    ProbeFigures figures = record.figures(end);
    if (metrics) metrics->publish();
    return figures;
}
