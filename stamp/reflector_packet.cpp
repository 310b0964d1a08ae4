// The Session-Reflector test packet: its writer and reader.
#include "stamp/reflector_packet.h"

#include "stamp/byte_order_internal.h"

#include <cstring>

namespace stamp {

// Converts between the packet struct and its octets at fixed offsets. The writer clears the whole
// buffer before storing the fields, which is what leaves octets 38-39, 41-43 and the padding zero.
// The reader makes its rejections before it touches the output, and tells the two accepted forms
// apart last, so a packet from the writer reads back as stamp.
std::size_t writeReflectorPacket(const ReflectorPacket& p, std::uint8_t* buffer, std::size_t size) {
    if (buffer == nullptr || size < REFLECTOR_PACKET_SIZE) return 0;
    std::memset(buffer, 0, size);
    wire::store32(buffer, p.sequence);
    wire::storeTimestamp(buffer + 4, p.timestamp);
    wire::store16(buffer + 12, p.errorEstimate.encode());
    wire::store16(buffer + 14, p.ssid);
    wire::storeTimestamp(buffer + 16, p.receiveTimestamp);
    wire::store32(buffer + 24, p.senderSequence);
    wire::storeTimestamp(buffer + 28, p.senderTimestamp);
    wire::store16(buffer + 36, p.senderErrorEstimate.encode());
    buffer[40] = p.senderTtl;
    return size;
}

ReflectorForm readReflectorPacket(const std::uint8_t* data, std::size_t length,
                                  ReflectorPacket* p) {
    if (data == nullptr || length < TWAMP_LIGHT_PACKET_SIZE) return ReflectorForm::none;
    if (!wire::allZero(data + 38, 2)) return ReflectorForm::none;
    p->sequence = wire::load32(data);
    p->timestamp = wire::loadTimestamp(data + 4);
    p->errorEstimate = ErrorEstimate::decode(wire::load16(data + 12));
    p->ssid = wire::load16(data + 14);
    p->receiveTimestamp = wire::loadTimestamp(data + 16);
    p->senderSequence = wire::load32(data + 24);
    p->senderTimestamp = wire::loadTimestamp(data + 28);
    p->senderErrorEstimate = ErrorEstimate::decode(wire::load16(data + 36));
    p->senderTtl = data[40];
    // The length test has to come first, as it keeps the check of octets 41-43 inside the data: a
    // reply of 42 octets stops there and is twampLight.
    if (length >= REFLECTOR_PACKET_SIZE && wire::allZero(data + 41, 3)) return ReflectorForm::stamp;
    return ReflectorForm::twampLight;
}

}  // namespace stamp
