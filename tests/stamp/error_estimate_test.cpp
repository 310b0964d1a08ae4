// The Error Estimate: its 16 bits, and the estimate chosen for a clock's resolution.
#include "stamp/error_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using stamp::ErrorEstimate;

TEST(ErrorEstimate, FieldsHaveTheirBits) {
    struct Case {
        ErrorEstimate estimate;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {{false, false, 0, 1}, 0x0001},  {{true, false, 0, 0}, 0x8000},
        {{false, true, 0, 0}, 0x4000},   {{false, false, 63, 0}, 0x3F00},
        {{true, false, 5, 135}, 0x8587}, {{false, true, 63, 255}, 0x7FFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bits, c.estimate.encode()) << std::hex << c.bits;
        EXPECT_EQ(c.estimate, ErrorEstimate::decode(c.bits)) << std::hex << c.bits;
    }
}

// A reflector copies the sender's estimate as it came, so every value must read back to itself,
// a Multiplier of 0 and Z set included.
TEST(ErrorEstimate, EverySixteenBitValueReadsBackToItself) {
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits)
        ASSERT_EQ(bits, ErrorEstimate::decode(static_cast<std::uint16_t>(bits)).encode()) << bits;
}

TEST(ErrorEstimate, ResolutionsGetTheLeastEstimateThatCoversThem) {
    struct Case {
        const char* name;
        std::uint64_t nanoseconds;
        std::uint8_t scale;
        std::uint8_t multiplier;
    };
    // In units of 2^-32 s the step is ceil(ns × 4.294967296); the first Scale whose
    // Multiplier ceil(units / 2^Scale) fits in 255 gives the least error.
    const Case cases[] = {
        {"no step at all", 0, 0, 1},
        {"1 ns (4.29 units)", 1, 0, 5},
        {"100 ns, a file time", 100, 1, 215},
        {"1 us", 1000, 5, 135},
        {"1 ms", 1000000, 15, 132},
        {"15.6 ms, a timer interval", 15600000, 19, 128},
        {"15.625 ms, exactly 1/64 s", 15625000, 19, 128},
        {"1 s", 1000000000, 25, 128},
        {"past the greatest estimate", UINT64_MAX, 63, 255},
    };
    for (const Case& c : cases) {
        const ErrorEstimate e = ErrorEstimate::forResolution(c.nanoseconds, false);
        EXPECT_EQ(c.scale, e.scale) << c.name;
        EXPECT_EQ(c.multiplier, e.multiplier) << c.name;
        EXPECT_FALSE(e.ptpFormat) << c.name;
        EXPECT_FALSE(e.synchronised) << c.name;
        if (c.nanoseconds != 0 && c.nanoseconds != UINT64_MAX) {
            const double step = static_cast<double>(c.nanoseconds) * 1e-9;
            EXPECT_GE(e.errorSeconds(), step) << c.name;
            // One Multiplier less would not cover the step.
            const ErrorEstimate less{false, false, e.scale,
                                     static_cast<std::uint8_t>(e.multiplier - 1)};
            EXPECT_LT(less.errorSeconds(), step) << c.name;
        }
    }
}

TEST(ErrorEstimate, SynchronisationIsCarriedAndTheErrorIsStatedInSeconds) {
    EXPECT_TRUE(ErrorEstimate::forResolution(1, true).synchronised);
    EXPECT_EQ(std::ldexp(1.0, -32), (ErrorEstimate{false, false, 0, 1}.errorSeconds()));
    EXPECT_EQ(1.0 / 64, (ErrorEstimate{false, false, 19, 128}.errorSeconds()));
    EXPECT_EQ(255 * std::ldexp(1.0, 31), (ErrorEstimate{false, false, 63, 255}.errorSeconds()));
}

}  // namespace
