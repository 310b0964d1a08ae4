// The reflector's kind and the loss split from its sequence numbers: one table of runs, each the
// replies as they came (the datagram each names and the reflector's number in it), what was sent
// and lost, and what must be concluded.
#include "probe/stamp_reflector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Kind = StampReflector::Kind;

// No split: forward and backward kNone.
constexpr std::int64_t kNone = -1;

struct Case {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> replies;  // (datagram, its number)
    std::uint64_t sent;
    std::uint64_t lost;
    Kind kind;
    std::int64_t forward;
    std::int64_t backward;
};

const Case kCases[] = {
    // 0: no reply.
    {{}, 5, 5, Kind::unknown, kNone, kNone},
    // 1: stateless: every number ours; 1 and 3 lost.
    {{{0, 0}, {2, 2}, {4, 4}}, 5, 2, Kind::stateless, kNone, kNone},
    // 2: until a forward loss a stateful reflector answers as a stateless one (3 lost backward).
    {{{0, 0}, {1, 1}, {2, 2}}, 4, 1, Kind::stateless, kNone, kNone},
    // 3: stateful: 1 lost forward, 3 lost backward.
    {{{0, 0}, {2, 1}, {4, 3}}, 5, 2, Kind::stateful, 1, 1},
    // 4: stateful: the first two lost forward.
    {{{2, 0}, {3, 1}}, 4, 2, Kind::stateful, 2, 0},
    // 5: forward losses in a row (1 to 3) and backward ones between them (5, 7, 8).
    {{{0, 0}, {4, 1}, {6, 3}, {9, 5}}, 10, 6, Kind::stateful, 4, 2},
    // 6: nothing shows that the datagrams after the last reply arrived: they count forward.
    {{{1, 0}, {2, 1}}, 6, 4, Kind::stateful, 4, 0},
    // 7: replies reordered, two with one number.
    {{{0, 0}, {5, 3}, {3, 2}, {4, 3}}, 6, 2, Kind::stateful, kNone, kNone},
    // 8: replies reordered, agreeing: 1 and 2 lost forward.
    {{{0, 0}, {5, 3}, {3, 1}, {4, 2}}, 6, 2, Kind::stateful, 2, 0},
    // 9: a late reply to 1 shows it arrived: 2 lost forward, 1 backward.
    {{{0, 0}, {3, 2}, {1, 1}}, 4, 2, Kind::stateful, 1, 1},
    // 10: numbers that do not count this session's packets, stateful without a split: a count
    // that began elsewhere,
    {{{0, 1000}, {1, 1001}}, 2, 0, Kind::stateful, kNone, kNone},
    // 11: datagram 0 duplicated on its way there and counted twice,
    {{{0, 0}, {1, 2}, {2, 3}}, 3, 0, Kind::stateful, kNone, kNone},
    // 12: a number that falls back,
    {{{0, 0}, {3, 1}, {4, 1}}, 5, 2, Kind::stateful, kNone, kNone},
    // 13: and more lost forward than lost.
    {{{0, 0}, {3, 1}}, 4, 1, Kind::stateful, kNone, kNone},
    // 14: modulo 2^32, the numbers wrap as ours do.
    {{{0xFFFFFFFF, 0xFFFFFFFE}, {0x100000001, 0}}, 0x100000002, 2, Kind::stateful, 1, 1},
};

TEST(StampReflectorTest, KindAndSplitFromTheNumbers) {
    for (std::size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const Case& c = kCases[i];
        StampReflector r;
        for (const auto& reply : c.replies) r.observe(reply.first, reply.second);
        EXPECT_EQ(r.kind(), c.kind) << "case " << i;
        std::uint64_t forward = 99, backward = 99;
        const bool split = r.split(c.sent, c.lost, &forward, &backward);
        EXPECT_EQ(split, c.forward != kNone) << "case " << i;
        if (split) {
            EXPECT_EQ(static_cast<std::int64_t>(forward), c.forward) << "case " << i;
            EXPECT_EQ(static_cast<std::int64_t>(backward), c.backward) << "case " << i;
            EXPECT_EQ(forward + backward, c.lost) << "case " << i;
        } else {
            EXPECT_EQ(forward, 99u) << "case " << i;
        }
    }
}

}  // namespace
