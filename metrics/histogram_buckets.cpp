// Doubling bucket bounds and the search for an observation's bucket.
#include "metrics/histogram_buckets.h"

#include <algorithm>

std::vector<double> doublingBucketBounds(double first, std::size_t count) {
    std::vector<double> bounds(count);
    double bound = first;
    for (double& b : bounds) {
        b = bound;
        bound *= 2;
    }
    return bounds;
}

std::size_t bucketIndex(const double* bounds, std::size_t boundCount, double value) {
    // lower_bound finds the first bound not below value; NaN compares below nothing, so it would
    // land in the first bucket without this.
    if (value != value) return boundCount;
    return static_cast<std::size_t>(std::lower_bound(bounds, bounds + boundCount, value) - bounds);
}
