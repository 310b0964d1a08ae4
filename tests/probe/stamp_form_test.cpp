// The STAMP form: the test packets it sends, and the replies it reads, sorts into the account
// and turns into figures and CSV columns. The replies are written here with the packet library.
#include "probe/stamp_form.h"

#include "stamp/ntp_clock.h"
#include "stamp/reflector_packet.h"
#include "stamp/sender_packet.h"
#include "toolkit/runtime/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using V = ProbeAccounting::Verdict;

constexpr std::uint32_t kTarget = 0x0100007f;  // 127.0.0.1 in network byte order
constexpr std::uint16_t kPort = 862;
constexpr std::uint32_t kHistory = 8;

// A form and its account, with datagrams sent through it.
struct Session {
    explicit Session(bool synchronised = false, std::int32_t size = 44)
        : form(size, synchronised, NAVRILnet_address_c::ipv4(kTarget, kPort), kHistory),
          account(1.0, kHistory) {
        NAVRILstartClock();
    }

    // Sends datagram account.counts().sent; returns the packet as sent.
    stamp::SenderPacket send() {
        const std::uint64_t sequence = account.counts().sent;
        const char* data = form.datagram(sequence);
        stamp::SenderPacket p{};
        EXPECT_TRUE(stamp::readSenderPacket(reinterpret_cast<const std::uint8_t*>(data),
                                            static_cast<std::size_t>(form.size()), &p));
        account.sent(static_cast<double>(sequence));
        return p;
    }

    // The reply a reflector makes to p: its number, T2 = T1 + forward s, T3 = T2 + residence s.
    stamp::ReflectorPacket replyTo(const stamp::SenderPacket& p, std::uint32_t number,
                                   double forward = 0, double residence = 0,
                                   bool synchronised = false) {
        stamp::ReflectorPacket r{};
        r.sequence = number;
        r.receiveTimestamp = stamp::ntpAddSeconds(p.timestamp, forward);
        r.timestamp = stamp::ntpAddSeconds(r.receiveTimestamp, residence);
        r.errorEstimate = stamp::ntpClockErrorEstimate(synchronised);
        r.senderSequence = p.sequence;
        r.senderTimestamp = p.timestamp;
        r.senderErrorEstimate = p.errorEstimate;
        r.senderTtl = 61;
        return r;
    }

    ProbeAccounting::Reply take(const std::vector<std::uint8_t>& bytes,
                                std::uint32_t from = kTarget, std::uint16_t port = kPort) {
        return form.sort(account, &shape, reinterpret_cast<const char*>(bytes.data()),
                         static_cast<std::int32_t>(bytes.size()),
                         NAVRILnet_address_c::ipv4(from, port), 0.5, &roundTrip);
    }
    ProbeAccounting::Reply take(const stamp::ReflectorPacket& r, std::size_t size = 44) {
        return take(bytesOf(r, size));
    }

    static std::vector<std::uint8_t> bytesOf(const stamp::ReflectorPacket& r, std::size_t size) {
        std::vector<std::uint8_t> bytes(size < 44 ? 44 : size);
        stamp::writeReflectorPacket(r, bytes.data(), bytes.size());
        bytes.resize(size);
        return bytes;
    }

    StampForm form;
    ProbeAccounting account;
    ReplyForm shape = ReplyForm::stamp;
    double roundTrip = 0;
};

TEST(StampFormTest, SenderPacketsNumberedWithT1NowAndTheClocksEstimate) {
    Session s(true, 100);
    EXPECT_EQ(s.form.size(), 100);
    const stamp::NtpTimestamp before = stamp::ntpNow();
    const stamp::SenderPacket first = s.send();
    const stamp::SenderPacket second = s.send();
    const stamp::NtpTimestamp after = stamp::ntpNow();
    EXPECT_EQ(first.sequence, 0u);
    EXPECT_EQ(second.sequence, 1u);
    EXPECT_GE(stamp::ntpUnitsBetween(before, first.timestamp), 0);
    EXPECT_GE(stamp::ntpUnitsBetween(first.timestamp, second.timestamp), 0);
    EXPECT_GE(stamp::ntpUnitsBetween(second.timestamp, after), 0);
    EXPECT_EQ(first.errorEstimate, stamp::ntpClockErrorEstimate(true));
    EXPECT_TRUE(first.errorEstimate.synchronised);
    EXPECT_EQ(first.ssid, 0);
    // Zero from the fixed fields to the end.
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.form.datagram(2));
    for (int i = 16; i < 100; ++i) ASSERT_EQ(data[i], 0) << i;
    EXPECT_FALSE(Session(false).form.errorEstimate().synchronised);
}

