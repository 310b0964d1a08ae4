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

struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> replies;  // (datagram, its number)
    std::uint64_t sent;
    std::uint64_t lost;
    Kind kind;
    bool split;
    std::uint64_t forward;
    std::uint64_t backward;
};

const Case kCases[] = {
    {"no reply", {}, 5, 5, Kind::unknown, false, 0, 0},
    {"stateless: every number ours, 1 and 3 lost", {{0, 0}, {2, 2}, {4, 4}}, 5, 2,
     Kind::stateless, false, 0, 0},
    // Until a forward loss a stateful reflector answers as a stateless one.
    {"stateful, only backward losses: seen as stateless", {{0, 0}, {2, 2}, {3, 3}}, 4, 1,
     Kind::stateless, false, 0, 0},
    {"stateful: 1 lost forward, 3 backward", {{0, 0}, {2, 1}, {4, 3}}, 5, 2, Kind::stateful,
     true, 1, 1},
    {"stateful: the first two lost forward", {{2, 0}, {3, 1}}, 4, 2, Kind::stateful, true, 2, 0},
    {"stateful: forward losses in a row and backward ones between", {{0, 0}, {4, 1}, {6, 3}, {9, 5}},
     10, 6, Kind::stateful, true, 4, 2},
    // Nothing shows that the datagrams after the last reply arrived: they count forward.
    {"stateful: the tail counts forward", {{1, 0}, {2, 1}}, 6, 4, Kind::stateful, true, 4, 0},
    {"stateful, replies reordered, two with one number", {{0, 0}, {5, 3}, {3, 2}, {4, 3}}, 6, 2,
     Kind::stateful, false, 0, 0},
    {"stateful, replies reordered and agreeing", {{0, 0}, {5, 3}, {3, 1}, {4, 2}}, 6, 2,
     Kind::stateful, true, 2, 0},
    {"a late reply shows its datagram arrived: datagram 2 lost forward, 1 backward", {{0, 0}, {3, 2}, {1, 1}}, 4, 2, Kind::stateful, true, 1, 1},
    // Numbers that do not count this session's packets: stateful, no split.
    {"a count that began elsewhere", {{0, 1000}, {1, 1001}}, 2, 0, Kind::stateful, false, 0, 0},
    {"a forward duplicate counted twice", {{0, 0}, {1, 2}, {2, 3}}, 3, 0, Kind::stateful, false,
     0, 0},
    {"a number that falls back", {{0, 0}, {3, 1}, {4, 1}}, 5, 2, Kind::stateful, false, 0, 0},
    {"more forward than lost", {{0, 0}, {3, 1}}, 4, 1, Kind::stateful, false, 0, 0},
    // Modulo 2^32: the numbers wrap as ours do.
    {"stateful across the wrap", {{0xFFFFFFFF, 0xFFFFFFFE}, {0x100000001, 0}}, 0x100000002, 2,
     Kind::stateful, true, 1, 1},
};

TEST(StampReflectorTest, KindAndSplitFromTheNumbers) {
    for (const Case& c : kCases) {
        StampReflector r;
        for (const auto& reply : c.replies) r.observe(reply.first, reply.second);
        EXPECT_EQ(r.kind(), c.kind) << c.what;
        std::uint64_t forward = 99, backward = 99;
        EXPECT_EQ(r.split(c.sent, c.lost, &forward, &backward), c.split) << c.what;
        if (c.split) {
            EXPECT_EQ(forward, c.forward) << c.what;
            EXPECT_EQ(backward, c.backward) << c.what;
            EXPECT_EQ(forward + backward, c.lost) << c.what;
        } else {
            EXPECT_EQ(forward, 99u) << c.what;
        }
    }
}

}  // namespace
