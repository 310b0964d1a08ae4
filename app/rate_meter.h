// Datagrams per second over the last seconds, from readings of a growing count.
#pragma once

#include <cstdint>

// The reader of the service's snapshot adds (time, count) readings as it takes them; the rate is
// the count's growth over the readings of the last windowSeconds, so it falls to zero when the
// traffic stops even though the count no longer changes. Fixed size, no allocation.
class RateMeter {
public:
    static constexpr int kReadings = 64;

    explicit RateMeter(double windowSeconds);

    // A reading of count at time now (seconds, never decreasing).
    void add(double now, std::uint64_t count);
    // The growth per second between the oldest reading within the window (counted back from the
    // latest) and the latest; 0 with fewer than two readings or no time between them.
    double perSecond() const;

private:
    struct Reading {
        double time;
        std::uint64_t count;
    };

    double windowSeconds;
    Reading readings[kReadings];
    int next;  // slot of the next reading
    int held;  // readings held, at most kReadings
};
