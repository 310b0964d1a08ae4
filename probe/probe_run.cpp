// The loop of a run.
#include "probe/probe_run.h"

#include "probe/probe_metrics.h"

#include <algorithm>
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

// The targets the status line of several ranks by name: no more than this many can fit.
constexpr std::size_t kRankedTargets = 8;

}  // namespace

std::size_t ProbeRun::AddressHash::operator()(const NAVRILnet_address_c& a) const {
    // FNV-1a over the family, the address bytes, the port and the scope.
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint64_t byte) {
        h ^= byte;
        h *= 1099511628211ull;
    };
    mix(static_cast<std::uint64_t>(a.family()));
    for (int i = 0; i < 16; ++i) mix(a.bytes()[i]);
    mix(a.port() >> 8);
    mix(a.port() & 0xff);
    mix(a.scopeId());
    return static_cast<std::size_t>(h);
}

ProbeRun::ProbeRun(const ProbeOptions& o, const Endpoints& e,
                   const std::vector<TargetRecord*>& records, LiveOutput& l,
                   const std::atomic<int>& interruptCount)
    : options(o),
      endpoints(e),
      live(l),
      interrupts(interruptCount),
      several(records.size() > 1),
      start(records.front()->start()),
      active(records.size()),
      polling(pollsForReplies(o, platform::processorCount())) {
    for (TargetRecord* record : records) {
        Slot s;
        s.record = record;
        s.endpoint = record->address().family() == NAVRILnet_address_c::IPV6 ? endpoints.ipv6
                                                                             : endpoints.ipv4;
        slots.push_back(s);
    }
    index();
}

ProbeRun::ProbeRun(const ProbeOptions& o, NAVRILnet_udp_c& endpoint, TargetRecord& record,
                   LiveOutput& l, const std::atomic<int>& interruptCount)
    : options(o),
      live(l),
      interrupts(interruptCount),
      several(false),
      start(record.start()),
      active(1),
      polling(pollsForReplies(o, platform::processorCount())) {
    (endpoint.family() == NAVRILnet_address_c::IPV6 ? endpoints.ipv6 : endpoints.ipv4) = &endpoint;
    Slot s;
    s.record = &record;
    s.endpoint = &endpoint;
    slots.push_back(s);
    index();
}

void ProbeRun::index() {
    const std::size_t n = slots.size();
    for (std::uint32_t i = 0; i < n; ++i) {
        bySource.emplace(slots[i].record->address(), i);
        if (!slots[i].record->stampForm()) byRun.emplace(slots[i].record->runNumber(), i);
        // Target i's first send i / n of an interval after the start.
        slots[i].nextSend =
            start + options.interval * static_cast<double>(i) / static_cast<double>(n);
        sends.emplace(slots[i].nextSend, i);
    }
}

bool ProbeRun::stillSending(double now) {
    if (!sending) return false;
    if (interrupts.load() > 0 || (options.duration > 0 && now - start >= options.duration))
        sending = false;
    return sending;
}

bool ProbeRun::slotSending(Slot& s, double now) {
    if (s.done) return false;
    if (stillSending(now) && (options.count == 0 || s.record->counts().sent < options.count))
        return true;
    s.done = true;
    s.held = false;
    --active;
    return false;
}

void ProbeRun::lossesOf(Slot& s, double now) {
    const std::uint32_t before = s.record->inFlight();
    s.record->takeLosses(now);
    inFlight -= before - s.record->inFlight();
}

void ProbeRun::sendOne(std::uint32_t i, double now, bool onSchedule) {
    Slot& s = slots[i];
    TargetRecord& record = *s.record;
    const char* datagram = record.datagram(now);
    if (several) s.endpoint->setSendAddress(record.address());
    // Waits, without limit, only while the system's send buffer is full.
    const std::int32_t n =
        s.endpoint->send(datagram, record.datagramSize(), NAVRILnet_udp_c::BLOCKING);
    const std::uint32_t before = record.inFlight();
    record.sent(now, n == record.datagramSize() && errno == 0, errno);
    inFlight += record.inFlight() - before;
    if (options.interval == 0) {
        s.nextSend = now;
    } else if (s.started && onSchedule && s.nextSend + options.interval >= now) {
        s.nextSend += options.interval;
    } else {
        // The first send; or one held back by a full window (or behind by more than an
        // interval): the schedule starts again from this send, rather than catching up with one
        // at once or a burst.
        s.nextSend = now + options.interval;
    }
    s.started = true;
    arm(i);
    if (slotSending(s, now)) sends.emplace(s.nextSend, i);
}

