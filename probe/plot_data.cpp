// What the plot draws of a run, within a fixed size.
#include "probe/plot_data.h"

#include <algorithm>
#include <cmath>

namespace {

// The slot width that marks start from once there are too many: a microsecond, doubled until
// they fit.
constexpr double FIRST_SPACING = 1e-6;

// Writes to out the lowest and the highest of the n points at from (in the order offered; the
// earlier of equal ones), in the order offered, once when they are the same point. Returns how
// many it wrote. out may lie at or before from: it is written only once both have been read.
std::size_t extremes(const PlotData::Point* from, std::size_t n, PlotData::Point* out) {
    std::size_t low = 0, high = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (from[i].roundTrip < from[low].roundTrip) low = i;
        if (from[i].roundTrip > from[high].roundTrip) high = i;
    }
    const PlotData::Point first = from[std::min(low, high)];
    const PlotData::Point second = from[std::max(low, high)];
    out[0] = first;
    if (low == high) return 1;
    out[1] = second;
    return 2;
}

}  // namespace

void PlotData::Extremes::offer(const Point& point) {
    // The stride is a power of two: a run starts where the count's low bits are all clear.
    if ((offered++ & (stride - 1)) == 0) {
        kept.push_back(point);
        sizes.push_back(1);
    } else {
        // The run goes on: the new point takes the place of its lowest or its highest, whose
        // partner moves up, so that the run's points stay in the order offered.
        Point* run = &kept[kept.size() - sizes.back()];
        if (sizes.back() == 1) {
            if (point.roundTrip == run[0].roundTrip) return;
            kept.push_back(point);
            sizes.back() = 2;
        } else {
            const bool firstIsLow = run[0].roundTrip < run[1].roundTrip;
            const Point& low = firstIsLow ? run[0] : run[1];
            const Point& high = firstIsLow ? run[1] : run[0];
            if (point.roundTrip < low.roundTrip)
                run[0] = high;
            else if (point.roundTrip > high.roundTrip)
                run[0] = low;
            else
                return;
            run[1] = point;
        }
    }
    // Merging pairs of runs of two single points may keep as many points: then once more.
    while (kept.size() >= limit) doubleStride();
}

void PlotData::Extremes::doubleStride() {
    // Runs 2k and 2k+1 become run k of twice the length; an odd last run is the first half of
    // its new one, still filling, as the count offered says.
    std::size_t read = 0, write = 0, runs = 0;
    for (std::size_t r = 0; r < sizes.size(); r += 2) {
        const std::size_t n = sizes[r] + (r + 1 < sizes.size() ? sizes[r + 1] : 0);
        const std::size_t wrote = extremes(&kept[read], n, &kept[write]);
        read += n;
        write += wrote;
        sizes[runs++] = static_cast<std::uint8_t>(wrote);
    }
    kept.resize(write);
    sizes.resize(runs);
    stride *= 2;
}

void PlotData::Marks::offer(double time) {
    // A time that is no number would share no slot, and the widening would never end.
    if (std::isnan(time)) return;
    if (spacing > 0 && !kept.empty() &&
        std::floor(time / spacing) == std::floor(kept.back() / spacing))
        return;
    kept.push_back(time);
    if (kept.size() > limit) widen();
}

void PlotData::Marks::widen() {
    // Marks come nearly in time order (a loss is known a time-out after its sending, a wrong
    // reply a round trip after): put them in order, then widen the slots until half the limit
    // holds them, so that the next widening is as far away again.
    std::sort(kept.begin(), kept.end());
    while (kept.size() > limit / 2) {
        spacing = spacing > 0 ? spacing * 2 : FIRST_SPACING;
        std::size_t write = 0;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (write == 0 ||
                std::floor(kept[i] / spacing) != std::floor(kept[write - 1] / spacing))
                kept[write++] = kept[i];
        kept.resize(write);
    }
}

PlotData::PlotData(std::size_t share) {
    // At least a few points per series, so that even a share of many draws a line.
    constexpr std::size_t kFewest = 64;
    if (share < 1) share = 1;
    roundTrips.limit = std::max(kFewest, MAX_POINTS / share);
    losses.limit = wrongs.limit = std::max(kFewest, MAX_MARKS / share);
}

void PlotData::answered(double time, double roundTripMs) {
    roundTrips.offer(Point{time, roundTripMs});
}

void PlotData::lost(double time) { losses.offer(time); }

void PlotData::wrong(double time) { wrongs.offer(time); }

double PlotData::markSpacing() const { return std::max(losses.spacing, wrongs.spacing); }
