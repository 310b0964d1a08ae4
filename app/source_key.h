// The key under which the service's tables hold an IPv6 source: the reply limit's buckets and the
// reflector's senders are keyed by 32-bit IPv4 numbers, and an IPv6 source goes into them folded.
#pragma once

#include <cstdint>

// The first prefixBytes (8: the /64; 16: the whole address) of the IPv6 address at address,
// 16 bytes in network order, folded into 32 bits by a hash keyed with seed, so that a sender
// cannot choose sources whose keys coincide. Two sources that do coincide share an entry, which
// only ever limits more (the reply limit) or numbers one sender's replies on from another's (the
// stateful reflector, whose table forgets senders anyway). Each family's endpoint has tables of
// its own, so a key never meets an IPv4 number.
std::uint32_t ipv6SourceKey(const std::uint8_t* address, std::int32_t prefixBytes,
                            std::uint32_t seed);
