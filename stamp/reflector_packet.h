// The Session-Reflector test packet of unauthenticated mode, in network byte order:
//
//   offset  size  field
//        0     4  sequence number (the reflector's own, or the sender's copied)
//        4     8  timestamp (T3, its send time)
//       12     2  Error Estimate (of T2 and T3)
//       14     2  SSID (zero unless sessions are told apart by it)
//       16     8  receive timestamp (T2)
//       24     4  the sender's sequence number  (copied from the sender's packet)
//       28     8  the sender's timestamp (T1)   (copied)
//       36     2  the sender's Error Estimate   (copied)
//       38     2  MBZ
//       40     1  the sender's TTL (of the IP packet that brought it)
//       41     3  MBZ
//       44        padding, to the size of the sender's packet
//
// A TWAMP-Light reflector's reply has the same first 41 octets and its own padding after them,
// of any content: such a reply is read too, as TWAMP-Light-shaped.
#pragma once

#include "stamp/error_estimate.h"
#include "stamp/ntp_timestamp.h"

#include <cstddef>
#include <cstdint>

namespace stamp {

// The least size of a reflector packet, and of a TWAMP-Light reflector's reply.
constexpr std::size_t REFLECTOR_PACKET_SIZE = 44;
constexpr std::size_t TWAMP_LIGHT_PACKET_SIZE = 41;

struct ReflectorPacket {
    std::uint32_t sequence;
    NtpTimestamp timestamp;  // T3
    ErrorEstimate errorEstimate;
    std::uint16_t ssid;
    NtpTimestamp receiveTimestamp;  // T2
    std::uint32_t senderSequence;
    NtpTimestamp senderTimestamp;  // T1
    ErrorEstimate senderErrorEstimate;
    std::uint8_t senderTtl;
};

// What a received packet was read as.
enum class ReflectorForm {
    none,        // not a reflector packet: shorter than 41 octets, or MBZ octets 38-39 not zero
    twampLight,  // the first 41 octets, then under 3 octets or padding whose octets 41-43 are not
                 // zero
    stamp,       // 44 octets or more, octets 41-43 zero
};

// Writes p into buffer[0, size): its fields at their offsets and every other byte zero (MBZ and
// padding). Returns size; 0 and nothing written when size is below REFLECTOR_PACKET_SIZE or
// buffer is null. Reads and writes nothing past size.
std::size_t writeReflectorPacket(const ReflectorPacket& p, std::uint8_t* buffer, std::size_t size);

// Reads the reflector packet in data[0, length) and says which form it has; *p is filled for
// twampLight and stamp, untouched for none. Reads nothing past length. The MBZ octets 38-39 lie
// within the timestamps of an authenticated-mode packet, so a packet with them not zero is not
// read as one of these forms; octets 14-15 are the SSID and are not checked, and the padding is
// not looked at.
ReflectorForm readReflectorPacket(const std::uint8_t* data, std::size_t length, ReflectorPacket* p);

}  // namespace stamp
