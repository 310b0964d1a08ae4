// The probe's datagrams and the check of their replies: the replies expected here are built from
// the service's rules (prefix, text cut to 494 bytes, line feed up to 493, zero bytes), not from
// the probe's code.
#include "probe/payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string kPrefix = "SERVER RECEIVED: ";

std::string morvaneReplyTo(const std::string& datagram) {
    std::string line = kPrefix + datagram.substr(0, 512) + "\n";
    line = line.substr(0, 511);
    return line + std::string(512 - line.size(), '\0');
}

std::string datagramOf(ProbePayload& p, std::uint32_t sequence, std::uint32_t micros) {
    return std::string(p.datagram(sequence, micros), static_cast<std::size_t>(p.size()));
}

bool matches(const ProbePayload& p, ReplyForm form, const PayloadTag& tag, const std::string& r) {
    return p.replyMatches(form, tag, r.data(), static_cast<std::int32_t>(r.size()));
}

TEST(ProbePayloadTest, DatagramCarriesItsTagAndNoZeroByte) {
    ProbePayload p(0xdeadbeef, 40);
    const std::string d = datagramOf(p, 0x12345678, 0xabcdef01);
    EXPECT_EQ(d.substr(0, 28), "RdeadbeefS12345678Tabcdef01-");
    EXPECT_EQ(d.size(), 40u);
    EXPECT_EQ(d.find('\0'), std::string::npos);
    PayloadTag tag;
    ASSERT_TRUE(ProbePayload::readHeader(d.data(), 27, &tag));
    EXPECT_EQ(tag.run, 0xdeadbeefu);
    EXPECT_EQ(tag.sequence, 0x12345678u);
    EXPECT_EQ(tag.sendMicros, 0xabcdef01u);
}

TEST(ProbePayloadTest, HeaderThatIsNotOneIsRefused) {
    PayloadTag tag;
    for (const char* text : {"XdeadbeefS12345678Tabcdef01", "RdeadbeefS1234567gTabcdef01",
                             "RDEADBEEFS12345678Tabcdef01", "RdeadbeefS12345678Tabcdef0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(
            ProbePayload::readHeader(text, static_cast<std::int32_t>(std::strlen(text)), &tag));
    }
}

// Sizes around the service's limits: the smallest datagram, the default, the last text with a
// line feed, the first without, a datagram longer than the service's buffer, the largest.
class MorvaneFormTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(MorvaneFormTest, ExactReplyMatchesAndEveryAlterationDoesNot) {
    ProbePayload p(7, GetParam());
    const PayloadTag tag{7, 3, 99};
    const std::string d = datagramOf(p, tag.sequence, tag.sendMicros);
    const std::string reply = morvaneReplyTo(d);
    EXPECT_TRUE(matches(p, ReplyForm::morvane, tag, reply));
    EXPECT_EQ(ProbePayload::formOf(reply.data(), 512), ReplyForm::morvane);
    PayloadTag read;
    ASSERT_TRUE(p.readReply(ReplyForm::morvane, reply.data(), 512, &read));
    EXPECT_EQ(read.sequence, 3u);

    // One byte changed anywhere: in the prefix, the header, the padding, the line feed or the
    // zero bytes.
    const std::size_t textEnd = kPrefix.size() + std::min<std::size_t>(d.size(), 494);
    for (std::size_t at :
         {std::size_t{0}, kPrefix.size() + 12, textEnd - 1, textEnd, std::size_t{511}}) {
        std::string altered = reply;
        altered[at] = altered[at] == 'x' ? 'y' : 'x';
        EXPECT_FALSE(matches(p, ReplyForm::morvane, tag, altered)) << "byte " << at;
    }
    EXPECT_FALSE(matches(p, ReplyForm::morvane, tag, reply.substr(0, 511)));
    EXPECT_FALSE(matches(p, ReplyForm::morvane, tag, reply + std::string(1, '\0')));
    EXPECT_FALSE(matches(p, ReplyForm::morvane, PayloadTag{7, 4, 99}, reply));
    EXPECT_FALSE(matches(p, ReplyForm::echo, tag, reply));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MorvaneFormTest,
                         ::testing::Values(27, 32, 493, 494, 600, ProbePayload::MAX_SIZE));

TEST(ProbePayloadTest, EchoFormIsTheDatagramByteForByte) {
    ProbePayload p(7, 100);
    const PayloadTag tag{7, 1, 2};
    const std::string d = datagramOf(p, 1, 2);
    EXPECT_TRUE(matches(p, ReplyForm::echo, tag, d));
    EXPECT_EQ(ProbePayload::formOf(d.data(), 100), ReplyForm::echo);
    std::string altered = d;
    altered[60] = 'Z';
    EXPECT_FALSE(matches(p, ReplyForm::echo, tag, altered));
    EXPECT_FALSE(matches(p, ReplyForm::echo, tag, d.substr(0, 99)));
    EXPECT_FALSE(matches(p, ReplyForm::echo, tag, d + "x"));
    EXPECT_FALSE(matches(p, ReplyForm::morvane, tag, d));
}

TEST(ProbePayloadTest, ReplyOfAnotherRunCarriesNoTag) {
    ProbePayload mine(7, 32);
    ProbePayload other(8, 32);
    const std::string d = datagramOf(other, 1, 2);
    PayloadTag tag;
    EXPECT_FALSE(mine.readReply(ReplyForm::echo, d.data(), 32, &tag));
    EXPECT_FALSE(mine.readReply(ReplyForm::morvane, morvaneReplyTo(d).data(), 512, &tag));
    EXPECT_FALSE(mine.readReply(ReplyForm::echo, d.data(), 20, &tag));  // too short for a tag
}

}  // namespace
