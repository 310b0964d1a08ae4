// The reflector's step on a clock of the test's own: which packets get a reply and of what size,
// every field of the reply, the stateful sequence per sender and its table of fixed size.
#include "app/stamp_reflector.h"

#include "stamp/reflector_packet.h"
#include "stamp/sender_packet.h"

#include "tests/support/heap_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kSource = 0x0100007Fu;  // 127.0.0.1, network byte order
constexpr std::uint32_t kSeed = 862;
const stamp::ErrorEstimate kOurs{false, false, 2, 250};
const stamp::NtpTimestamp kT2{0xE8000000u, 0x12345678u};

// The test's clock: every reading one unit later than the one before, and counted.
int readings = 0;
stamp::NtpTimestamp testClock() {
    ++readings;
    return stamp::NtpTimestamp{0xE8000001u, static_cast<std::uint32_t>(readings)};
}

std::unique_ptr<StampReflector> reflectorOf(bool stateful) {
    readings = 0;
    return std::unique_ptr<StampReflector>(new StampReflector(stateful, kOurs, kSeed, testClock));
}

// A sender packet of size octets, its padding (and the MBZ octets, which a reflector ignores)
// not zero, so that a reply that copies them shows it.
std::vector<std::uint8_t> senderPacket(std::uint32_t sequence, std::size_t size,
                                       std::uint16_t ssid = 0) {
    std::vector<std::uint8_t> bytes(size, 0xA5);
    if (size >= stamp::SENDER_PACKET_SIZE) {
        const stamp::SenderPacket p{sequence, stamp::NtpTimestamp{0xE7FFFFFFu, 0xCAFEF00Du},
                                    stamp::ErrorEstimate{true, false, 5, 17}, ssid};
        stamp::writeSenderPacket(p, bytes.data(), size);
        for (std::size_t i = 16; i < size; ++i) bytes[i] = 0xA5;
    }
    return bytes;
}

TEST(StampReflector, AnswersOnlyPacketsOf44OctetsOrMoreWithTheirSize) {
    struct Case {
        std::size_t size;
        std::int32_t capacity;
        std::int32_t replied;
    } cases[] = {
        {0, 2048, 0},       {1, 2048, 0},    {43, 2048, 0},  // too short: never answered
        {44, 2048, 44},     {45, 2048, 45},  {1472, 2048, 1472},
        {2048, 2048, 2048}, {2049, 2048, 0},  // longer than the reply's room: dropped, not cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " octets");
        auto reflector = reflectorOf(false);
        const std::vector<std::uint8_t> in = senderPacket(7, c.size);
        std::vector<std::uint8_t> reply(static_cast<std::size_t>(c.capacity) + 16, 0xEE);
        const std::uint8_t* data = in.empty() ? nullptr : in.data();
        EXPECT_EQ(c.replied, reflector->reflect(data, static_cast<std::int32_t>(c.size), kT2, 64,
                                                kSource, 40000, reply.data(), c.capacity));
        // Nothing is written past the reply, nor anything at all for a packet not answered.
        std::size_t untouched = 0;
        for (std::uint8_t b : reply) untouched += b == 0xEE ? 1 : 0;
        EXPECT_EQ(reply.size() - static_cast<std::size_t>(c.replied), untouched);
        // The clock is read for a reply only.
        EXPECT_EQ(c.replied > 0 ? 1 : 0, readings);
    }
}

TEST(StampReflector, TheReplyCopiesTheSenderAndStampsBothTimes) {
    struct Case {
        std::int32_t ttl;
        std::uint8_t carried;
    } cases[] = {{64, 64}, {1, 1}, {0, 0}, {255, 255}, {-1, 255}, {256, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TTL " << c.ttl);
        auto reflector = reflectorOf(false);
        const std::vector<std::uint8_t> in = senderPacket(0xFFFFFFF0u, 100, 0xBEEF);
        std::vector<std::uint8_t> reply(in.size());
        ASSERT_EQ(
            100, reflector->reflect(in.data(), 100, kT2, c.ttl, kSource, 40000, reply.data(), 100));
        stamp::ReflectorPacket p;
        ASSERT_EQ(stamp::ReflectorForm::stamp, stamp::readReflectorPacket(reply.data(), 100, &p));
        EXPECT_EQ(0xFFFFFFF0u, p.sequence);  // stateless: the sender's own
        EXPECT_EQ((stamp::NtpTimestamp{0xE8000001u, 1}), p.timestamp);  // T3, the one reading
        EXPECT_EQ(kOurs, p.errorEstimate);
        EXPECT_EQ(0xBEEF, p.ssid);
        EXPECT_EQ(kT2, p.receiveTimestamp);
        EXPECT_EQ(0xFFFFFFF0u, p.senderSequence);
        EXPECT_EQ((stamp::NtpTimestamp{0xE7FFFFFFu, 0xCAFEF00Du}), p.senderTimestamp);
        EXPECT_EQ((stamp::ErrorEstimate{true, false, 5, 17}), p.senderErrorEstimate);
        EXPECT_EQ(c.carried, p.senderTtl);
        // MBZ and padding zero, whatever the sender's held.
        for (std::size_t i : {38u, 39u, 41u, 42u, 43u}) EXPECT_EQ(0, reply[i]) << "octet " << i;
        for (std::size_t i = 44; i < reply.size(); ++i) ASSERT_EQ(0, reply[i]) << "octet " << i;
    }
}

// The sequence numbers of replies to packets from the given senders (ports of 127.0.0.1), in turn.
std::vector<std::uint32_t> sequencesOf(StampReflector& reflector,
                                       const std::vector<std::uint16_t>& ports) {
    std::vector<std::uint32_t> got;
    std::uint8_t reply[44];
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::vector<std::uint8_t> in = senderPacket(1000 + static_cast<std::uint32_t>(i), 44);
        if (reflector.reflect(in.data(), 44, kT2, 64, kSource, ports[i], reply, 44) != 44) continue;
        stamp::ReflectorPacket p;
        stamp::readReflectorPacket(reply, 44, &p);
        got.push_back(p.sequence);
        EXPECT_EQ(1000 + i, p.senderSequence);  // the sender's own number still copied
    }
    return got;
}

