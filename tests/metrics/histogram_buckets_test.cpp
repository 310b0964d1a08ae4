// Doubling bucket bounds, and the bucket that an observation falls in.
#include "metrics/histogram_buckets.h"
#include "metrics/exposition_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// The probe's round trips: 25 µs doubling 20 times to 26.2144 s, each bound the double that its
// decimal text names, so that the le labels read as plain decimals.
TEST(HistogramBucketsTest, DoublingBoundsReadAsTheirDecimals) {
    const std::vector<double> bounds = doublingBucketBounds(25e-6, 21);
    const char* const texts[] = {"2.5e-05", "5e-05",   "0.0001", "0.0002", "0.0004", "0.0008",
                                 "0.0016",  "0.0032",  "0.0064", "0.0128", "0.0256", "0.0512",
                                 "0.1024",  "0.2048",  "0.4096", "0.8192", "1.6384", "3.2768",
                                 "6.5536",  "13.1072", "26.2144"};
    ASSERT_EQ(bounds.size(), 21u);
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        NumberDigits digits;
        EXPECT_EQ(std::string(numberText(bounds[i], digits)), texts[i]) << "bound " << i;
    }
    EXPECT_EQ(bounds.back(), 26.2144);
    EXPECT_TRUE(doublingBucketBounds(1, 0).empty());
}

TEST(HistogramBucketsTest, AValueFallsInTheFirstBucketWhoseBoundHoldsIt) {
    const double bounds[] = {0.001, 0.002, 0.004};
    constexpr double INF = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        std::size_t bucket;
    } cases[] = {
        {-INF, 0},
        {0, 0},
        {0.001, 0},  // a bound holds itself: le is "at most"
        {0.0011, 1},
        {0.002, 1},
        {0.003, 2},
        {0.004, 2},
        {0.0041, 3},
        {INF, 3},
        {std::numeric_limits<double>::quiet_NaN(), 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bucketIndex(bounds, 3, c.value), c.bucket) << "value " << c.value;
    }
    EXPECT_EQ(bucketIndex(bounds, 0, 1.0), 0u);
}

}  // namespace
