// Bucket bounds for histograms of quantities that span orders of magnitude, such as round trips
// from loopback to other continents, and the bucket that an observation falls in.
#pragma once

#include <cstddef>
#include <vector>

// count bounds, first and each one twice the one before: first · 2^i for i from 0 to count - 1.
// Doubling a double is exact, so every bound is the nearest double to its decimal value whenever
// first is (25e-6 and 21 bounds: 0.000025, 0.00005, ..., 13.1072, 26.2144 seconds). first must be
// positive and finite.
std::vector<double> doublingBucketBounds(double first, std::size_t count);

// The bucket of value among ascending bounds: the index of the first bound at or above value
// (a bucket holds what is at most its bound, as the le label says), or boundCount when value is
// above every bound or NaN.
std::size_t bucketIndex(const double* bounds, std::size_t boundCount, double value);
