// The reflection guard's token buckets.
#include "app/reply_limiter.h"

#include "app/source_key.h"

#include <cstddef>
#include <limits>

namespace {

constexpr std::int32_t kSets = ReplyLimiter::kEntries / ReplyLimiter::kWays;
static_assert(kSets * ReplyLimiter::kWays == ReplyLimiter::kEntries, "whole sets");
// The set is taken from the top 9 bits of the mixed address.
constexpr int kSetBits = 9;
static_assert(kSets == 1 << kSetBits, "the set number has kSetBits bits");
// The slot from the top 14 bits of a second mixing.
constexpr int kSlotBits = 14;
static_assert(ReplyLimiter::kRemembered == 1 << kSlotBits, "the slot number has kSlotBits bits");

}  // namespace

// Why a table and slots, not either alone: the slots alone would make every source share its
// limit with strangers whose addresses hash alike, and under a flood of many addresses every
// slot is shared; the table keeps an active source's bucket its own. The table alone forgets a
// source it pushes out, and a source that comes back starting full is a new burst each time the
// table is churned. Together, a source in the table has its own bucket, and one that comes back
// starts with no more than it had when it left, refilled since: never more than a bucket of its
// own that was never pushed out. A slot that has taken no bucket for a second is full, so a
// client new to the service gets its burst.
ReplyLimiter::ReplyLimiter(std::int32_t limitPerSecond, std::uint32_t placementSeed)
    : limit(limitPerSecond), seed(placementSeed | 1u), buckets() {
    for (double& at : fullAgainAt) at = std::numeric_limits<double>::lowest();
}

std::int32_t ReplyLimiter::setOf(std::uint32_t ipNumber) const {
    // Multiplicative hashing with an odd factor of the seed's choosing: the high bits mix every
    // byte of the address.
    const std::uint32_t mixed = (ipNumber ^ (seed >> 7)) * (seed * 0x9E3779B1u | 1u);
    return static_cast<std::int32_t>(mixed >> (32 - kSetBits));
}

std::int32_t ReplyLimiter::slotOf(std::uint32_t ipNumber) const {
    // Keyed by other functions of the seed than the set, so that addresses of one set spread
    // over the slots; the shifts fold the high bits back so that the top bits mix all of them.
    std::uint32_t mixed = (ipNumber + (seed * 0x85EBCA6Bu)) * (seed * 0xC2B2AE35u | 1u);
    mixed ^= mixed >> 16;
    mixed *= 0x7FEB352Du;
    mixed ^= mixed >> 15;
    mixed *= 0x846CA68Bu;
    return static_cast<std::int32_t>(mixed >> (32 - kSlotBits));
}

bool ReplyLimiter::allow(std::uint32_t ipNumber, double now) {
    Bucket* set = &buckets[static_cast<std::ptrdiff_t>(setOf(ipNumber)) * kWays];
    Bucket* bucket = nullptr;
    Bucket* oldest = &set[0];
    for (std::int32_t i = 0; i < kWays; ++i) {
        Bucket& b = set[i];
        if (b.used && b.ipNumber == ipNumber) {
            bucket = &b;
            break;
        }
        // A free entry before any used one, else the one seen longest ago.
        if (oldest->used && (!b.used || b.lastSeen < oldest->lastSeen)) oldest = &b;
    }
    if (bucket == nullptr) {
        bucket = oldest;
        if (bucket->used) {
            // The source pushed out leaves what it owes in its slot; a slot keeps the latest
            // time of those left in it, the emptiest bucket.
            double& at = fullAgainAt[slotOf(bucket->ipNumber)];
            const double full = bucket->lastSeen + (limit - bucket->tokens) / limit;
            if (full > at) at = full;
        }
        const double owed = fullAgainAt[slotOf(ipNumber)] - now;
        bucket->ipNumber = ipNumber;
        bucket->used = true;
        bucket->tokens = owed > 0 ? limit - owed * limit : limit;
        bucket->lastSeen = now;
    }

    const double elapsed = now - bucket->lastSeen;
    if (elapsed > 0) {
        bucket->tokens += elapsed * limit;
        if (bucket->tokens > limit) bucket->tokens = limit;
    }
    bucket->lastSeen = now;
    if (bucket->tokens < 1.0) return false;
    bucket->tokens -= 1.0;
    return true;
}

bool ReplyLimiter::allowIPv6(const std::uint8_t* address, double now) {
    constexpr std::int32_t kPrefixBytes = 8;  // the /64
    return allow(ipv6SourceKey(address, kPrefixBytes, seed), now);
}

std::int32_t ReplyLimiter::sourcesHeld() const {
    std::int32_t held = 0;
    for (const Bucket& b : buckets) held += b.used ? 1 : 0;
    return held;
}
