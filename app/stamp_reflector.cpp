// The Session-Reflector's step and its table of senders.
#include "app/stamp_reflector.h"

#include "app/source_key.h"

#include "stamp/reflector_packet.h"
#include "stamp/sender_packet.h"

#include <cstddef>

namespace {

constexpr std::int32_t kSets = StampReflector::kEntries / StampReflector::kWays;
static_assert(kSets * StampReflector::kWays == StampReflector::kEntries, "whole sets");
// The set is taken from the top 9 bits of the mixed sender.
constexpr int kSetBits = 9;
static_assert(kSets == 1 << kSetBits, "the set number has kSetBits bits");

// The TTL octet holds 0 to 255; anything else the caller passes is taken as unknown.
constexpr std::int32_t kUnknownTtl = 255;

// Where the reflector packet holds T3.
constexpr std::ptrdiff_t kTimestampOffset = 4;

// The timestamp's 64 bits in network byte order at p.
void storeTimestamp(std::uint8_t* p, stamp::NtpTimestamp t) {
    const std::uint64_t v = t.value();
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

}  // namespace

StampReflector::StampReflector(bool isStateful, stamp::ErrorEstimate estimate,
                               std::uint32_t placementSeed, Clock readClock)
    : stateful(isStateful),
      errorEstimate(estimate),
      seed(placementSeed | 1u),
      clock(readClock),
      uses(0),
      entries() {}

std::int32_t StampReflector::setOf(std::uint32_t ipNumber, std::uint16_t port) const {
    // Multiplicative hashing with odd factors of the seed's choosing over address and port: the
    // high bits mix every byte of both.
    std::uint32_t mixed = (ipNumber ^ (seed >> 7)) * (seed * 0x9E3779B1u | 1u);
    mixed ^= mixed >> 15;
    mixed += port;
    mixed *= (seed * 0x85EBCA6Bu) | 1u;
    mixed ^= mixed >> 13;
    mixed *= 0xC2B2AE35u;
    return static_cast<std::int32_t>(mixed >> (32 - kSetBits));
}

std::uint32_t StampReflector::nextSequenceOf(std::uint32_t ipNumber, std::uint16_t port) {
    Entry* set = &entries[static_cast<std::ptrdiff_t>(setOf(ipNumber, port)) * kWays];
    Entry* entry = nullptr;
    Entry* oldest = &set[0];
    for (std::int32_t i = 0; i < kWays; ++i) {
        Entry& e = set[i];
        if (e.used && e.ipNumber == ipNumber && e.port == port) {
            entry = &e;
            break;
        }
        // A free entry before any used one, else the one used longest ago.
        if (oldest->used && (!e.used || e.lastUse < oldest->lastUse)) oldest = &e;
    }
    if (entry == nullptr) {
        // A sender new to the table (or pushed out of it) starts from 0.
        entry = oldest;
        entry->ipNumber = ipNumber;
        entry->port = port;
        entry->used = true;
        entry->nextSequence = 0;
    }
    entry->lastUse = ++uses;
    return entry->nextSequence++;
}

std::int32_t StampReflector::reflect(const std::uint8_t* received, std::int32_t length,
                                     stamp::NtpTimestamp receiveTime, std::int32_t ttl,
                                     std::uint32_t ipNumber, std::uint16_t port,
                                     std::uint8_t* reply, std::int32_t replyCapacity) {
    stamp::SenderPacket sender;
    // Shorter than a sender packet: answering it would send more than it brought.
    if (length < static_cast<std::int32_t>(stamp::SENDER_PACKET_SIZE) || length > replyCapacity ||
        !stamp::readSenderPacket(received, static_cast<std::size_t>(length), &sender))
        return 0;

    stamp::ReflectorPacket p;
    p.sequence = stateful ? nextSequenceOf(ipNumber, port) : sender.sequence;
    p.errorEstimate = errorEstimate;
    p.ssid = sender.ssid;
    p.receiveTimestamp = receiveTime;
    p.senderSequence = sender.sequence;
    p.senderTimestamp = sender.timestamp;
    p.senderErrorEstimate = sender.errorEstimate;
    p.senderTtl = static_cast<std::uint8_t>(ttl >= 0 && ttl <= 255 ? ttl : kUnknownTtl);
    p.timestamp = receiveTime;
    stamp::writeReflectorPacket(p, reply, static_cast<std::size_t>(length));
    // T3 read last, after the whole reply (a long one takes a while to zero), so that the time of
    // sending leaves out as little as can be; it goes over the placeholder at octets 4 to 11.
    storeTimestamp(reply + kTimestampOffset, clock());
    return length;
}

std::int32_t StampReflector::reflectIPv6(const std::uint8_t* received, std::int32_t length,
                                         stamp::NtpTimestamp receiveTime, std::int32_t hopLimit,
                                         const std::uint8_t* address, std::uint16_t port,
                                         std::uint8_t* reply, std::int32_t replyCapacity) {
    // The hop limit stands where the TTL does: the octet means the same on both families.
    constexpr std::int32_t kWholeAddress = 16;
    return reflect(received, length, receiveTime, hopLimit,
                   stateful ? ipv6SourceKey(address, kWholeAddress, seed) : 0, port, reply,
                   replyCapacity);
}

std::int32_t StampReflector::sendersHeld() const {
    std::int32_t held = 0;
    for (const Entry& e : entries) held += e.used ? 1 : 0;
    return held;
}
