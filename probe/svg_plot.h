// The picture of a run, as an SVG document: above, the round trip of each datagram over time
// (saying how many of them it draws), over p50 and p99 as lines, with the losses and the wrong
// replies marked in two lanes of their own along the time axis; below, the cumulative
// distribution of the round trips with p50 and p99 marked, on a logarithmic axis when their
// spread asks for it. The percentiles' labels lie on boxes that keep them legible.
#pragma once

#include "probe/plot_data.h"

#include <string>
#include <utility>
#include <vector>

struct SvgPlotInput {
    std::string title;     // the target and the date
    std::string subtitle;  // the counts
    std::string note;      // a line under them (the STAMP form's figures); none when empty
    const PlotData* data = nullptr;
    std::vector<std::pair<double, double>> cumulative;  // (milliseconds, fraction), rising
    double p50 = 0;
    double p99 = 0;
    double duration = 0;  // seconds
};

std::string renderSvgPlot(const SvgPlotInput& input);

// Tick values for an axis from low to high: on a linear axis at most about maxTicks steps of
// 1, 2 or 5 times a power of ten; on a logarithmic one (low above 0) the powers of ten, with 2
// and 5 between them when there are few.
std::vector<double> linearTicks(double low, double high, int maxTicks);
std::vector<double> logTicks(double low, double high);
// Whether round trips from low to high are drawn on a logarithmic axis: when the largest is
// more than 20 times the smallest.
bool wantsLogScale(double low, double high);