double ProbeRun::sendDue(double now) {
    // Losses before every send, also inside a burst: a send takes the history place of the
    // datagram a history back, which must be concluded (and reported) lost first if still owed.
    while (!sends.empty() && sends.top().first <= now && stillSending(now)) {
        const std::uint32_t i = sends.top().second;
        sends.pop();
        Slot& s = slots[i];
        if (!slotSending(s, now)) continue;
        lossesOf(s, now);
        if (s.record->inFlight() >= options.window) {
            s.held = true;
            continue;
        }
        sendOne(i, now, true);
        now = NAVRILnet_socketbase_c::timeInSeconds();
    }
    return now;
}

void ProbeRun::release(std::uint32_t i, double now) {
    Slot& s = slots[i];
    if (!s.held || !slotSending(s, now)) return;
    lossesOf(s, now);
    if (s.record->inFlight() >= options.window) return;
    s.held = false;
    sendOne(i, now, false);
}

void ProbeRun::arm(std::uint32_t i) {
    Slot& s = slots[i];
    if (s.armed) return;
    const double deadline = s.record->nextDeadline();
    if (deadline < 0) return;
    limits.emplace(deadline, i);
    s.armed = true;
}

void ProbeRun::limitsDue(double now) {
    // An entry is no later than its slot's limit (the oldest datagram in flight only moves on):
    // one that comes due gives up what is lost and takes its slot's next limit.
    while (!limits.empty() && limits.top().first <= now) {
        const std::uint32_t i = limits.top().second;
        limits.pop();
        Slot& s = slots[i];
        s.armed = false;
        lossesOf(s, now);
        release(i, now);  // a send there arms its slot again
        if (s.armed) continue;
        const double deadline = s.record->nextDeadline();
        // A limit that the clock reading has reached but the account does not yet give up (the
        // two differ in rounding) is looked at again at the next reading, not at once.
        if (deadline >= 0) {
            limits.emplace(deadline > now ? deadline : std::nextafter(now, HUGE_VAL), i);
            s.armed = true;
        }
    }
}

ProbeRun::Slot* ProbeRun::slotAt(const NAVRILnet_address_c& address) {
    if (!several) return &slots.front();
    const auto found = bySource.find(address);
    return found == bySource.end() ? nullptr : &slots[found->second];
}

void ProbeRun::takeDatagram(std::int32_t length, const NAVRILnet_address_c& from, double now) {
    Slot* s = slotAt(from);
    if (!s) {
        // From no target: foreign to the run, in no target's counts.
        ++foreignCount;
        foreignSources.add(from);
        if (live.showsReplies()) live.foreign(length, ForeignSources::addressText(from));
        return;
    }
    const std::uint32_t i = static_cast<std::uint32_t>(s - slots.data());
    // Losses first, with the same clock reading: a reply after its limit counts late.
    lossesOf(*s, now);
    std::uint32_t otherRun = 0;
    std::uint32_t before = s->record->inFlight();
    s->record->take(replyBuffer, length, from, now, several ? &otherRun : nullptr);
    inFlight -= before - s->record->inFlight();
    if (otherRun != 0) {
        // From a target, with another target's tag: wrong for the datagram the tag names.
        const auto owner = byRun.find(otherRun);
        bool taken = false;
        if (owner != byRun.end() && owner->second != i) {
            Slot& o = slots[owner->second];
            lossesOf(o, now);
            before = o.record->inFlight();
            taken = o.record->takeCrossed(replyBuffer, length, from, now);
            inFlight -= before - o.record->inFlight();
            release(owner->second, now);
        }
        if (!taken) s->record->foreign(length, from);
    }
    // A send that has come due goes out at once: in load mode each reply makes room for the
    // next datagram.
    release(i, now);
}

void ProbeRun::drainReplies(NAVRILnet_udp_c& endpoint, double until) {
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
        takeDatagram(n, endpoint.receiveAddressValue(), now);
        if (!sends.empty() && sends.top().first <= now) now = sendDue(now);
        if (now >= until || interrupts.load() != interruptsBefore || live.statusDue(now, false) ||
            (!sendingOver(now) && inFlight == 0))
            return;
    }
}

