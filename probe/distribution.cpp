// The distribution of a run's round trips.
#include "probe/distribution.h"

#include <algorithm>
#include <cmath>

namespace {

// Enough buckets to reach from LOWEST to about 10^7 milliseconds.
const std::size_t kBuckets = static_cast<std::size_t>(
    std::ceil(std::log(1e10) / std::log(RoundTripDistribution::RATIO)) + 1);

}  // namespace

RoundTripDistribution::RoundTripDistribution(std::size_t sampleBudget) : budget(sampleBudget) {}

void RoundTripDistribution::add(double value) {
    ++n;
    // lowest and highest start at 0, so the first value must replace them whatever it is;
    // otherwise the minimum of positive round trips would stay 0.
    if (n == 1 || value < lowest) lowest = value;
    if (n == 1 || value > highest) highest = value;
    // The deviation is taken once before the mean moves and once after it, and squares needs both.
    // For 2 and then 4, delta is 2, the mean becomes 3 and squares grows by 2 * 1, so mdev() gives
    // sqrt(2 / 2) = 1.
    const double delta = value - runningMean;
    runningMean += delta / static_cast<double>(n);
    squares += delta * (value - runningMean);

    // The move comes before the new value is stored, so the kept samples and this one are each
    // counted once. With a budget of 3 the fourth value triggers it.
    if (!useHistogram && samples.size() >= budget) moveToHistogram();
    if (useHistogram) {
        ++buckets[bucketOf(value)];
        return;
    }
    samples.push_back(value);
    sorted = false;
}

double RoundTripDistribution::mdev() const {
    if (n < 2) return 0;
    return std::sqrt(squares / static_cast<double>(n));
}

std::size_t RoundTripDistribution::bucketOf(double value) {
    // Written as a negation so that a NaN also lands in the first bucket, along with zero and
    // negative values, whose logarithm could not be used.
    if (!(value > LOWEST)) return 0;
    const double k = std::floor(std::log(value / LOWEST) / std::log(RATIO));
    // Compared while still a double, because converting an infinite or too large k to an integer
    // is undefined.
    if (k >= static_cast<double>(kBuckets - 1)) return kBuckets - 1;
    return static_cast<std::size_t>(k);
}

double RoundTripDistribution::middleOf(std::size_t bucket) {
    // The geometric middle: within sqrt(RATIO) - 1 (under 1 %) of both ends of the bucket.
    return LOWEST * std::pow(RATIO, static_cast<double>(bucket) + 0.5);
}

void RoundTripDistribution::moveToHistogram() {
    buckets.assign(kBuckets, 0);
    for (double v : samples) ++buckets[bucketOf(v)];
    // Swapping with an empty vector gives the samples' memory back; clear() would keep the
    // capacity.
    std::vector<double>().swap(samples);
    useHistogram = true;
}

double RoundTripDistribution::percentile(double q) {
    if (n == 0) return 0;
    q = std::min(1.0, std::max(0.0, q));
    // Nearest rank, counted from 1: at least 1, at most n.
    std::uint64_t rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(n)));
    // With four samples, q = 0.5 gives rank 2, the second smallest; q = 0 gives 0, which is raised
    // to 1, the minimum.
    if (rank < 1) rank = 1;
    if (rank > n) rank = n;
    if (!useHistogram) {
        const auto at = samples.begin() + static_cast<std::ptrdiff_t>(rank - 1);
        // A selection, not a sort: the live line asks for percentiles several times a second.
        if (!sorted) std::nth_element(samples.begin(), at, samples.end());
        return *at;
    }
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        seen += buckets[b];
        // The bucket's middle may lie outside what was measured, so it is held between the true
        // minimum and maximum; if all values are equal, the result is exact.
        if (seen >= rank) return std::min(highest, std::max(lowest, middleOf(b)));
    }
    return highest;
}

std::vector<std::pair<double, double>> RoundTripDistribution::cumulative(std::size_t maxPoints) {
    std::vector<std::pair<double, double>> points;
    if (n == 0 || maxPoints == 0) return points;
    const double total = static_cast<double>(n);
    if (!useHistogram) {
        // Unlike percentile(), this needs the whole order. Once sorted is set, percentiles index
        // directly until the next add().
        if (!sorted) {
            std::sort(samples.begin(), samples.end());
            sorted = true;
        }
        // Rounded up, so that maxPoints is never exceeded: 10 samples for 4 points give a step of
        // 3, hence samples 3, 6 and 9, and the line after the loop adds the tenth with fraction 1.
        const std::size_t step = (samples.size() + maxPoints - 1) / maxPoints;
        for (std::size_t i = step - 1; i < samples.size(); i += step)
            points.emplace_back(samples[i], static_cast<double>(i + 1) / total);
        if (points.empty() || points.back().second < 1.0) points.emplace_back(samples.back(), 1.0);
        return points;
    }
    std::uint64_t seen = 0;
    std::vector<std::pair<double, double>> all;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        // An empty bucket would only repeat the fraction before it, so the points are thinned from
        // the filled buckets alone.
        if (buckets[b] == 0) continue;
        seen += buckets[b];
        all.emplace_back(std::min(highest, std::max(lowest, middleOf(b))),
                         static_cast<double>(seen) / total);
    }
    const std::size_t step = (all.size() + maxPoints - 1) / maxPoints;
    for (std::size_t i = step - 1; i < all.size(); i += step) points.push_back(all[i]);
    if (points.empty() || points.back().second < 1.0) points.push_back(all.back());
    return points;
}
