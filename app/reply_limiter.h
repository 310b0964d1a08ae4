// The reflection guard: at most a given number of replies per second to any one source address,
// a token bucket per source, in a table of fixed size.
#pragma once

#include <cstdint>

// One bucket per source IPv4 address (the port does not count: a spoofed flood chooses ports
// freely). A bucket holds up to limit tokens and gains limit tokens per second; a reply takes
// one. A new source starts with a full bucket, so it gets a burst of limit replies.
//
// The table has kEntries buckets in sets of kWays, and never grows: a source not in the table
// takes the bucket of its set that was used longest ago. A flood from many addresses therefore
// costs neither memory nor more than kWays comparisons per datagram; a source pushed out by it
// starts again with a full bucket. No allocation, no lock: used by one thread.
class ReplyLimiter {
public:
    static constexpr std::int32_t kEntries = 4096;
    static constexpr std::int32_t kWays = 8;

    // limit: replies per second and burst, 1 and up. seed varies the placement of addresses in
    // the table, so that a sender cannot pick addresses that all fall into one set.
    ReplyLimiter(std::int32_t limit, std::uint32_t seed);

    // Whether a reply to ipNumber may go out at time now (seconds, never decreasing); takes a
    // token when it may.
    bool allow(std::uint32_t ipNumber, double now);

    // The number of sources that have a bucket, at most kEntries.
    std::int32_t sourcesHeld() const;

private:
    struct Bucket {
        std::uint32_t ipNumber;
        bool used;
        double tokens;
        double lastSeen;  // refill time, and the age that decides which bucket is reused
    };

    std::int32_t setOf(std::uint32_t ipNumber) const;

    double limit;
    std::uint32_t seed;
    Bucket buckets[kEntries];
};
