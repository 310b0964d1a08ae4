// What the plot draws of a run, kept within a fixed size however long the run: the round trip
// of each datagram over time, and the times of the datagrams lost or answered wrongly. Past the
// limit every second point is dropped and then only every second one taken, and so on, so that
// the points stay spread evenly over the whole run.
#pragma once

#include <cstdint>
#include <vector>

class PlotData {
public:
    struct Point {
        double time;       // seconds from the start of the run, at sending
        double roundTrip;  // milliseconds
    };

    static constexpr std::size_t MAX_POINTS = 20000;
    static constexpr std::size_t MAX_MARKS = 5000;

    void answered(double time, double roundTripMs);
    void lost(double time);
    void wrong(double time);

    const std::vector<Point>& points() const { return roundTrips.kept; }
    const std::vector<double>& lostTimes() const { return losses.kept; }
    const std::vector<double>& wrongTimes() const { return wrongs.kept; }

private:
    // Keeps one in every stride of the values offered, at most limit of them.
    template <typename T>
    struct Thinned {
        std::vector<T> kept;
        std::uint64_t offered = 0;
        std::uint64_t stride = 1;
        void offer(const T& value, std::size_t limit);
    };

    Thinned<Point> roundTrips;
    Thinned<double> losses;
    Thinned<double> wrongs;
};
