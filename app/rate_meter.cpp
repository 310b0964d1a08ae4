// Datagrams per second from a ring of readings.
#include "app/rate_meter.h"

RateMeter::RateMeter(double window) : windowSeconds(window), readings(), next(0), held(0) {}

void RateMeter::add(double now, std::uint64_t count) {
    readings[next] = Reading{now, count};
    // Once the ring is full, next is also the slot of the oldest reading, which the next add
    // overwrites.
    next = (next + 1) % kReadings;
    if (held < kReadings) ++held;
}

double RateMeter::perSecond() const {
    if (held < 2) return 0.0;
    const Reading& latest = readings[(next + kReadings - 1) % kReadings];
    const Reading* oldest = &latest;
    // Adding kReadings keeps the index from going negative: with next 0, back 2 reads slot 62.
    for (int back = 2; back <= held; ++back) {
        const Reading& r = readings[(next + kReadings - back) % kReadings];
        // Times never decrease, so every reading further back is outside the window too.
        if (latest.time - r.time > windowSeconds) break;
        oldest = &r;
    }
    const double elapsed = latest.time - oldest->time;
    // Also met when only the latest reading is within the window: oldest is then still latest.
    if (elapsed <= 0.0) return 0.0;
    return static_cast<double>(latest.count - oldest->count) / elapsed;
}
