// The reflection guard's token buckets.
#include "app/reply_limiter.h"

#include <cstddef>

namespace {

constexpr std::int32_t kSets = ReplyLimiter::kEntries / ReplyLimiter::kWays;
static_assert(kSets * ReplyLimiter::kWays == ReplyLimiter::kEntries, "whole sets");
// The set is taken from the top 9 bits of the mixed address.
constexpr int kSetBits = 9;
static_assert(kSets == 1 << kSetBits, "the set number has kSetBits bits");

}  // namespace

ReplyLimiter::ReplyLimiter(std::int32_t limitPerSecond, std::uint32_t placementSeed)
    : limit(limitPerSecond), seed(placementSeed | 1u), buckets() {}

std::int32_t ReplyLimiter::setOf(std::uint32_t ipNumber) const {
    // Multiplicative hashing with an odd factor of the seed's choosing: the high bits mix every
    // byte of the address.
    const std::uint32_t mixed = (ipNumber ^ (seed >> 7)) * (seed * 0x9E3779B1u | 1u);
    return static_cast<std::int32_t>(mixed >> (32 - kSetBits));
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
        bucket->ipNumber = ipNumber;
        bucket->used = true;
        bucket->tokens = limit;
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

std::int32_t ReplyLimiter::sourcesHeld() const {
    std::int32_t held = 0;
    for (const Bucket& b : buckets) held += b.used ? 1 : 0;
    return held;
}