TEST(StampReflector, StatefulCountsEachSenderFromZero) {
    auto stateful = reflectorOf(true);
    // Two ports of one address are two senders.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 0, 2, 1, 3}),
              sequencesOf(*stateful, {5000, 5000, 5001, 5000, 5001, 5000}));
    // A short packet is not answered and not counted.
    std::uint8_t reply[44];
    const std::vector<std::uint8_t> shortPacket(43, 0);
    EXPECT_EQ(0, stateful->reflect(shortPacket.data(), 43, kT2, 64, kSource, 5000, reply, 44));
    EXPECT_EQ((std::vector<std::uint32_t>{4}), sequencesOf(*stateful, {5000}));
    EXPECT_EQ(2, stateful->sendersHeld());

    auto stateless = reflectorOf(false);
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 1001, 1002}),
              sequencesOf(*stateless, {5000, 5000, 5001}));
    EXPECT_EQ(0, stateless->sendersHeld());
}

// Over IPv6 a sender is its whole address and its port: addresses that differ in any byte are
// senders apart; the hop limit goes where the TTL does.
TEST(StampReflector, StatefulCountsEachIPv6SenderFromZero) {
    auto stateful = reflectorOf(true);
    std::uint8_t reply[44];
    const std::vector<std::uint8_t> in = senderPacket(7, 44);
    auto sequenceFor = [&](int differingByte, std::uint16_t port, std::int32_t hopLimit) {
        std::uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8};
        if (differingByte >= 0) address[differingByte] ^= 0x80;
        EXPECT_EQ(44,
                  stateful->reflectIPv6(in.data(), 44, kT2, hopLimit, address, port, reply, 44));
        stamp::ReflectorPacket p;
        stamp::readReflectorPacket(reply, 44, &p);
        EXPECT_EQ(hopLimit, p.senderTtl);
        return p.sequence;
    };
    EXPECT_EQ(0u, sequenceFor(-1, 5000, 64));
    EXPECT_EQ(1u, sequenceFor(-1, 5000, 1));
    EXPECT_EQ(0u, sequenceFor(15, 5000, 255));  // the interface identifier's last byte
    EXPECT_EQ(0u, sequenceFor(0, 5000, 64));    // the prefix's first
    EXPECT_EQ(0u, sequenceFor(-1, 5001, 64));
    EXPECT_EQ(2u, sequenceFor(-1, 5000, 64));
    EXPECT_EQ(4, stateful->sendersHeld());

    auto stateless = reflectorOf(false);
    const std::uint8_t address[16] = {};
    EXPECT_EQ(44, stateless->reflectIPv6(in.data(), 44, kT2, 64, address, 1, reply, 44));
    stamp::ReflectorPacket p;
    stamp::readReflectorPacket(reply, 44, &p);
    EXPECT_EQ(7u, p.sequence);
}

TEST(StampReflector, AFloodOfSendersKeepsTheTableBoundedAndTheOldestMakesRoom) {
    auto reflector = reflectorOf(true);
    std::uint8_t reply[44];
    const std::vector<std::uint8_t> in = senderPacket(0, 44);
    auto sequenceFor = [&](std::uint32_t ip, std::uint16_t port) {
        EXPECT_EQ(44, reflector->reflect(in.data(), 44, kT2, 64, ip, port, reply, 44));
        stamp::ReflectorPacket p;
        stamp::readReflectorPacket(reply, 44, &p);
        return p.sequence;
    };
    // A sender that sends between every two packets of a flood from 100,000 others (of
    // 10.0.0.0/8) is never the oldest of its set: it keeps its count.
    const long allocationsBefore = heap::allocations.load();
    std::uint32_t steady = 0;
    for (std::uint32_t i = 0; i < 100000; ++i) {
        sequenceFor(0x0000000Au | (i << 8), static_cast<std::uint16_t>(i));
        ASSERT_EQ(steady++, sequenceFor(kSource, 40000));
    }
    EXPECT_EQ(allocationsBefore, heap::allocations.load());
    EXPECT_EQ(StampReflector::kEntries, reflector->sendersHeld());
    // The first of the flood has long been pushed out: it starts again from 0.
    EXPECT_EQ(0u, sequenceFor(0x0000000Au, 0));
}

}  // namespace
