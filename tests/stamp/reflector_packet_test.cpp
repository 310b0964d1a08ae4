// The Session-Reflector packet: every field at its offset against bytes written out by hand,
// the forms a reply is read as (44 octets and more, TWAMP-Light-shaped 41 to 43, too short or
// other), and the reader's length limit.
#include "stamp/reflector_packet.h"

#include "tests/stamp/packet_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using stamp::ReflectorForm;
using stamp::ReflectorPacket;
using stampTest::bytesOf;
using stampTest::hexOf;

// No two fields of the same type hold the same value, so a swapped pair shows up as a mismatch. T1
// and T2 share their seconds and differ in the fraction alone.
const ReflectorPacket kPacket{
    0x11121314u,                 // sequence
    {0xE8754701u, 0x00000010u},  // T3
    {false, false, 0, 5},        // Error Estimate
    0x0102u,                     // SSID
    {0xE8754700u, 0xFFFFFFF0u},  // T2
    0x21222324u,                 // the sender's sequence
    {0xE8754700u, 0x80000001u},  // T1
    {true, false, 5, 135},       // the sender's Error Estimate
    64,                          // the sender's TTL
};
// The rows end at octets 16, 24, 38 and 44, which puts the TTL at offset 40: 41 octets are the
// fewest that carry it. The sender's Error Estimate packs S=1, Z=0, Scale 5 and Multiplier 135 as
// 0x8000 + 0x0500 + 0x87 = 0x8587.
const char* const kBytes =
    "11121314 e8754701 00000010 0005 0102"  // sequence, T3, Error Estimate, SSID
    "e8754700 fffffff0"                     // T2
    "21222324 e8754700 80000001 8587"       // the sender's sequence, T1, Error Estimate
    "0000 40 000000";                       // MBZ, TTL, MBZ

// EXPECT, not ASSERT, so that one wrong field does not hide the others.
void expectFields(const ReflectorPacket& expected, const ReflectorPacket& read) {
    EXPECT_EQ(expected.sequence, read.sequence);
    EXPECT_EQ(expected.timestamp, read.timestamp);
    EXPECT_EQ(expected.errorEstimate, read.errorEstimate);
    EXPECT_EQ(expected.ssid, read.ssid);
    EXPECT_EQ(expected.receiveTimestamp, read.receiveTimestamp);
    EXPECT_EQ(expected.senderSequence, read.senderSequence);
    EXPECT_EQ(expected.senderTimestamp, read.senderTimestamp);
    EXPECT_EQ(expected.senderErrorEstimate, read.senderErrorEstimate);
    EXPECT_EQ(expected.senderTtl, read.senderTtl);
}

TEST(ReflectorPacket, FieldsLieAtTheirOffsets) {
    // Filled with 0xAA so that an octet the writer skips, MBZ included, differs from the expected
    // zero.
    std::vector<std::uint8_t> buffer(44, 0xAA);
    ASSERT_EQ(44u, stamp::writeReflectorPacket(kPacket, buffer.data(), buffer.size()));
    EXPECT_EQ(hexOf(bytesOf(kBytes)), hexOf(buffer));

    // Reads the handwritten bytes, not the writer's output: a wrong offset shared by writer and
    // reader would cancel out in a round trip.
    ReflectorPacket read{};
    const std::vector<std::uint8_t> bytes = bytesOf(kBytes);
    ASSERT_EQ(ReflectorForm::stamp, stamp::readReflectorPacket(bytes.data(), bytes.size(), &read));
    expectFields(kPacket, read);
}

TEST(ReflectorPacket, ExtremeFieldsRoundTrip) {
    // All bits clear, then all bits set: the first shows a stray bit, the second a field cut
    // short. Scale 63 and Multiplier 255 fill their 6 and 8 bits, which with S and Z make up the
    // 16 of an Error Estimate.
    const ReflectorPacket packets[] = {
        {0, {0, 0}, {false, false, 0, 0}, 0, {0, 0}, 0, {0, 0}, {false, false, 0, 0}, 0},
        {0xFFFFFFFFu,
         {0xFFFFFFFFu, 0xFFFFFFFFu},
         {true, true, 63, 255},
         0xFFFF,
         {0xFFFFFFFFu, 0xFFFFFFFFu},
         0xFFFFFFFFu,
         {0xFFFFFFFFu, 0xFFFFFFFFu},
         {true, true, 63, 255},
         255},
    };
    for (const ReflectorPacket& p : packets) {
        std::uint8_t buffer[44];
        ASSERT_EQ(44u, stamp::writeReflectorPacket(p, buffer, sizeof buffer));
        ReflectorPacket read{};
        ASSERT_EQ(ReflectorForm::stamp, stamp::readReflectorPacket(buffer, sizeof buffer, &read));
        expectFields(p, read);
    }
}

