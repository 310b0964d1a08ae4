// The exact account of a run: every datagram sent ends as exactly one of answered, lost or
// wrong; beside them the probe counts late, duplicated, reordered and foreign replies.
#pragma once

#include "probe/probe_counts.h"

#include <cstdint>
#include <vector>

class ProbeAccounting {
public:
    // How many datagrams back the account remembers each one's send time and outcome, unless
    // the constructor is given fewer. A datagram still unanswered when this many later ones have
    // been sent is counted lost then, even before its time limit; a reply to a datagram further
    // back counts late.
    static constexpr std::uint32_t HISTORY = 1u << 18;

    // What became of one reply.
    enum class Verdict {
        answered,    // the first reply to a datagram in flight, and correct
        wrong,       // the first reply to a datagram in flight, but altered
        late,        // a reply to a datagram already counted lost
        duplicated,  // a further reply to a datagram already answered (or answered wrongly)
        foreign,     // names no datagram of this run that was sent
    };

    struct Reply {
        Verdict verdict = Verdict::foreign;
        std::uint64_t sequence = 0;
        double sendTime = 0;
        double roundTrip = 0;    // seconds, for answered
        bool reordered = false;  // answered after the reply to a later datagram
    };

    // Each reply must come within timeout seconds of its datagram's send time. history is a
    // power of two from 2 to HISTORY (smaller ones let tests cross it quickly).
    explicit ProbeAccounting(double timeout, std::uint32_t history = HISTORY);

    // Records a datagram sent at sendTime; returns its sequence number (0, 1, 2, ...). Its place
    // in the history is that of the datagram a history back: call takeLost first, which gives
    // that one up when it is still owed. Where a caller has not, it is counted lost here,
    // unreported, so that no datagram ever ends twice or never.
    std::uint64_t sent(double sendTime);

    // The sequence number that a reply's low 32 bits stand for: the latest datagram sent with
    // those bits. False when nothing has been sent.
    bool sequenceOf(std::uint32_t low, std::uint64_t* sequence) const;

    // Sorts a reply to datagram sequence, received at now, correct or altered (intact false).
    // A sequence never sent is foreign.
    Reply reply(std::uint64_t sequence, bool intact, double now);
    // The send time of datagram sequence, when the history still holds it; else 0.
    double sendTimeOf(std::uint64_t sequence) const;
    // A datagram from elsewhere, or not of this run.
    void foreign() { ++tally.foreign; }
    // The datagram last sent was refused by the system: it stays in flight until its limit, as
    // any other, and ends lost then, its reply never coming.
    void refused() { ++tally.refused; }

    // Takes the oldest datagram in flight whose limit has passed by now (or whose place the next
    // send takes, a history back) and counts it lost; false when there is none. Call until false.
    bool takeLost(double now, std::uint64_t* sequence, double* sendTime);
    // The time at which the oldest datagram in flight runs out; a negative value when none is in
    // flight.
    double nextDeadline();

    // How many datagrams back the account remembers (HISTORY unless a test chose fewer).
    std::uint32_t historySize() const { return history; }
    std::uint32_t inFlight() const { return flying; }
    // The counts so far; sent is also the sequence number of the next datagram.
    const ProbeCounts& counts() const { return tally; }

private:
    enum State : std::uint8_t { pending, isAnswered, isLost, isWrong };

    // Moves oldest past the datagrams that are no longer in flight.
    void skipConcluded();

    double timeoutSeconds;
    std::uint32_t history;
    std::uint64_t mask;             // history - 1
    std::vector<double> sendTimes;  // history entries, by sequence modulo history
    std::vector<std::uint8_t> states;
    ProbeCounts tally;
    std::uint64_t oldest = 0;  // no datagram before this one is in flight
    std::uint32_t flying = 0;
    bool anyAnswered = false;
    std::uint64_t highestAnswered = 0;
};
