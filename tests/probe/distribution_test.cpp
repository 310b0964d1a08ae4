// The distribution of round trips: nearest-rank percentiles, exact within the budget and within
// 1 % once the histogram holds the samples.
#include "probe/distribution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(RoundTripDistributionTest, ExactPercentilesByNearestRank) {
    RoundTripDistribution d;
    // With 100 samples, rank ceil(q * 100) is also the value: 0.999 gives rank 100, so 100, while
    // q = 0 must still give the smallest sample rather than rank 0.
    for (int i = 100; i >= 1; --i) d.add(i);  // in falling order on purpose
    EXPECT_FALSE(d.approximate());
    EXPECT_EQ(d.percentile(0.50), 50);
    EXPECT_EQ(d.percentile(0.90), 90);
    EXPECT_EQ(d.percentile(0.99), 99);
    EXPECT_EQ(d.percentile(0.999), 100);
    EXPECT_EQ(d.percentile(0), 1);
    EXPECT_EQ(d.min(), 1);
    EXPECT_EQ(d.max(), 100);
    EXPECT_DOUBLE_EQ(d.mean(), 50.5);
    // The population deviation of 1 .. n is sqrt((n * n - 1) / 12), about 28.87 here; dividing by
    // n - 1 instead would fail.
    EXPECT_NEAR(d.mdev(), std::sqrt((100.0 * 100 - 1) / 12), 1e-9);  // of 1 .. 100
}

TEST(RoundTripDistributionTest, NoSamplesAndOneSample) {
    RoundTripDistribution d;
    EXPECT_EQ(d.percentile(0.5), 0);
    EXPECT_TRUE(d.cumulative(10).empty());
    d.add(0.25);
    EXPECT_EQ(d.percentile(0.999), 0.25);
    EXPECT_EQ(d.mdev(), 0);
}

TEST(RoundTripDistributionTest, PastTheBudgetPercentilesStayWithinOnePercent) {
    RoundTripDistribution d(1000);
    std::vector<double> all;
    // Round trips spread over five decades, from 2 microseconds to 200 milliseconds.
    for (int i = 0; i < 50000; ++i) {
        // 7919 shares no factor with 50000, so the remainders visit each step once in scrambled
        // order, and the largest product still fits an int.
        const double v = 0.002 * std::pow(10.0, 5.0 * ((i * 7919) % 50000) / 50000.0);
        d.add(v);
        all.push_back(v);
    }
    EXPECT_TRUE(d.approximate());
    std::sort(all.begin(), all.end());
    for (double q : {0.01, 0.5, 0.9, 0.99, 0.999, 1.0}) {
        // Nearest rank, less one for the index: q = 0.5 gives rank 25000, so all[24999].
        const double exact =
            all[static_cast<std::size_t>(std::ceil(q * static_cast<double>(all.size()))) - 1];
        EXPECT_NEAR(d.percentile(q), exact, exact * 0.01) << "q " << q;
    }
    EXPECT_EQ(d.percentile(1.0), d.max());
    const auto c = d.cumulative(100);
    ASSERT_FALSE(c.empty());
    EXPECT_LE(c.size(), 101u);
    EXPECT_DOUBLE_EQ(c.back().second, 1.0);
    // Strictly rising values mean no value appears twice in the curve.
    for (std::size_t i = 1; i < c.size(); ++i) EXPECT_GT(c[i].first, c[i - 1].first);
}

}  // namespace
