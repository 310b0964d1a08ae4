// What the plot draws of a run, within a fixed size.
#include "probe/plot_data.h"

template <typename T>
void PlotData::Thinned<T>::offer(const T& value, std::size_t limit) {
    if (offered++ % stride != 0) return;
    if (kept.size() >= limit) {
        // Halve what is kept (every second one stays) and take half as many from now on.
        std::size_t to = 0;
        for (std::size_t from = 0; from < kept.size(); from += 2) kept[to++] = kept[from];
        kept.resize(to);
        stride *= 2;
        if ((offered - 1) % stride != 0) return;
    }
    kept.push_back(value);
}

void PlotData::answered(double time, double roundTripMs) {
    roundTrips.offer(Point{time, roundTripMs}, MAX_POINTS);
}

void PlotData::lost(double time) { losses.offer(time, MAX_MARKS); }

void PlotData::wrong(double time) { wrongs.offer(time, MAX_MARKS); }