// Each reply to datagram 1 of three sent, its fields or its bytes altered, and what it is taken
// for.
TEST(StampFormTest, RepliesSortedByWhatTheyCopy) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        void (*fields)(stamp::ReflectorPacket*);
        void (*bytes)(Bytes*);
        std::uint32_t from;
        std::uint16_t port;
        V verdict;
        ReplyForm shape;
    };
    const ReplyForm S = ReplyForm::stamp, T = ReplyForm::twampLight;
    const Case cases[] = {
        {"as owed", nullptr, nullptr, kTarget, kPort, V::answered, S},
        {"T1 copied a unit off",
         [](stamp::ReflectorPacket* r) { r->senderTimestamp.fraction ^= 1; }, nullptr, kTarget,
         kPort, V::wrong, S},
        {"S copied wrong",
         [](stamp::ReflectorPacket* r) { r->senderErrorEstimate.synchronised = true; }, nullptr,
         kTarget, kPort, V::wrong, S},
        {"Multiplier copied wrong",
         [](stamp::ReflectorPacket* r) { ++r->senderErrorEstimate.multiplier; }, nullptr, kTarget,
         kPort, V::wrong, S},
        {"the reflector's own fields anything",
         [](stamp::ReflectorPacket* r) {
             r->sequence = 77;
             r->ssid = 5;
             r->senderTtl = 1;
         },
         nullptr, kTarget, kPort, V::answered, S},
        {"from another port", nullptr, nullptr, kTarget, kPort + 1, V::foreign, S},
        {"from another address", nullptr, nullptr, 0x0200007f, kPort, V::foreign, S},
        {"naming a datagram not sent", [](stamp::ReflectorPacket* r) { r->senderSequence = 3; },
         nullptr, kTarget, kPort, V::foreign, S},
        {"40 octets", nullptr, [](Bytes* b) { b->resize(40); }, kTarget, kPort, V::foreign, S},
        {"MBZ at 38 not zero (another mode's packet)", nullptr, [](Bytes* b) { (*b)[38] = 1; },
         kTarget, kPort, V::foreign, S},
        {"TWAMP-Light-shaped, 41 octets", nullptr, [](Bytes* b) { b->resize(41); }, kTarget, kPort,
         V::answered, T},
        {"TWAMP-Light-shaped, padding not zero", nullptr,
         [](Bytes* b) {
             b->resize(60);
             for (std::size_t i = 41; i < b->size(); ++i) (*b)[i] = 0xab;
         },
         kTarget, kPort, V::answered, T},
        {"longer than sent", nullptr, [](Bytes* b) { b->resize(200); }, kTarget, kPort, V::answered,
         S},
    };
    for (const Case& c : cases) {
        Session s;
        s.send();
        const stamp::SenderPacket p = s.send();
        s.send();
        stamp::ReflectorPacket r = s.replyTo(p, 1);
        if (c.fields) c.fields(&r);
        Bytes bytes = Session::bytesOf(r, 44);
        if (c.bytes) c.bytes(&bytes);
        const ProbeAccounting::Reply got = s.take(bytes, c.from, c.port);
        EXPECT_EQ(got.verdict, c.verdict) << c.what;
        if (c.verdict != V::foreign) {
            EXPECT_EQ(got.sequence, 1u) << c.what;
        }
        EXPECT_EQ(s.shape, c.shape) << c.what;
    }
}