TEST(ReflectorPacket, PaddingIsZeroAndShortSizesAreRefused) {
    for (const std::size_t size : {std::size_t{45}, std::size_t{333}}) {
        // One octet more than the writer is told of, as a guard against writing past size.
        std::vector<std::uint8_t> buffer(size + 1, 0xAA);
        ASSERT_EQ(size, stamp::writeReflectorPacket(kPacket, buffer.data(), size));
        EXPECT_EQ(hexOf(bytesOf(kBytes)), hexOf(buffer.data(), 44)) << size;
        for (std::size_t i = 44; i < size; ++i) ASSERT_EQ(0, buffer[i]) << size << " at " << i;
        EXPECT_EQ(0xAA, buffer[size]) << size;
    }
    // 41 and 43 octets can be read as a TWAMP-Light reply, yet the writer refuses them. The buffer
    // really has 44, so a wrong write would show as a changed octet and not as an overrun.
    for (const std::size_t size : {std::size_t{0}, std::size_t{41}, std::size_t{43}}) {
        std::vector<std::uint8_t> buffer(44, 0xAA);
        EXPECT_EQ(0u, stamp::writeReflectorPacket(kPacket, buffer.data(), size)) << size;
        EXPECT_EQ(std::vector<std::uint8_t>(44, 0xAA), buffer) << size;
    }
}

// Each received packet is copied into a block of exactly its length, so that a read past it is
// a fault under AddressSanitizer.
TEST(ReflectorPacket, FormsByLengthAndMbz) {
    struct Case {
        const char* name;
        std::size_t length;   // of the packet's first 44 octets that it has
        std::size_t padding;  // octets after those 44
        // Counted in the packet before it is cut to its length, so it must lie below 44 + padding.
        int setOffset;        // a byte made not zero, or -1
        ReflectorForm form;
    };
    // A non-zero octet at 41 or 43 turns a 44-octet reply into the TWAMP-Light form, one at 38 or
    // 39 rejects the packet at either length tried, and one from 44 on changes nothing.
    const Case cases[] = {
        {"empty", 0, 0, -1, ReflectorForm::none},
        {"40 octets", 40, 0, -1, ReflectorForm::none},
        {"41 octets", 41, 0, -1, ReflectorForm::twampLight},
        {"42 octets", 42, 0, -1, ReflectorForm::twampLight},
        {"43 octets", 43, 0, -1, ReflectorForm::twampLight},
        {"44 octets", 44, 0, -1, ReflectorForm::stamp},
        {"45 octets, zero padding", 44, 1, -1, ReflectorForm::stamp},
        {"1473 octets, zero padding", 44, 1429, -1, ReflectorForm::stamp},
        {"TWAMP-Light padding at 41", 44, 0, 41, ReflectorForm::twampLight},
        {"TWAMP-Light padding at 43", 44, 16, 43, ReflectorForm::twampLight},
        {"MBZ 38 not zero", 44, 0, 38, ReflectorForm::none},
        {"MBZ 39 not zero, 41 octets", 41, 0, 39, ReflectorForm::none},
        {"SSID not zero", 44, 0, 14, ReflectorForm::stamp},
        {"padding not zero", 44, 4, 44, ReflectorForm::stamp},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> packet = bytesOf(kBytes);
        // Padding is added before the octet is set, since offset 44 exists only after the resize.
        packet.resize(44 + c.padding, 0);
        // OR leaves the octet non-zero whatever it held: the SSID's 0x01 at offset 14 becomes
        // 0x5B.
        if (c.setOffset >= 0) packet[static_cast<std::size_t>(c.setOffset)] |= 0x5A;
        const std::size_t length = c.length + c.padding;
        const std::vector<std::uint8_t> received = stampTest::exactly(packet, length);
        ReflectorPacket read{};
        // A marker that differs from the packet's own sequence, so a rejected read that still
        // stored it would be noticed.
        read.sequence = 77;
        EXPECT_EQ(c.form, stamp::readReflectorPacket(received.data(), length, &read)) << c.name;
        if (c.form == ReflectorForm::none) {
            EXPECT_EQ(77u, read.sequence) << c.name << ": the record is left alone";
        } else {
            // Only the sender's fields are compared: they end at octet 40, so the shortest
            // accepted packet holds them, and no accepted case alters them.
            EXPECT_EQ(kPacket.senderSequence, read.senderSequence) << c.name;
            EXPECT_EQ(kPacket.senderTimestamp, read.senderTimestamp) << c.name;
            EXPECT_EQ(kPacket.senderErrorEstimate, read.senderErrorEstimate) << c.name;
            EXPECT_EQ(kPacket.senderTtl, read.senderTtl) << c.name;
        }
    }
    // The length alone would be accepted, so only the null pointer can cause the refusal.
    ReflectorPacket read{};
    EXPECT_EQ(ReflectorForm::none, stamp::readReflectorPacket(nullptr, 44, &read));
}

}  // namespace
