// The Session-Sender test packet: its writer and reader.
#include "stamp/sender_packet.h"

#include "stamp/byte_order_internal.h"

#include <cstring>

namespace stamp {

// Both functions refuse a null pointer or fewer than 44 bytes before they touch memory, then use
// the same fixed offsets, so a moved field must move in both.
std::size_t writeSenderPacket(const SenderPacket& p, std::uint8_t* buffer, std::size_t size) {
    if (buffer == nullptr || size < SENDER_PACKET_SIZE) return 0;
    // This comes before the stores, which fill bytes 0 to 15 only; run later, it would wipe them.
    std::memset(buffer, 0, size);
    wire::store32(buffer, p.sequence);
    wire::storeTimestamp(buffer + 4, p.timestamp);
    wire::store16(buffer + 12, p.errorEstimate.encode());
    wire::store16(buffer + 14, p.ssid);
    return size;
}

bool readSenderPacket(const std::uint8_t* data, std::size_t length, SenderPacket* p) {
    if (data == nullptr || length < SENDER_PACKET_SIZE) return false;
    p->sequence = wire::load32(data);
    p->timestamp = wire::loadTimestamp(data + 4);
    p->errorEstimate = ErrorEstimate::decode(wire::load16(data + 12));
    p->ssid = wire::load16(data + 14);
    return true;
}

}  // namespace stamp
