// The Session-Sender test packet of unauthenticated mode, in network byte order:
//
//   offset  size  field
//        0     4  sequence number
//        4     8  timestamp (T1, its send time)
//       12     2  Error Estimate
//       14     2  SSID (zero unless sessions are told apart by it)
//       16    28  MBZ
//       44        padding, to the packet's size
#pragma once

#include "stamp/error_estimate.h"
#include "stamp/ntp_timestamp.h"

#include <cstddef>
#include <cstdint>

namespace stamp {

// The least size of a sender packet; a longer one is padded.
constexpr std::size_t SENDER_PACKET_SIZE = 44;

struct SenderPacket {
    std::uint32_t sequence;
    NtpTimestamp timestamp;
    ErrorEstimate errorEstimate;
    std::uint16_t ssid;
};

// Writes p into buffer[0, size): its fields at their offsets and every other byte zero (MBZ and
// padding). Returns size; 0 and nothing written when size is below SENDER_PACKET_SIZE or buffer
// is null. Reads and writes nothing past size.
std::size_t writeSenderPacket(const SenderPacket& p, std::uint8_t* buffer, std::size_t size);

// Reads the sender packet in data[0, length): true with *p filled when length is
// SENDER_PACKET_SIZE or more; false, *p untouched, for a shorter packet or null data. The MBZ
// octets and the padding are not looked at: a receiver ignores them, and what follows byte 43
// may be extensions of a newer sender.
bool readSenderPacket(const std::uint8_t* data, std::size_t length, SenderPacket* p);

}  // namespace stamp
