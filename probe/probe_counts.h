// The counts of a run, in one record: what the account counts, and what the figures, the
// summary, the JSON object, the status line and the metrics show of it.
#pragma once

#include <cstdint>

struct ProbeCounts {
    std::uint64_t sent = 0;        // datagrams sent (also refused by the system)
    std::uint64_t answered = 0;    // answered correctly, in time
    std::uint64_t lost = 0;        // no correct reply within the time-out
    std::uint64_t late = 0;        // replies to datagrams already counted lost
    std::uint64_t duplicated = 0;  // further replies to datagrams already answered
    std::uint64_t reordered = 0;   // answered after the reply to a later datagram
    std::uint64_t wrong = 0;       // first replies that were altered
    std::uint64_t foreign = 0;     // datagrams from elsewhere, or naming no datagram of the run
    std::uint64_t refused = 0;     // sent, but refused by the system: no reply can come

    // Adds other's counts to these: the counts of several targets together.
    ProbeCounts& operator+=(const ProbeCounts& other) {
        sent += other.sent;
        answered += other.answered;
        lost += other.lost;
        late += other.late;
        duplicated += other.duplicated;
        reordered += other.reordered;
        wrong += other.wrong;
        foreign += other.foreign;
        refused += other.refused;
        return *this;
    }
};
