// The distribution of a run's round trips: exact while the samples fit a fixed budget, then a
// histogram of logarithmic buckets whose percentiles are within 1 % of the true ones.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class RoundTripDistribution {
public:
    // Samples kept one by one before the histogram takes over.
    static constexpr std::size_t DEFAULT_BUDGET = 1u << 18;
    // The histogram's range in the caller's unit (milliseconds): from 1 microsecond to about
    // three hours, in buckets that each span 2 % (so a bucket's middle is within 1 % of every
    // value in it). Values outside the range count in the first or the last bucket.
    static constexpr double LOWEST = 0.001;
    static constexpr double RATIO = 1.02;

    explicit RoundTripDistribution(std::size_t budget = DEFAULT_BUDGET);

    void add(double value);

    std::uint64_t count() const { return n; }
    double min() const { return lowest; }
    double max() const { return highest; }
    double mean() const { return runningMean; }
    // The standard deviation of all samples (0 for fewer than two).
    double mdev() const;
    // True once the samples no longer fit the budget and the histogram holds them.
    bool approximate() const { return useHistogram; }

    // The value at fraction q (0 to 1) by the nearest rank: the smallest sample with at least
    // q of all samples at or below it. Exact within the budget, else within 1 %. 0 without
    // samples. Not const: the exact samples are put in order on the way.
    double percentile(double q);

    // At most maxPoints points (value, fraction of samples at or below it) of the cumulative
    // distribution, in rising order; empty without samples.
    std::vector<std::pair<double, double>> cumulative(std::size_t maxPoints);

private:
    static std::size_t bucketOf(double value);
    static double middleOf(std::size_t bucket);
    void moveToHistogram();

    std::size_t budget;
    std::uint64_t n = 0;
    double lowest = 0;
    double highest = 0;
    double runningMean = 0;
    double squares = 0;  // sum of squared deviations from the running mean (Welford)
    bool useHistogram = false;
    bool sorted = true;
    std::vector<double> samples;
    std::vector<std::uint64_t> buckets;
};