// (T4 - T1) - (T3 - T2): a residence of 300 ms is taken out of a round trip of a few
// microseconds, T4 read as the reply is sorted.
TEST(StampFormTest, RoundTripWithoutTheResidenceAndTheCsvColumns) {
    Session s;
    const stamp::SenderPacket p = s.send();
    const stamp::NtpTimestamp before = stamp::ntpNow();
    const ProbeAccounting::Reply r = s.take(s.replyTo(p, 0, 0.5, 0.3));
    const double elapsedMs = stamp::ntpSecondsBetween(p.timestamp, stamp::ntpNow()) * 1000;
    EXPECT_EQ(r.verdict, V::answered);
    EXPECT_GE(s.roundTrip, stamp::ntpSecondsBetween(p.timestamp, before) * 1000 - 300 - 1e-6);
    EXPECT_LE(s.roundTrip, elapsedMs - 300 + 1e-6);

    char t1[40];
    std::snprintf(t1, sizeof t1, "%08x%08x,%04x", static_cast<unsigned>(p.timestamp.seconds),
                  static_cast<unsigned>(p.timestamp.fraction),
                  static_cast<unsigned>(p.errorEstimate.encode()));
    // Only the probe's clock synchronised: no one-way delays.
    EXPECT_EQ(std::string(s.form.columns(0)), std::string(t1) + ",300.000000,61,,");

    // A datagram given up lost has only what was sent.
    const stamp::SenderPacket q = s.send();
    std::snprintf(t1, sizeof t1, "%08x%08x,%04x", static_cast<unsigned>(q.timestamp.seconds),
                  static_cast<unsigned>(q.timestamp.fraction),
                  static_cast<unsigned>(q.errorEstimate.encode()));
    EXPECT_EQ(std::string(s.form.columns(1)), std::string(t1) + ",,,,");
}

TEST(StampFormTest, OneWayDelaysOnlyWhenBothClocksAreSynchronised) {
    for (const bool ours : {false, true}) {
        for (const bool theirs : {false, true}) {
            Session s(ours);
            const stamp::SenderPacket p = s.send();
            s.take(s.replyTo(p, 0, 0.5, 0.001, theirs));
            const std::string columns = s.form.columns(0);
            const StampFigures f = s.form.figures(s.account);
            if (ours && theirs) {
                EXPECT_NE(columns.find(",1.000000,61,500.000000,-"), std::string::npos) << columns;
                EXPECT_EQ(f.oneWay, 1u);
                EXPECT_NEAR(f.forwardP50, 500, 1e-6);
                EXPECT_LT(f.backwardP50, -500);  // T3 lies ahead of T4 here
            } else {
                EXPECT_EQ(columns.substr(columns.size() - 14), ",1.000000,61,,") << columns;
                EXPECT_EQ(f.oneWay, 0u);
            }
            EXPECT_EQ(f.answered, 1u);
            EXPECT_NEAR(f.residenceP50, 1, 1e-6);
            EXPECT_EQ(f.ttlMin, 61u);
            EXPECT_EQ(f.ttlMax, 61u);
        }
    }
}

// The reflector's numbers reach the split through the replies: answered, wrong and late ones
// count, duplicates not; a reply beyond the kept T1 has no round trip.
TEST(StampFormTest, RepliesFeedTheReflectorsCount) {
    Session s;
    const stamp::SenderPacket sent[] = {s.send(), s.send(), s.send(), s.send()};
    // 0 lost forward; 1 answered (number 0), 2 wrong (number 1), 3 answered twice (number 2).
    s.take(s.replyTo(sent[1], 0));
    stamp::ReflectorPacket wrong = s.replyTo(sent[2], 1);
    wrong.senderTimestamp.seconds ^= 1;
    EXPECT_EQ(s.take(wrong).verdict, V::wrong);
    s.take(s.replyTo(sent[3], 2));
    EXPECT_EQ(s.take(s.replyTo(sent[3], 9)).verdict, V::duplicated);
    std::uint64_t number = 0;
    double at = 0;
    while (s.account.takeLost(1e9, &number, &at)) {
    }
    const StampFigures f = s.form.figures(s.account);
    EXPECT_EQ(f.reflector, StampReflector::Kind::stateful);
    EXPECT_TRUE(f.split);
    EXPECT_EQ(f.forwardLost, 1u);
    EXPECT_EQ(f.backwardLost, 0u);
    EXPECT_EQ(f.answered, 2u);

    // Past the history the T1 is gone: the reply is late, without a round trip.
    for (std::uint32_t i = 0; i < kHistory; ++i) s.send();
    EXPECT_EQ(s.take(s.replyTo(sent[0], 0)).verdict, V::late);
    EXPECT_EQ(s.roundTrip, -1);
}

}  // namespace
