// The jitter of a run's round trips as RFC 3550 smooths interarrival jitter: for each answered
// datagram after the first, D is its round trip less that of the answered datagram before it in
// send order, and J += (|D| - J) / 16.
#pragma once

#include "probe/accounting.h"

#include <cstdint>
#include <deque>

class SendOrderJitter {
public:
    // Reads the send times of the datagrams from account, whose limit is timeout seconds.
    SendOrderJitter(const ProbeAccounting& account, double timeout);

    // The round trip (milliseconds) of datagram sequence, answered at now.
    void answered(std::uint64_t sequence, double roundTripMs, double now);
    // Datagram sequence came back altered at now: it has no round trip.
    void unanswered(std::uint64_t sequence, double now);
    // At the end of the run, with every datagram concluded: takes the round trips still held.
    void finish();

    // J in milliseconds; 0 before two answered datagrams.
    double jitter() const { return smoothed; }
    // Datagrams concluded but held back behind one still owed.
    std::size_t held() const { return ahead.size(); }

private:
    struct Held {
        std::uint64_t sequence;
        double roundTrip;  // not a number: concluded without an answer
    };

    void hold(std::uint64_t sequence, double roundTripMs, double now);
    void take(double roundTripMs);

    const ProbeAccounting& account;
    double timeoutSeconds;
    // Datagrams are taken in sequence order: next is the first not yet taken, and ahead holds,
    // in sequence order, the datagrams after it that are concluded already.
    std::uint64_t next = 0;
    std::deque<Held> ahead;
    bool anyTaken = false;
    double previous = 0;
    double smoothed = 0;
};
