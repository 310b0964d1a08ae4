// Tests of the buffer list: growth, removal and clearing, the storage's size rule and running out
// of memory, seen through the platform's allocation hooks, and random use against a plain model.
#include "toolkit/net/buffer_list.h"
#include "toolkit/platform/platform.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using List = NAVRILnet_iovec_c;

constexpr std::size_t kDescriptor = sizeof(platform::WSABUF);
// The largest count of descriptors whose byte size fits in 32 bits.
constexpr std::int32_t kLargestFitting = static_cast<std::int32_t>(0xFFFFFFFFu / kDescriptor);

const char kMallocMessage[] = "NAVRILnet_iovec_c :: add() :: malloc - out of memory";
const char kReallocMessage[] = "NAVRILnet_iovec_c :: add() :: realloc - out of memory";

// ---- The list's allocations, through the platform's hooks --------------------------------------

struct Request {
    bool growth;  // realloc, else malloc
    std::size_t descriptors;
    bool operator==(const Request& o) const {
        return growth == o.growth && descriptors == o.descriptors;
    }
};
void PrintTo(const Request& r, std::ostream* os) {
    *os << (r.growth ? "realloc " : "malloc ") << r.descriptors << " descriptors";
}
Request firstAllocation(std::size_t n) { return {false, n}; }
Request growth(std::size_t n) { return {true, n}; }

std::vector<Request> requests;
bool refuse = false;

void* hookMalloc(std::size_t bytes) {
    requests.push_back({false, bytes / kDescriptor});
    return refuse ? nullptr : std::malloc(bytes);
}
void* hookRealloc(void* block, std::size_t bytes) {
    requests.push_back({true, bytes / kDescriptor});
    return refuse ? nullptr : std::realloc(block, bytes);
}

// A descriptor as the list holds it.
struct Entry {
    char* buf;
    std::uint32_t len;
    bool operator==(const Entry& o) const { return buf == o.buf && len == o.len; }
};
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << static_cast<const void*>(e.buf) << ", " << e.len << "}";
}

std::vector<Entry> contents(List& list) {
    std::vector<Entry> out;
    out.reserve(static_cast<std::size_t>(list.bufferCount()));
    for (std::int32_t i = 0; i < list.bufferCount(); ++i)
        out.push_back({list.buffers()[i].buf, static_cast<std::uint32_t>(list.buffers()[i].len)});
    return out;
}

// Every allocation of the list passes the recording hooks; bytes[i] is the memory of descriptor i.
class BufferListTest : public ::testing::Test {
protected:
    void SetUp() override {
        requests.clear();
        refuse = false;
        platform::testHooks.malloc = hookMalloc;
        platform::testHooks.realloc = hookRealloc;
    }
    void TearDown() override {
        platform::testHooks.malloc = nullptr;
        platform::testHooks.realloc = nullptr;
    }

    Entry entry(int i) { return {bytes[i], static_cast<std::uint32_t>(i + 1)}; }
    bool add(List& list, int i) { return list.add(bytes[i], static_cast<std::uint32_t>(i + 1)); }
    void fill(List& list, int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(add(list, i));
    }
    std::vector<Entry> entries(std::initializer_list<int> is) {
        std::vector<Entry> out;
        for (int i : is) out.push_back(entry(i));
        return out;
    }
    std::string runAgainstModel(unsigned seed, int steps, std::string* messages);

    char bytes[16][8] = {};
};

// ---- Growth ----------------------------------------------------------------------------------

struct GrowthCase {
    const char* name;
    std::int32_t capacity;
    int adds;
    std::vector<Request> allocations;
};
void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

class Growth : public BufferListTest, public ::testing::WithParamInterface<GrowthCase> {};

// Nothing is allocated before the first add; then room for the capacity, doubled whenever the
// list is full, and the descriptors in the order added.
TEST_P(Growth, DoublesTheRoomAndKeepsTheOrder) {
    const GrowthCase& c = GetParam();
    List list(c.capacity);
    EXPECT_EQ(0, list.bufferCount());
    EXPECT_EQ(nullptr, list.buffers());
    EXPECT_TRUE(requests.empty());

    std::vector<Entry> expected;
    for (int i = 0; i < c.adds; ++i) {
        ASSERT_TRUE(add(list, i));
        expected.push_back(entry(i));
    }
    EXPECT_EQ(c.allocations, requests);
    EXPECT_EQ(expected, contents(list));
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, Growth,
    ::testing::Values(GrowthCase{"One", 1, 3, {firstAllocation(1), growth(2), growth(4)}},
                      GrowthCase{"OneFilledToNine",
                                 1,
                                 9,
                                 {firstAllocation(1), growth(2), growth(4), growth(8), growth(16)}},
                      // Capacity 0 starts with room for one, then grows as capacity 1 does.
                      GrowthCase{"Zero", 0, 3, {firstAllocation(1), growth(2), growth(4)}},
                      GrowthCase{"Three", 3, 7, {firstAllocation(3), growth(6), growth(12)}}),
    [](const ::testing::TestParamInfo<GrowthCase>& p) { return std::string(p.param.name); });

