// What the plot draws of a run, kept within a fixed size however long the run: the round trip
// of each datagram over time, and the times of the datagrams lost or answered wrongly. Past the
// limit the round trips are taken in runs of datagrams in a row, each run giving its highest and
// its lowest, so that no outlier and no dip is lost however far the points are thinned; the
// runs double in length as the probe goes on, so that they stay spread evenly over all of it.
// The marks are all kept; past their own limit, marks closer in time than a small spacing (under
// a pixel of the picture) are kept as one.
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

    // A plot of one target keeps up to MAX_POINTS and MAX_MARKS; each of several targets, whose
    // picture draws several series, keeps a share of them (PlotData(share)), so that neither the
    // picture nor the probe's memory grows with the targets: share is the number of series the
    // points and marks are shared by, at least 1.
    PlotData() = default;
    explicit PlotData(std::size_t share);

    void answered(double time, double roundTripMs);
    void lost(double time);
    void wrong(double time);

    // The points to draw, fewer than the limit (MAX_POINTS, or its share), in the order they were
    // offered: of each run of pointStride() answered datagrams in a row (the last run perhaps still
    // short), the one with the lowest and the one with the highest round trip (the earlier of equal
    // ones; one point when both are the same).
    const std::vector<Point>& points() const { return roundTrips.kept; }
    std::uint64_t answeredCount() const { return roundTrips.offered; }
    std::uint64_t pointStride() const { return roundTrips.stride; }

    // The times of the marks to draw, at most the limit (MAX_MARKS, or its share) of each kind:
    // every time offered, or, past the limit, the earliest of those in each slot of markSpacing()
    // seconds.
    const std::vector<double>& lostTimes() const { return losses.kept; }
    const std::vector<double>& wrongTimes() const { return wrongs.kept; }
    // 0 while every mark is kept as it came; else the width of the slots, the larger of the two
    // kinds'.
    double markSpacing() const;

private:
    // The lowest and the highest of each run of stride values in a row: one or two points per
    // run in kept, their number in sizes.
    struct Extremes {
        std::vector<Point> kept;
        std::vector<std::uint8_t> sizes;
        std::uint64_t offered = 0;
        std::uint64_t stride = 1;
        std::size_t limit = MAX_POINTS;
        void offer(const Point& point);
        void doubleStride();
    };

    // Times, each slot of spacing seconds keeping its earliest once the limit has been reached.
    struct Marks {
        std::vector<double> kept;
        double spacing = 0;
        std::size_t limit = MAX_MARKS;
        void offer(double time);
        void widen();
    };

    Extremes roundTrips;
    Marks losses;
    Marks wrongs;
};
