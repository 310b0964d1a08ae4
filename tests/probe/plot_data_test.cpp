// The plot's data thinned past its limits: a long run kept within its bounds, evenly spread,
// and no outlier, dip or mark lost to the thinning.
#include "probe/plot_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

TEST(PlotDataTest, LongRunsKeepABoundedEvenlySpreadShare) {
    // One target's plot data, and one of twelve targets', which keeps a twelfth.
    const struct {
        std::size_t share;
        std::size_t maxPoints;
        std::size_t maxMarks;
    } cases[] = {
        {0, PlotData::MAX_POINTS, PlotData::MAX_MARKS},
        {12, PlotData::MAX_POINTS / 12, PlotData::MAX_MARKS / 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        PlotData d = c.share == 0 ? PlotData() : PlotData(c.share);
        const int offered = 100000;
        for (int i = 0; i < offered; ++i) d.answered(i, 1.0);
        for (int i = 0; i < 12000; ++i) d.lost(i);
        const auto& points = d.points();
        ASSERT_LE(points.size(), c.maxPoints);
        ASSERT_GE(points.size(), c.maxPoints / 2);
        // Every kept point is one of every stride offered, from the first on.
        const double stride = points[1].time - points[0].time;
        EXPECT_EQ(points[0].time, 0);
        for (std::size_t i = 1; i < points.size(); ++i)
            ASSERT_EQ(points[i].time - points[i - 1].time, stride) << i;
        EXPECT_GT(points.back().time, offered - 1 - stride);
        EXPECT_LE(d.lostTimes().size(), c.maxMarks);
        EXPECT_GE(d.lostTimes().size(), c.maxMarks / 4);
        EXPECT_TRUE(d.wrongTimes().empty());
    }
}

// Round trips of the shapes that an even thinning gets wrong, one per datagram i of n, each
// value distinct unless the shape is flat.
struct Shape {
    const char* name;
    std::size_t n;
    std::function<double(std::size_t i)> roundTrip;
};

double real(std::size_t i) { return static_cast<double>(i); }

const Shape SHAPES[] = {
    // A long run at about 1 ms, its single slowest reply at an odd place (as a run of 300,000
    // with one reply of 5.38 ms did).
    {"one spike", 300000, [](std::size_t i) { return i == 212345 ? 5.38 : 1.0 + 1e-7 * real(i); }},
    {"one dip", 300000, [](std::size_t i) { return i == 77777 ? 0.01 : 1.0 + 1e-7 * real(i); }},
    {"spikes and dips", 123457,
     [](std::size_t i) {
         if (i % 4099 == 3) return 10.0 + 1e-6 * real(i);
         if (i % 5003 == 1) return 0.001 + 1e-9 * real(i);
         return 0.2 + 1e-8 * real(i);
     }},
    {"a wave", 65537,
     [](std::size_t i) { return 1.5 + std::sin(0.001 * real(i)) + 1e-9 * real(i); }},
    {"flat", 100000, [](std::size_t) { return 0.5; }},
    {"short of the limit", PlotData::MAX_POINTS - 1,
     [](std::size_t i) { return 1.0 / real(1 + i); }},
};

PlotData offered(const Shape& shape) {
    PlotData d;
    for (std::size_t i = 0; i < shape.n; ++i)
        d.answered(static_cast<double>(i), shape.roundTrip(i));
    return d;
}

TEST(PlotDataTest, ThinningKeepsTheHighestAndTheLowest) {
    for (const Shape& shape : SHAPES) {
        SCOPED_TRACE(shape.name);
        const PlotData d = offered(shape);
        double low = shape.roundTrip(0), high = low;
        for (std::size_t i = 1; i < shape.n; ++i) {
            low = std::min(low, shape.roundTrip(i));
            high = std::max(high, shape.roundTrip(i));
        }
        const auto& points = d.points();
        ASSERT_FALSE(points.empty());
        ASSERT_LT(points.size(), PlotData::MAX_POINTS);
        const auto [lowest, highest] = std::minmax_element(
            points.begin(), points.end(), [](const PlotData::Point& a, const PlotData::Point& b) {
                return a.roundTrip < b.roundTrip;
            });
        EXPECT_EQ(lowest->roundTrip, low);
        EXPECT_EQ(highest->roundTrip, high);
    }
}

TEST(PlotDataTest, EachRunInARowGivesItsLowestAndHighest) {
    for (const Shape& shape : SHAPES) {
        SCOPED_TRACE(shape.name);
        const PlotData d = offered(shape);
        EXPECT_EQ(d.answeredCount(), shape.n);
        const std::size_t stride = d.pointStride();
        // Still spread over the whole run: at least a quarter of the limit, to the end.
        EXPECT_GE(d.points().size(), std::min(shape.n, PlotData::MAX_POINTS / 4));
        // The points, in order, are run after run the earliest lowest and the earliest highest
        // of each (once when they are the same datagram), the last run perhaps short.
        std::vector<double> expected;
        for (std::size_t from = 0; from < shape.n; from += stride) {
            const std::size_t to = std::min(from + stride, shape.n);
            std::size_t low = from, high = from;
            for (std::size_t i = from + 1; i < to; ++i) {
                if (shape.roundTrip(i) < shape.roundTrip(low)) low = i;
                if (shape.roundTrip(i) > shape.roundTrip(high)) high = i;
            }
            expected.push_back(static_cast<double>(std::min(low, high)));
            if (low != high) expected.push_back(static_cast<double>(std::max(low, high)));
        }
        std::vector<double> times;
        for (const PlotData::Point& p : d.points()) {
            times.push_back(p.time);
            ASSERT_EQ(p.roundTrip, shape.roundTrip(static_cast<std::size_t>(p.time)));
        }
        EXPECT_EQ(times, expected);
    }
}

// Marks of one kind, offered to the plot's data in a run.
struct MarkKind {
    const char* name;
    void (PlotData::*offer)(double);
    const std::vector<double>& (PlotData::*kept)() const;
};

TEST(PlotDataTest, EveryMarkStaysDrawnNearItsTime) {
    const MarkKind kinds[] = {{"lost", &PlotData::lost, &PlotData::lostTimes},
                              {"wrong", &PlotData::wrong, &PlotData::wrongTimes}};
    // Runs of 1000 s: a burst of 11,000 in the first second, then one every 7.3 s (each of
    // them alone), and a second burst out of order; and 40,000 spread over all of it.
    std::vector<double> bursts(11000 + 137 + 4000), spread(40000);
    for (std::size_t i = 0; i < 11000; ++i) bursts[i] = real(i) * 1e-4;
    for (std::size_t i = 0; i < 137; ++i) bursts[11000 + i] = 3.3 + 7.3 * real(i);
    for (std::size_t i = 0; i < 4000; ++i) bursts[11137 + i] = 500 + real(i * 7919 % 4000) * 1e-4;
    for (std::size_t i = 0; i < spread.size(); ++i) spread[i] = real(i) * 0.025;
    for (const std::vector<double>* times : {&bursts, &spread})
        for (const MarkKind& kind : kinds) {
            SCOPED_TRACE(kind.name);
            SCOPED_TRACE(times == &bursts ? "bursts" : "spread");
            PlotData d;
            for (double t : *times) (d.*kind.offer)(t);
            std::vector<double> kept = (d.*kind.kept)();
            ASSERT_LE(kept.size(), PlotData::MAX_MARKS);
            std::sort(kept.begin(), kept.end());
            // Each time offered has a mark drawn at most 1 s before it: less than a pixel of
            // the picture's 840 for the 1040 s of its axis.
            for (double t : *times) {
                const auto after = std::upper_bound(kept.begin(), kept.end(), t);
                ASSERT_TRUE(after != kept.begin()) << t;
                ASSERT_LE(t - *(after - 1), 1.0) << t;
            }
            EXPECT_GT(d.markSpacing(), 0);
            EXPECT_LE(d.markSpacing(), 1.0);
        }
}

}  // namespace
