// The jitter of a run's round trips, in send order.
#include "probe/send_order_jitter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

SendOrderJitter::SendOrderJitter(const ProbeAccounting& a, double timeout)
    : account(a), timeoutSeconds(timeout) {}

void SendOrderJitter::answered(std::uint64_t sequence, double roundTripMs, double now) {
    hold(sequence, roundTripMs, now);
}

void SendOrderJitter::unanswered(std::uint64_t sequence, double now) {
    hold(sequence, std::numeric_limits<double>::quiet_NaN(), now);
}

void SendOrderJitter::hold(std::uint64_t sequence, double roundTripMs, double now) {
    if (sequence < next) return;  // taken already: each datagram is concluded once
    // The common case, with nothing held back: taken at once, without touching the queue.
    if (sequence == next && ahead.empty()) {
        take(roundTripMs);
        ++next;
        return;
    }
    // Replies mostly come in send order: the place is at the end, or close to it.
    auto at = ahead.end();
    while (at != ahead.begin() && std::prev(at)->sequence > sequence) --at;
    ahead.insert(at, Held{sequence, roundTripMs});

    // Replies may come reordered, so a datagram is taken only when every one before it is
    // concluded: answered or altered (given here), or without a reply past its limit or pushed
    // out of the account's history, which the account has counted lost by now (it takes its
    // losses before each reply, on the same clock reading). A datagram still owed holds back
    // those after it, at most until its limit.
    while (!ahead.empty()) {
        if (ahead.front().sequence == next) {
            take(ahead.front().roundTrip);
            ahead.pop_front();
            ++next;
            continue;
        }
        const bool displaced = account.counts().sent - next >= account.historySize();
        if (!displaced && now - account.sendTimeOf(next) < timeoutSeconds) break;
        ++next;  // lost
    }
}

void SendOrderJitter::finish() {
    for (const Held& h : ahead) take(h.roundTrip);
    if (!ahead.empty()) next = ahead.back().sequence + 1;
    ahead.clear();
}

void SendOrderJitter::take(double roundTripMs) {
    if (std::isnan(roundTripMs)) return;
    if (anyTaken) smoothed += (std::fabs(roundTripMs - previous) - smoothed) / 16;
    previous = roundTripMs;
    anyTaken = true;
}