void ProbeRun::drawStatus(double now, bool force) {
    // The percentiles are a selection over the samples: worked out only for a redraw.
    if (!live.statusDue(now, force)) return;
    double progress = -1;
    if (!several) {
        LiveOutput::Status s = slots.front().record->status();
        s.elapsed = now - start;
        if (options.count != 0)
            progress = static_cast<double>(s.counts.sent) / static_cast<double>(options.count);
        if (options.duration > 0) progress = std::fmax(progress, s.elapsed / options.duration);
        s.progress = progress;
        live.status(now, s, force);
        return;
    }
    // The totals, then the worst targets first: by the share lost or wrong, then by p99.
    LiveOutput::Status totals;
    std::vector<std::pair<LiveOutput::TargetStatus, std::uint32_t>> ranked;
    ranked.reserve(slots.size());
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
        const LiveOutput::Status s = slots[i].record->status();
        totals.counts += s.counts;
        LiveOutput::TargetStatus t;
        t.badShare = s.counts.sent == 0 ? 0
                                        : static_cast<double>(s.counts.lost + s.counts.wrong) /
                                              static_cast<double>(s.counts.sent);
        t.p99 = s.p99;
        ranked.emplace_back(t, i);
    }
    totals.counts.foreign += foreignCount;
    totals.elapsed = now - start;
    if (options.count != 0)
        progress = static_cast<double>(totals.counts.sent) /
                   (static_cast<double>(options.count) * static_cast<double>(slots.size()));
    if (options.duration > 0) progress = std::fmax(progress, totals.elapsed / options.duration);
    totals.progress = progress;
    const std::size_t shown = std::min(kRankedTargets, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shown),
                      ranked.end(), [](const auto& a, const auto& b) {
                          if (a.first.badShare != b.first.badShare)
                              return a.first.badShare > b.first.badShare;
                          if (a.first.p99 != b.first.p99) return a.first.p99 > b.first.p99;
                          return a.second < b.second;
                      });
    std::vector<LiveOutput::TargetStatus> worst;
    for (std::size_t k = 0; k < shown; ++k) {
        worst.push_back(ranked[k].first);
        worst.back().name = slots[ranked[k].second].record->name();
    }
    live.status(now, totals, worst, force);
}

RunFigures ProbeRun::figures(double end) {
    RunFigures f;
    for (Slot& s : slots) f.targets.push_back(s.record->figures(end));
    f.date = slots.front().record->date();
    f.duration = end - start;
    f.foreign = foreignCount;
    for (std::size_t i = 0; i < foreignSources.size(); ++i)
        f.foreignSources.emplace_back(ForeignSources::addressText(foreignSources[i].address),
                                      foreignSources[i].count);
    f.foreignOthers = foreignSources.others();
    return f;
}

void ProbeRun::publishMetricsTo(ProbeMetrics* to) {
    metrics = to;
    if (to && several) to->watchForeign(&foreignCount);
}

RunFigures ProbeRun::run() {
    NAVRILnet_socketbase_c* waitOn[2];
    NAVRILnet_udp_c* receiveOn[2];
    std::int32_t waitCount = 0;
    for (NAVRILnet_udp_c* e : {endpoints.ipv4, endpoints.ipv6}) {
        if (!e) continue;
        waitOn[waitCount] = e;
        receiveOn[waitCount++] = e;
    }
    for (;;) {
        double now = NAVRILnet_socketbase_c::timeInSeconds();
        if (interrupts.load() > 1) break;
        limitsDue(now);
        now = sendDue(now);
        if (sendingOver(now) && inFlight == 0) break;
        drawStatus(now, false);
        if (metrics) metrics->refresh(now);

        // Wait for a reply, but no longer than until the next send, the next limit, the next
        // redraw of the status line, or kLongestWait; a polling run only looks while replies
        // are owed and came lately.
        double wake = now + kLongestWait;
        if (!sendingOver(now) && !sends.empty() && sends.top().first < wake)
            wake = sends.top().first;
        if (!limits.empty() && limits.top().first < wake) wake = limits.top().first;
        double wait = wake - now;
        if (wait < 0 || (polling && inFlight > 0 && now - lastReply < kPollAfterReply)) wait = 0;
        platform::timeval limit;
        limit.tv_sec = static_cast<std::int32_t>(wait);
        limit.tv_usec = static_cast<std::int32_t>((wait - limit.tv_sec) * 1e6);
        std::int32_t ready[2] = {0, 0};
        if (NAVRILnet_socketbase_c::waitForReadable(waitOn, ready, waitCount, &limit) != 1)
            continue;
        for (std::int32_t k = 0; k < waitCount; ++k)
            if (ready[k]) drainReplies(*receiveOn[k], wake);
    }
    const double end = NAVRILnet_socketbase_c::timeInSeconds();
    // Whatever is still in flight after a second interrupt is lost.
    for (Slot& s : slots) lossesOf(s, HUGE_VAL);
    drawStatus(end, true);
    live.finish();
    RunFigures result = figures(end);
    if (metrics) metrics->publish();
    return result;
}
