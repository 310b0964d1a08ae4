// The reflection guard: at most a given number of replies per second to any one source address,
// a token bucket per source, in a table of fixed size.
#pragma once

#include <cstdint>

// One bucket per source IPv4 address (the port does not count: a spoofed flood chooses ports
// freely). A bucket holds up to limit tokens and gains limit tokens per second; a reply takes
// one. A source the service has not met starts with a full bucket, so it gets a burst of limit
// replies.
//
// The table has kEntries buckets in sets of kWays, and never grows: a source not in the table
// takes the bucket of its set that was used longest ago. A flood from many addresses therefore
// costs neither memory nor more than kWays comparisons per datagram.
//
// A bucket pushed out of the table is not forgotten: what it still owed goes into one of
// kRemembered slots, chosen by a keyed hash of its address, and a source that takes a bucket
// starts from its slot. So however the table is churned, no source gets more than limit replies
// per second beyond its one burst. Addresses that share a slot share what it remembers, which
// only ever limits more. No allocation, no lock: used by one thread.
class ReplyLimiter {
public:
    static constexpr std::int32_t kEntries = 4096;
    static constexpr std::int32_t kWays = 8;
    static constexpr std::int32_t kRemembered = 16384;

    // limit: replies per second and burst, 1 and up. seed varies the placement of addresses in
    // the table and in the slots, so that a sender cannot pick addresses that all fall into one
    // set or onto one slot.
    ReplyLimiter(std::int32_t limit, std::uint32_t seed);

    // Whether a reply to ipNumber may go out at time now (seconds, never decreasing); takes a
    // token when it may.
    bool allow(std::uint32_t ipNumber, double now);
    // The same for an IPv6 source (16 bytes, network order), one bucket per /64 prefix: a host
    // is given a whole /64 and picks addresses in it freely (temporary addresses), and a forged
    // flood aimed at one network may spread its sources over that network's /64; a bucket per
    // address would let either multiply the limit by as many addresses as it cares to use. The
    // price is that hosts of one /64 share a limit, as hosts behind one IPv4 address do. The
    // prefix is folded into the table's keys (app/source_key.h); a limiter is used for one family.
    bool allowIPv6(const std::uint8_t* address, double now);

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
    std::int32_t slotOf(std::uint32_t ipNumber) const;

    double limit;
    std::uint32_t seed;
    Bucket buckets[kEntries];
    // Per slot, the time at which the emptiest bucket pushed into it is full again.
    double fullAgainAt[kRemembered];
};
