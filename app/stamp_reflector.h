// The Session-Reflector's step, free of sockets: from a received Session-Sender test packet, its
// receive time and the TTL it came with, the reply; stateless (the sender's sequence number
// copied) or stateful (a sequence of the reflector's own per sender, in a table of fixed size).
#pragma once

#include "stamp/error_estimate.h"
#include "stamp/ntp_timestamp.h"

#include <cstdint>

// Used by one thread; no allocation after construction, no lock. The object is large (the
// stateful table): make it with new.
class StampReflector {
public:
    // The stateful table: kEntries senders in sets of kWays; a sender not in the table takes the
    // entry of its set that was used longest ago, and starts again from 0 if it comes back.
    static constexpr std::int32_t kEntries = 4096;
    static constexpr std::int32_t kWays = 8;

    // Where T3 comes from: the NTP clock in the service, a clock of their own in the tests.
    using Clock = stamp::NtpTimestamp (*)();

    // stateful: a sequence per sender (address and port) counting from 0, else the sender's
    // copied. errorEstimate: of the reflector's T2 and T3. seed varies where senders land in the
    // table, so that a sender cannot pick addresses that all fall into one set. clock: read once
    // per reply, for T3.
    StampReflector(bool stateful, stamp::ErrorEstimate errorEstimate, std::uint32_t seed,
                   Clock clock);

    // The reply to the length bytes at received, which came at receiveTime (T2) from the sender
    // ipNumber (network byte order) and port (host byte order) in an IP packet of ttl (0 to 255;
    // 255 where the system cannot tell). Writes into reply[0, length): the sender's sequence
    // number (or, stateful, the sender's own count), T3 read from the clock as the last thing
    // before returning, the Error Estimate, the SSID copied (zero unless the sender set one),
    // T2, the sender's sequence number, timestamp and Error Estimate copied, its TTL, and zero
    // in every MBZ and padding octet. Returns length, the reply's size: the same as the
    // packet's, never more. Returns 0, writing nothing and counting nothing in the stateful
    // table, for a packet shorter than 44 octets (it is not answered) or a length above
    // replyCapacity. Reads nothing past received[length - 1].
    std::int32_t reflect(const std::uint8_t* received, std::int32_t length,
                         stamp::NtpTimestamp receiveTime, std::int32_t ttl, std::uint32_t ipNumber,
                         std::uint16_t port, std::uint8_t* reply, std::int32_t replyCapacity);

    // The same for a sender of IPv6 address (16 bytes, network order) and port: the address is
    // folded into the table's key (app/source_key.h); a reflector is used for one family.
    std::int32_t reflectIPv6(const std::uint8_t* received, std::int32_t length,
                             stamp::NtpTimestamp receiveTime, std::int32_t hopLimit,
                             const std::uint8_t* address, std::uint16_t port, std::uint8_t* reply,
                             std::int32_t replyCapacity);

    // The number of senders that have an entry in the stateful table, at most kEntries; 0 when
    // stateless.
    std::int32_t sendersHeld() const;

private:
    struct Entry {
        std::uint32_t ipNumber;
        std::uint16_t port;
        bool used;
        std::uint32_t nextSequence;
        std::uint64_t lastUse;  // the reflector's count of packets at the entry's last use
    };

    // The sequence number of the next reply to the sender, counted in its entry.
    std::uint32_t nextSequenceOf(std::uint32_t ipNumber, std::uint16_t port);
    std::int32_t setOf(std::uint32_t ipNumber, std::uint16_t port) const;

    bool stateful;
    stamp::ErrorEstimate errorEstimate;
    std::uint32_t seed;
    Clock clock;
    std::uint64_t uses;
    Entry entries[kEntries];
};
