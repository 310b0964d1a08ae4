// The picture of a run, as an SVG document: above, the round trip of each datagram over time
// (saying how many of them it draws), over p50 and p99 as lines, with the losses and the wrong
// replies marked in two lanes of their own along the time axis; below, the cumulative
// distribution of the round trips with p50 and p99 marked, on a logarithmic axis when their
// spread asks for it. The percentiles' labels lie on boxes that keep them legible.
// Of several targets, the same two panels draw one series per target, each in a colour of its
// own named in a legend under them: up to MAX_PLOT_SERIES of them, beyond that three.
#pragma once

#include "probe/figures.h"
#include "probe/plot_data.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One target's part of a plot of several; data is required. A target that answered nothing (no
// round trips in data, or no cumulative) is drawn without points or curve, its marks alone,
// and named as having no round trips.
struct PlotSeries {
    std::string name;  // the target, "127.0.0.1:8001"
    const PlotData* data = nullptr;
    std::vector<std::pair<double, double>> cumulative;  // (milliseconds, fraction), rising
    double p50 = 0;  // milliseconds, defined when the target answered
    double p99 = 0;
};

struct SvgPlotInput {
    std::string title;     // the target and the date
    std::string subtitle;  // the counts
    std::string note;      // a line under them (the STAMP form's figures); none when empty
    const PlotData* data = nullptr;
    std::vector<std::pair<double, double>> cumulative;  // (milliseconds, fraction), rising
    double p50 = 0;
    double p99 = 0;
    double duration = 0;  // seconds; of several targets, the longest
    // The targets of the run; when there are any, drawn in place of data, cumulative, p50 and
    // p99, which are then not read: one as the picture of a single target above, two or more
    // as one series each, those that plotSeriesChoice picks, in their order.
    std::vector<PlotSeries> series;
};

// The SVG document, 960 pixels wide and 720 high, higher with several series by their legend.
// The pointers of the input are only read.
std::string renderSvgPlot(const SvgPlotInput& input);

// The title, the subtitle and the note of the plot of a run's targets:
//   one:     "morvane-probe 127.0.0.1:8001, <date>"
//            "10 sent, 9 answered, 1 lost, 0 wrong; 32-byte datagrams, reply form morvane"
//            and the STAMP form's figures as the note, with --stamp;
//   several: "morvane-probe, 3 targets, <date>" (the first target's date, the run's start)
//            "30 sent, 27 answered, 2 lost, 1 wrong; 2 of 3 targets answered every datagram
//            correctly; 32-byte datagrams" (one line), and no note.
// Nothing is set for no targets.
void setPlotHeadings(const std::vector<ProbeFigures>& targets, SvgPlotInput* input);

// Of targets with these median round trips (not a number, NaN, for a target that answered
// nothing), the indices of those a plot draws: all of them when there are at most
// MAX_PLOT_SERIES; beyond that the best, the median and the worst by p50 of those that answered
// (the lower median of an even number; of equal ones the earlier counts as the better), in that
// order, fewer when fewer than three answered, none when none did.
constexpr std::size_t MAX_PLOT_SERIES = 12;
std::vector<std::size_t> plotSeriesChoice(const std::vector<double>& p50s);

// Tick values for an axis from low to high: on a linear axis at most about maxTicks steps of
// 1, 2 or 5 times a power of ten; on a logarithmic one (low above 0) the powers of ten, with 2
// and 5 between them when there are few.
std::vector<double> linearTicks(double low, double high, int maxTicks);
std::vector<double> logTicks(double low, double high);
// Whether round trips from low to high are drawn on a logarithmic axis: when the largest is
// more than 20 times the smallest.
bool wantsLogScale(double low, double high);