// ---- Remove ----------------------------------------------------------------------------------

struct RemoveCase {
    const char* name;
    int filled;
    std::int32_t index;
    bool removed;
    std::vector<int> left;
};
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class Remove : public BufferListTest, public ::testing::WithParamInterface<RemoveCase> {};

// Later descriptors move down one place; the storage stays where it was, with no allocation.
TEST_P(Remove, DropsOneDescriptorOrNothing) {
    const RemoveCase& c = GetParam();
    List list(4);
    fill(list, c.filled);
    const platform::WSABUF* storage = list.buffers();
    requests.clear();

    EXPECT_EQ(c.removed, list.remove(c.index));
    std::vector<Entry> expected;
    for (int i : c.left) expected.push_back(entry(i));
    EXPECT_EQ(expected, contents(list));
    EXPECT_EQ(storage, list.buffers());
    EXPECT_TRUE(requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Indices, Remove,
                         ::testing::Values(RemoveCase{"Last", 3, 2, true, {0, 1}},
                                           RemoveCase{"Front", 3, 0, true, {1, 2}},
                                           RemoveCase{"Middle", 3, 1, true, {0, 2}},
                                           RemoveCase{"Only", 1, 0, true, {}},
                                           RemoveCase{"AtCount", 3, 3, false, {0, 1, 2}},
                                           RemoveCase{"MinusOne", 3, -1, false, {0, 1, 2}},
                                           RemoveCase{"Lowest", 3, INT32_MIN, false, {0, 1, 2}},
                                           RemoveCase{"EmptyList", 0, 0, false, {}}),
                         [](const ::testing::TestParamInfo<RemoveCase>& p) {
                             return std::string(p.param.name);
                         });

// ---- Clear -----------------------------------------------------------------------------------

TEST_F(BufferListTest, ClearReleasesTheStorageAndTheNextAddAllocatesTheGrownRoom) {
    List list(1);
    fill(list, 3);  // room for 4
    list.clear();
    EXPECT_EQ(0, list.bufferCount());
    EXPECT_EQ(nullptr, list.buffers());

    requests.clear();
    fill(list, 5);
    EXPECT_EQ((std::vector<Request>{firstAllocation(4), growth(8)}), requests);
    EXPECT_EQ(entries({0, 1, 2, 3, 4}), contents(list));

    list.clear();
    list.clear();  // a second clear finds no storage
    EXPECT_EQ(nullptr, list.buffers());
}

// ---- Out of memory ---------------------------------------------------------------------------

struct SizeRuleCase {
    const char* name;
    std::int32_t capacity;
};
void PrintTo(const SizeRuleCase& c, std::ostream* os) { *os << c.name; }

class SizeRule : public BufferListTest, public ::testing::WithParamInterface<SizeRuleCase> {};

// Room whose byte size does not fit in 32 bits never reaches the allocator: every add fails with
// the malloc message and leaves the list empty and without storage.
TEST_P(SizeRule, CapacityBeyondThirtyTwoBitsMakesEveryAddFail) {
    List list(GetParam().capacity);
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStdout();
        const bool added = add(list, 0);
        EXPECT_EQ(kMallocMessage, testing::internal::GetCapturedStdout());
        EXPECT_FALSE(added);
        EXPECT_EQ(0, list.bufferCount());
        EXPECT_EQ(nullptr, list.buffers());
    }
    EXPECT_TRUE(requests.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, SizeRule,
    ::testing::Values(SizeRuleCase{"OnePastTheLargestFitting", kLargestFitting + 1},
                      SizeRuleCase{"Largest", INT32_MAX}, SizeRuleCase{"MinusOne", -1},
                      SizeRuleCase{"Lowest", INT32_MIN}),
    [](const ::testing::TestParamInfo<SizeRuleCase>& p) { return std::string(p.param.name); });

// The largest room that fits does reach the allocator, which here refuses it.
TEST_F(BufferListTest, LargestFittingCapacityIsAskedFor) {
    List list(kLargestFitting);
    refuse = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(add(list, 0));
    EXPECT_EQ(kMallocMessage, testing::internal::GetCapturedStdout());
    EXPECT_EQ((std::vector<Request>{firstAllocation(static_cast<std::size_t>(kLargestFitting))}),
              requests);
}

struct RefusalCase {
    const char* name;
    int filled;  // descriptors in a list of capacity 2 before the refused add
    const char* message;
    Request retried;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public BufferListTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused allocation: the message, false, and the list exactly as it was (count, storage,
// descriptors). The next add asks again and succeeds.
TEST_P(Refusal, LeavesTheListAsItWasAndTheNextAddTriesAgain) {
    const RefusalCase& c = GetParam();
    List list(2);
    fill(list, c.filled);
    const platform::WSABUF* storage = list.buffers();
    const std::vector<Entry> before = contents(list);

    refuse = true;
    requests.clear();
    testing::internal::CaptureStdout();
    const bool added = add(list, 7);
    EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
    EXPECT_FALSE(added);
    EXPECT_EQ(c.filled, list.bufferCount());
    EXPECT_EQ(storage, list.buffers());
    EXPECT_EQ(before, contents(list));
    EXPECT_EQ(std::vector<Request>{c.retried}, requests);

    refuse = false;
    requests.clear();
    EXPECT_TRUE(add(list, 7));
    EXPECT_EQ(std::vector<Request>{c.retried}, requests);
    std::vector<Entry> after = before;
    after.push_back(entry(7));
    EXPECT_EQ(after, contents(list));
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, Refusal,
    ::testing::Values(RefusalCase{"FirstAllocation", 0, kMallocMessage, firstAllocation(2)},
                      RefusalCase{"Growth", 2, kReallocMessage, growth(4)}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

// A list made with capacity 0 whose first allocation is refused still starts with room for one.
TEST_F(BufferListTest, RefusedFirstAllocationOfCapacityZeroAsksForOneAgain) {
    List list(0);
    refuse = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(add(list, 0));
    EXPECT_EQ(kMallocMessage, testing::internal::GetCapturedStdout());
    refuse = false;
    fill(list, 2);
    EXPECT_EQ((std::vector<Request>{firstAllocation(1), firstAllocation(1), growth(2)}), requests);
}

// ---- Random use against a plain model --------------------------------------------------------

// The model: the descriptors in order, the room, and whether there is storage. One seeded run of
// random adds, removes (now and then outside the list) and clears, with some allocations refused
// so that failures mix with the rest. Returns the first step at which the list, the result or the
// allocation asked for differs from the model ("" when none does); *messages gets the messages
// that the model expects to be printed.
std::string BufferListTest::runAgainstModel(unsigned seed, int steps, std::string* messages) {
    std::mt19937 random(seed);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::int32_t initial = below(4);  // 0 to 3
    List list(initial);
    std::vector<Entry> model;
    std::size_t room = initial == 0 ? 1 : static_cast<std::size_t>(initial);
    bool storage = false;

    for (int step = 0; step < steps; ++step) {
        requests.clear();
        std::vector<Request> asked;
        bool result = true;
        bool expected = true;
        const int what = below(10);
        if (what < 6) {
            const int i = below(16);
            refuse = below(8) == 0;
            if (!storage || model.size() >= room) {
                const Request r = storage ? growth(room * 2) : firstAllocation(room);
                asked.push_back(r);
                if (refuse) {
                    expected = false;
                    *messages += storage ? kReallocMessage : kMallocMessage;
                } else {
                    room = r.descriptors;
                    storage = true;
                }
            }
            if (expected) model.push_back(entry(i));
            result = add(list, i);
            refuse = false;
        } else if (what < 9) {
            const int index = below(static_cast<int>(model.size()) + 4) - 2;
            expected = index >= 0 && index < static_cast<int>(model.size());
            if (expected) model.erase(model.begin() + index);
            result = list.remove(index);
        } else {
            list.clear();
            model.clear();
            storage = false;
        }
        if (result != expected || asked != requests ||
            static_cast<std::int32_t>(model.size()) != list.bufferCount() ||
            storage != (list.buffers() != nullptr) || model != contents(list))
            return "step " + std::to_string(step) + " (operation " + std::to_string(what) + ")";
    }
    return "";
}

TEST_F(BufferListTest, RandomUseMatchesAPlainModel) {
    constexpr unsigned kSeeds = 20;
    constexpr int kSteps = 400;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string expectedMessages;
        testing::internal::CaptureStdout();
        const std::string mismatch = runAgainstModel(seed, kSteps, &expectedMessages);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ("", mismatch);
        if (mismatch.empty()) {
            EXPECT_EQ(expectedMessages, printed);
        }
    }
}

}  // namespace
