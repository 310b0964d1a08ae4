// The Session-Sender packet: every field at its offset against bytes written out by hand,
// padding and MBZ zero, sizes below the least refused, and the reader's length limit.
#include "stamp/sender_packet.h"

#include "tests/stamp/packet_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using stamp::SenderPacket;
using stampTest::bytesOf;
using stampTest::hexOf;

const SenderPacket kPacket{0x01020304u, {0xE8754700u, 0x80000001u}, {true, false, 5, 135}, 0x0A0Bu};
// sequence | T1 seconds, fraction | S=1 Z=0 Scale 5, Multiplier 135 | SSID | 28 MBZ
const char* const kBytes =
    "01020304 e8754700 80000001 8587 0a0b"
    "00000000000000000000000000000000000000000000000000000000";

TEST(SenderPacket, FieldsLieAtTheirOffsets) {
    std::vector<std::uint8_t> buffer(44, 0xAA);
    ASSERT_EQ(44u, stamp::writeSenderPacket(kPacket, buffer.data(), buffer.size()));
    EXPECT_EQ(hexOf(bytesOf(kBytes)), hexOf(buffer));

    SenderPacket read{};
    const std::vector<std::uint8_t> bytes = bytesOf(kBytes);
    ASSERT_TRUE(stamp::readSenderPacket(bytes.data(), bytes.size(), &read));
    EXPECT_EQ(kPacket.sequence, read.sequence);
    EXPECT_EQ(kPacket.timestamp, read.timestamp);
    EXPECT_EQ(kPacket.errorEstimate, read.errorEstimate);
    EXPECT_EQ(kPacket.ssid, read.ssid);
}

TEST(SenderPacket, ExtremeFieldsRoundTrip) {
    const SenderPacket packets[] = {
        {0, {0, 0}, {false, false, 0, 0}, 0},
        {0xFFFFFFFFu, {0xFFFFFFFFu, 0xFFFFFFFFu}, {true, true, 63, 255}, 0xFFFF},
        {999, {3918196800u, 1}, {false, false, 0, 5}, 0},
    };
    for (const SenderPacket& p : packets) {
        std::uint8_t buffer[44];
        ASSERT_EQ(44u, stamp::writeSenderPacket(p, buffer, sizeof buffer));
        SenderPacket read{};
        ASSERT_TRUE(stamp::readSenderPacket(buffer, sizeof buffer, &read));
        EXPECT_EQ(p.sequence, read.sequence);
        EXPECT_EQ(p.timestamp, read.timestamp);
        EXPECT_EQ(p.errorEstimate, read.errorEstimate);
        EXPECT_EQ(p.ssid, read.ssid);
    }
}

// Padding of any length, odd ones too, is zero; the byte past the given size is left alone.
TEST(SenderPacket, PaddingIsZeroAndTheWriterStopsAtTheSize) {
    for (const std::size_t size :
         {std::size_t{45}, std::size_t{47}, std::size_t{64}, std::size_t{1472}}) {
        std::vector<std::uint8_t> buffer(size + 1, 0xAA);
        ASSERT_EQ(size, stamp::writeSenderPacket(kPacket, buffer.data(), size));
        EXPECT_EQ(hexOf(bytesOf(kBytes)), hexOf(buffer.data(), 44)) << size;
        for (std::size_t i = 44; i < size; ++i) ASSERT_EQ(0, buffer[i]) << size << " at " << i;
        EXPECT_EQ(0xAA, buffer[size]) << size;
    }
}

TEST(SenderPacket, SizesBelowTheLeastAreRefusedAndNothingIsWritten) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{41}, std::size_t{43}}) {
        std::vector<std::uint8_t> buffer(44, 0xAA);
        EXPECT_EQ(0u, stamp::writeSenderPacket(kPacket, buffer.data(), size)) << size;
        EXPECT_EQ(std::vector<std::uint8_t>(44, 0xAA), buffer) << size;
    }
    EXPECT_EQ(0u, stamp::writeSenderPacket(kPacket, nullptr, 44));
}

// Shorter than 44 octets is no sender packet, and the reader leaves the record alone; MBZ octets
// and padding that are not zero are ignored, as a receiver must.
TEST(SenderPacket, ReaderTakesFortyFourOctetsOrMoreAndIgnoresMbz) {
    const std::vector<std::uint8_t> bytes = bytesOf(kBytes);
    for (const std::size_t length : {std::size_t{0}, std::size_t{13}, std::size_t{43}}) {
        const std::vector<std::uint8_t> shortPacket = stampTest::exactly(bytes, length);
        SenderPacket read{7, {8, 9}, {false, false, 1, 1}, 10};
        EXPECT_FALSE(stamp::readSenderPacket(shortPacket.data(), length, &read)) << length;
        EXPECT_EQ(7u, read.sequence) << length;
        EXPECT_EQ(10u, read.ssid) << length;
    }
    SenderPacket read{};
    EXPECT_FALSE(stamp::readSenderPacket(nullptr, 44, &read));

    std::vector<std::uint8_t> noisy = bytes;
    noisy[16] = 0xFF;
    noisy[43] = 0x01;
    noisy.resize(45, 0x5A);
    const std::vector<std::uint8_t> odd = stampTest::exactly(noisy, noisy.size());
    ASSERT_TRUE(stamp::readSenderPacket(odd.data(), odd.size(), &read));
    EXPECT_EQ(kPacket.sequence, read.sequence);
    EXPECT_EQ(kPacket.ssid, read.ssid);
}

}  // namespace
