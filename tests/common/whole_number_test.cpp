// The one reading of a whole number that both programs' command lines use.
#include "common/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Case {
    const char* text;
    std::uint64_t low, high;
    bool read;
    std::uint64_t value;
};

TEST(WholeNumberTest, DecimalDigitsOnlyWithinTheRange) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    const Case cases[] = {
        {"8001", 1, 65535, true, 8001},
        {"1", 1, 65535, true, 1},
        {"65535", 1, 65535, true, 65535},
        {"0", 0, 10, true, 0},
        {"010", 0, 100, true, 10},                      // decimal, not octal
        {"00000000000000000000000009", 1, 9, true, 9},  // leading zeros, however many
        {"0", 1, 65535, false, 0},
        {"65536", 1, 65535, false, 0},
        {"99999999999999999999999999", 1, 65535, false, 0},  // past every 64-bit number
        {"18446744073709551615", 0, kMax, true, kMax},
        {"18446744073709551616", 0, kMax, false, 0},  // one past: no wrap to 0
        {"", 0, 10, false, 0},
        {"+5", 0, 10, false, 0},
        {"-1", 0, 10, false, 0},
        {" 5", 0, 10, false, 0},
        {"5 ", 0, 10, false, 0},
        {"0x5", 0, 10, false, 0},
        {"1.5", 0, 10, false, 0},
        {"1e3", 0, 10000, false, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t value = 4242;
        EXPECT_EQ(readWholeNumber(c.text, c.low, c.high, &value), c.read) << "'" << c.text << "'";
        EXPECT_EQ(value, c.read ? c.value : 4242u) << "'" << c.text << "'";
    }
}

}  // namespace
