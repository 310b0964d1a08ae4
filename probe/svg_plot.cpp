// The picture of a run, as an SVG document written here: no plotting library serves both builds.
#include "probe/svg_plot.h"

#include "probe/stamp_figures.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kWidth = 960;
constexpr double kHeight = 720;
constexpr double kLeft = 90;  // room for the value labels
constexpr double kRight = 30;
constexpr double kPlotWidth = kWidth - kLeft - kRight;

// A panel's frame on the page.
struct Frame {
    double top;
    double height;
    constexpr double bottom() const { return top + height; }
};
constexpr Frame kTimePanel{90, 300};
constexpr Frame kDistributionPanel{495, 175};
// The band at the foot of the round-trip panel that holds the marks, in two lanes.
constexpr double kMarkBand = 34;
constexpr double kLaneHeight = 12;

constexpr const char* kPointColour = "#1f5fa8";
constexpr const char* kLostColour = "#d62728";
constexpr const char* kWrongColour = "#ff7f0e";
constexpr const char* kP50Colour = "#2ca02c";
constexpr const char* kP99Colour = "#9467bd";

// Maps values of an axis to page coordinates, linearly or logarithmically.
struct Scale {
    double low, high, from, to;
    bool log;
    double operator()(double v) const {
        if (log) {
            v = std::max(v, low);
            return from + (std::log10(v) - std::log10(low)) / (std::log10(high) - std::log10(low)) *
                              (to - from);
        }
        return from + (v - low) / (high - low) * (to - from);
    }
};

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Text for the SVG document: the few characters that XML reserves are escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string text(double x, double y, const std::string& content, const char* anchor = "start",
                 const char* extra = "") {
    return "<text x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y, 1) + "\" text-anchor=\"" + anchor +
           "\"" + extra + ">" + escaped(content) + "</text>\n";
}

std::string lineElement(double x1, double y1, double x2, double y2, const std::string& style) {
    return "<line x1=\"" + fixed(x1, 1) + "\" y1=\"" + fixed(y1, 1) + "\" x2=\"" + fixed(x2, 1) +
           "\" y2=\"" + fixed(y2, 1) + "\" " + style + "/>\n";
}

// A panel's frame, white.
std::string frameElement(const Frame& f) {
    return "<rect x=\"" + fixed(kLeft, 1) + "\" y=\"" + fixed(f.top, 1) + "\" width=\"" +
           fixed(kPlotWidth, 1) + "\" height=\"" + fixed(f.height, 1) +
           "\" fill=\"white\" stroke=\"#333\"/>\n";
}

// The grid and the labelled ticks of a panel's horizontal axis, and its name under them.
std::string xAxis(const Frame& f, const Scale& x, const std::vector<double>& ticks,
                  const std::string& name) {
    std::string s;
    for (double t : ticks) {
        const double px = x(t);
        s += lineElement(px, f.top, px, f.bottom(), "stroke=\"#e4e4e4\"");
        s += lineElement(px, f.bottom(), px, f.bottom() + 5, "stroke=\"#333\"");
        s += text(px, f.bottom() + 18, number(t), "middle");
    }
    s += text(kLeft + kPlotWidth / 2, f.bottom() + 38, name, "middle");
    return s;
}

// The grid and the labelled ticks of a panel's vertical axis, and its name beside them.
std::string yAxis(const Frame& f, const Scale& y, const std::vector<double>& ticks,
                  const std::string& name, bool percent) {
    std::string s;
    for (double t : ticks) {
        const double py = y(t);
        s += lineElement(kLeft, py, kLeft + kPlotWidth, py, "stroke=\"#e4e4e4\"");
        s += lineElement(kLeft - 5, py, kLeft, py, "stroke=\"#333\"");
        s += text(kLeft - 8, py + 4, percent ? number(t * 100) + " %" : number(t), "end");
    }
    const double mid = f.top + f.height / 2;
    s += "<text x=\"20\" y=\"" + fixed(mid, 1) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + fixed(mid, 1) + ")\">" +
         escaped(name) + "</text>\n";
    return s;
}

// About how wide a line of text of the page's font is: the labels' boxes need no more.
double textWidth(const std::string& content) { return 7.0 * static_cast<double>(content.size()); }

// A rectangle on the page.
struct Box {
    double left, top, width, height;
    bool meets(const Box& o) const {
        return left < o.left + o.width && o.left < left + width && top < o.top + o.height &&
               o.top < top + height;
    }
    // Whether a dot of radius r at (x, y) would show in part under the box.
    bool covers(double x, double y, double r) const {
        return x + r > left && x - r < left + width && y + r > top && y - r < top + height;
    }
};

// The box of a label whose text starts (or, with end, ends) at x on the baseline y.
Box labelBox(double x, double y, const std::string& content, bool end) {
    const double width = textWidth(content) + 8;
    return Box{end ? x - width + 4 : x - 4, y - 12, width, 16};
}

// A label on a box of white edged in its colour, so that it stays legible over dense points;
// anchored at x like text.
std::string label(double x, double y, const std::string& content, const char* anchor,
                  const char* colour) {
    const Box box = labelBox(x, y, content, std::string(anchor) == "end");
    return "<rect x=\"" + fixed(box.left, 1) + "\" y=\"" + fixed(box.top, 1) + "\" width=\"" +
           fixed(box.width, 1) + "\" height=\"" + fixed(box.height, 1) +
           "\" rx=\"2\" fill=\"white\" fill-opacity=\"0.9\" stroke=\"" + colour + "\"/>\n" +
           text(x, y, content, anchor, (std::string(" fill=\"") + colour + "\"").c_str());
}

// Where along a horizontal line a label on the baseline y goes: the x its text ends at, the
// rightmost from the right end of the frame leftwards (in steps of its own width) that hides
// none of the dots, or where there is none such, as among dense points, the rightmost; never
// on the box to avoid, when there is one.
double labelEnd(const std::vector<std::pair<double, double>>& dots, double y,
                const std::string& content, const Box* avoid) {
    const double right = kLeft + kPlotWidth - 6;
    const double step = textWidth(content) + 20;
    double rightmost = right;
    bool found = false;
    for (double end = right; labelBox(end, y, content, true).left >= kLeft + 4; end -= step) {
        const Box box = labelBox(end, y, content, true);
        if (avoid && box.meets(*avoid)) continue;
        if (!found) rightmost = end;
        found = true;
        if (std::none_of(dots.begin(), dots.end(), [&](const std::pair<double, double>& d) {
                return box.covers(d.first, d.second, 3);
            }))
            return end;
    }
    return rightmost;
}

// A label beside a vertical line at x: on its right, or on its left where the right would
// leave the frame.
std::string lineLabel(double x, double y, const std::string& content, const char* colour) {
    if (x + 6 + textWidth(content) + 4 <= kLeft + kPlotWidth)
        return label(x + 6, y, content, "start", colour);
    return label(x - 6, y, content, "end", colour);
}

// A count with its thousands apart: 300,000.
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A short span of time in the unit that suits it.
std::string spanText(double seconds) {
    char text[32];
    if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.3g \xC2\xB5s", seconds * 1e6);
    else if (seconds < 1)
        std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.3g s", seconds);
    return text;
}

// How many of the round trips are drawn, and which.
std::string drawnNote(const PlotData& data) {
    const std::uint64_t n = data.answeredCount();
    if (n == 0) return "no round trips";
    if (data.pointStride() == 1)
        return n == 1 ? "the 1 round trip drawn" : "all " + grouped(n) + " round trips drawn";
    return grouped(data.points().size()) + " of " + grouped(n) +
           " round trips drawn: the highest and lowest of each " + grouped(data.pointStride()) +
           " in a row";
}

// The nearest of 1, 2 and 5 times a power of ten at or below v (down) or at or above it (up).
double roundTo125(double v, bool up) {
    const double p = std::pow(10, std::floor(std::log10(v)));
    const double steps[] = {1, 2, 5, 10};
    if (up) {
        for (double m : steps)
            if (m * p >= v * (1 - 1e-12)) return m * p;
        return 10 * p;
    }
    double found = p;
    for (double m : steps)
        if (m * p <= v * (1 + 1e-12)) found = m * p;
    return found;
}

}  // namespace

std::vector<double> linearTicks(double low, double high, int maxTicks) {
    std::vector<double> ticks;
    if (!(high > low) || maxTicks < 1) return ticks;
    const double rough = (high - low) / maxTicks;
    const double power = std::pow(10, std::floor(std::log10(rough)));
    double step = power * 10;
    for (double m : {1.0, 2.0, 5.0})
        if (power * m >= rough) {
            step = power * m;
            break;
        }
    // Counted in whole steps, so that rounding cannot add or lose a tick.
    const double first = std::ceil(low / step);
    const int count = static_cast<int>(std::floor((high + step * 1e-9) / step - first)) + 1;
    for (int i = 0; i < count; ++i) {
        const double t = (first + i) * step;
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0 : t);
    }
    return ticks;
}

std::vector<double> logTicks(double low, double high) {
    std::vector<double> ticks;
    if (!(low > 0) || !(high > low)) return ticks;
    const int first = static_cast<int>(std::floor(std::log10(low)));
    const int last = static_cast<int>(std::ceil(std::log10(high)));
    const bool few = last - first <= 3;
    for (int e = first; e <= last; ++e) {
        const double p = std::pow(10, e);
        for (double m : {1.0, 2.0, 5.0}) {
            if (m != 1.0 && !few) continue;
            const double t = m * p;
            if (t >= low * (1 - 1e-9) && t <= high * (1 + 1e-9)) ticks.push_back(t);
        }
    }
    return ticks;
}

bool wantsLogScale(double low, double high) { return low > 0 && high > 20 * low; }

namespace {

// The start of the document, height pixels high: the background, the title, the subtitle and,
// when there is one, the note.
std::string documentStart(const SvgPlotInput& in, double height) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        fixed(kWidth, 0) + "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " +
        fixed(kWidth, 0) + " " + fixed(height, 0) +
        "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    s += text(kWidth / 2, 30, in.title, "middle", " font-size=\"18\" font-weight=\"bold\"");
    s += text(kWidth / 2, 52, in.subtitle, "middle");
    if (!in.note.empty()) s += text(kWidth / 2, 68, in.note, "middle", " font-size=\"11\"");
    return s;
}

// Widens the range of round trips from *low to *high (0 for none yet) by those of points and
// cumulative.
void widenRange(const std::vector<PlotData::Point>& points,
                const std::vector<std::pair<double, double>>& cumulative, double* low,
                double* high) {
    for (const PlotData::Point& p : points) {
        if (*high == 0 || p.roundTrip > *high) *high = p.roundTrip;
        if (*low == 0 || p.roundTrip < *low) *low = p.roundTrip;
    }
    for (const auto& c : cumulative) {
        *high = std::max(*high, c.first);
        if (*low == 0 || c.first < *low) *low = c.first;
    }
}

// The round-trip axis that both panels share, for round trips from low to high.
struct RoundTripAxis {
    bool log;
    double from, to;
    std::vector<double> ticks;
};

RoundTripAxis roundTripAxis(double rttLow, double rttHigh) {
    if (!(rttHigh > 0)) rttHigh = 1;
    // Both panels take a logarithmic round-trip axis when a few slow replies would otherwise
    // squash the rest against zero; a linear one starts at zero unless the round trips lie far
    // from it, where zero would squash them against the top.
    RoundTripAxis a{wantsLogScale(rttLow, rttHigh), 0, rttHigh * 1.08, {}};
    if (a.log) {
        a.from = roundTo125(rttLow, false);
        a.to = roundTo125(rttHigh, true);
    } else if (rttLow > rttHigh / 2) {
        const double margin = std::max((rttHigh - rttLow) * 0.1, rttHigh * 0.02);
        a.from = rttLow - margin;
        a.to = rttHigh + margin;
    }
    a.ticks = a.log ? logTicks(a.from, a.to) : linearTicks(a.from, a.to, 6);
    return a;
}

// The round trips above the band of the marks, so that no point hides a mark.
constexpr double kPointsBottom = kTimePanel.bottom() - kMarkBand;
// The baselines of the two lanes of marks.
constexpr double kLostBase = kTimePanel.bottom() - 2;
constexpr double kWrongBase = kLostBase - kLaneHeight - 3;

// The upper panel without what it draws: its heading with the note on how much it draws, its
// frame and axes, the line over the band of the marks and the names of the lanes.
std::string timePanel(const Scale& tx, const Scale& ty, const RoundTripAxis& axis, double duration,
                      const std::string& drawn) {
    std::string s =
        text(kLeft, kTimePanel.top - 8,
             std::string("Round trip of each datagram") + (axis.log ? " (logarithmic axis)" : ""),
             "start", " font-weight=\"bold\"");
    s += text(kLeft + kPlotWidth, kTimePanel.top - 8, drawn, "end", " font-size=\"11\"");
    s += frameElement(kTimePanel);
    s += xAxis(kTimePanel, tx, linearTicks(0, duration, 10), "time since start (s)");
    s += yAxis(Frame{kTimePanel.top, kPointsBottom - kTimePanel.top}, ty, axis.ticks,
               "round trip (ms)", false);
    s += lineElement(kLeft, kPointsBottom, kLeft + kPlotWidth, kPointsBottom, "stroke=\"#999\"");
    return s;
}

std::string laneNames() {
    return text(kLeft - 8, kLostBase - 2, "lost", "end", " font-size=\"10\"") +
           text(kLeft - 8, kWrongBase - 2, "wrong", "end", " font-size=\"10\"");
}

// The marks of data as ticks, each kind in its lane, in the colours given.
std::string marks(const PlotData& data, const Scale& tx, const char* lostColour,
                  const char* wrongColour) {
    std::string s;
    const std::string wrongStyle =
        "stroke=\"" + std::string(wrongColour) + "\" stroke-width=\"1.5\"";
    for (double t : data.wrongTimes())
        s += lineElement(tx(t), kWrongBase, tx(t), kWrongBase - kLaneHeight, wrongStyle);
    const std::string lostStyle = "stroke=\"" + std::string(lostColour) + "\" stroke-width=\"1.5\"";
    for (double t : data.lostTimes())
        s += lineElement(tx(t), kLostBase, tx(t), kLostBase - kLaneHeight, lostStyle);
    return s;
}

// The lower panel without what it draws: its heading, frame and axes.
std::string distributionPanel(const Scale& dx, const Scale& dy, const RoundTripAxis& axis) {
    std::string s = text(kLeft, kDistributionPanel.top - 8,
                         std::string("Distribution of round trips (cumulative") +
                             (axis.log ? ", logarithmic axis)" : ")"),
                         "start", " font-weight=\"bold\"");
    s += frameElement(kDistributionPanel);
    s += xAxis(kDistributionPanel, dx, axis.log ? axis.ticks : linearTicks(axis.from, axis.to, 10),
               "round trip (ms)");
    s += yAxis(kDistributionPanel, dy, {0, 0.25, 0.5, 0.75, 1}, "datagrams at or below", true);
    return s;
}

// The path of a cumulative distribution as a step line: the share stays until the next value.
std::string stepPath(const std::vector<std::pair<double, double>>& cumulative, const Scale& dx,
                     const Scale& dy) {
    std::string path = "M" + fixed(dx(cumulative.front().first), 1) + " " + fixed(dy(0), 1);
    double share = 0;
    for (const auto& c : cumulative) {
        path += " L" + fixed(dx(c.first), 1) + " " + fixed(dy(share), 1);
        share = c.second;
        path += " L" + fixed(dx(c.first), 1) + " " + fixed(dy(share), 1);
    }
    return path;
}

std::string renderOne(const SvgPlotInput& in) {
    const PlotData& data = *in.data;
    const std::vector<PlotData::Point>& points = data.points();
    double rttLow = 0, rttHigh = 0;
    widenRange(points, in.cumulative, &rttLow, &rttHigh);
    const RoundTripAxis axis = roundTripAxis(rttLow, rttHigh);
    double duration = in.duration > 0 ? in.duration : 1;

    std::string s = documentStart(in, kHeight);

    // Above: each datagram's round trip at its send time.
    // A margin at both ends, so that the first and the last datagram stand clear of the frame.
    const Scale tx{-0.02 * duration, 1.02 * duration, kLeft, kLeft + kPlotWidth, false};
    const Scale ty{axis.from, axis.to, kPointsBottom, kTimePanel.top, axis.log};
    s += timePanel(tx, ty, axis, duration, drawnNote(data));
    // The percentile lines under the points, so that they hide none.
    if (!points.empty()) {
        s += lineElement(kLeft, ty(in.p50), kLeft + kPlotWidth, ty(in.p50),
                         "stroke=\"" + std::string(kP50Colour) +
                             "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"");
        s += lineElement(kLeft, ty(in.p99), kLeft + kPlotWidth, ty(in.p99),
                         "stroke=\"" + std::string(kP99Colour) +
                             "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"");
    }
    std::vector<std::pair<double, double>> dots;
    dots.reserve(points.size());
    s += "<g fill=\"" + std::string(kPointColour) + "\" fill-opacity=\"0.6\">\n";
    for (const PlotData::Point& p : points) {
        dots.emplace_back(tx(p.time), ty(p.roundTrip));
        s += "<circle cx=\"" + fixed(dots.back().first, 1) + "\" cy=\"" +
             fixed(dots.back().second, 1) + "\" r=\"2.2\"/>\n";
    }
    s += "</g>\n";
    // Wrong replies and lost datagrams as ticks, each kind in a lane of its own below the
    // points, so that neither hides the other where both happen at once.
    s += laneNames();
    s += marks(data, tx, kLostColour, kWrongColour);
    // The percentile labels over everything, each on a box that keeps it legible over dense
    // points: p99 above its line, p50 below its own, so that the two never meet; both within
    // the points' frame, and moved along their lines where they would hide a point of a sparse
    // run.
    if (!points.empty()) {
        const std::string p99 = "p99 " + fixed(in.p99, 3) + " ms";
        const double p99y = std::max(ty(in.p99) - 6, kTimePanel.top + 16);
        const double p99end = labelEnd(dots, p99y, p99, nullptr);
        const Box p99box = labelBox(p99end, p99y, p99, true);
        const std::string p50 = "p50 " + fixed(in.p50, 3) + " ms";
        const double p50y = std::min(ty(in.p50) + 16, kPointsBottom - 6);
        s += label(labelEnd(dots, p50y, p50, &p99box), p50y, p50, "end", kP50Colour);
        s += label(p99end, p99y, p99, "end", kP99Colour);
    }
    // The legend, below the panel.
    const double ly = kTimePanel.bottom() + 58;
    s += "<circle cx=\"" + fixed(kLeft + 6, 1) + "\" cy=\"" + fixed(ly - 4, 1) +
         "\" r=\"3\" fill=\"" + kPointColour + "\"/>\n";
    s += text(kLeft + 14, ly, "answered");
    s += lineElement(kLeft + 96, ly, kLeft + 96, ly - 10,
                     "stroke=\"" + std::string(kLostColour) + "\" stroke-width=\"2\"");
    s += text(kLeft + 104, ly, "lost");
    s += lineElement(kLeft + 156, ly, kLeft + 156, ly - 10,
                     "stroke=\"" + std::string(kWrongColour) + "\" stroke-width=\"2\"");
    s += text(kLeft + 164, ly, "wrong");
    if (data.markSpacing() > 0)
        s += text(kLeft + kPlotWidth, ly,
                  "every loss and wrong reply marked; those within " +
                      spanText(data.markSpacing()) + " of each other as one",
                  "end");

    // Below: the share of round trips at or below each value.
    const Scale dx{axis.from, axis.to, kLeft, kLeft + kPlotWidth, axis.log};
    const Scale dy{0, 1, kDistributionPanel.bottom(), kDistributionPanel.top, false};
    s += distributionPanel(dx, dy, axis);
    if (!in.cumulative.empty()) {
        const double p50x = dx(in.p50), p99x = dx(in.p99);
        s += lineElement(p50x, kDistributionPanel.top, p50x, kDistributionPanel.bottom(),
                         "stroke=\"" + std::string(kP50Colour) + "\" stroke-dasharray=\"6 4\"");
        s += lineElement(p99x, kDistributionPanel.top, p99x, kDistributionPanel.bottom(),
                         "stroke=\"" + std::string(kP99Colour) + "\" stroke-dasharray=\"6 4\"");
        s += "<path d=\"" + stepPath(in.cumulative, dx, dy) + "\" fill=\"none\" stroke=\"" +
             kPointColour + "\" stroke-width=\"2\"/>\n";
        // Each line's label at its foot on the right, where the curve has risen past it and
        // left the room free; p50 a row above p99, so that the two never meet. A label that
        // would leave the frame goes to the left of its line.
        const double foot = kDistributionPanel.bottom();
        s += lineLabel(p50x, foot - 26, "p50 " + fixed(in.p50, 3) + " ms", kP50Colour);
        s += lineLabel(p99x, foot - 8, "p99 " + fixed(in.p99, 3) + " ms", kP99Colour);
    } else {
        s += text(kLeft + kPlotWidth / 2, kDistributionPanel.top + kDistributionPanel.height / 2,
                  "no round trips", "middle");
    }
    s += "</svg>\n";
    return s;
}

// The colours of the series of several targets, told apart from each other and from the
// page's greys.
constexpr const char* kSeriesColours[MAX_PLOT_SERIES] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
    "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#637939"};

// The legend of several series, under the lower panel: a heading line, then the series in two
// columns.
constexpr double kLegendTop = kHeight + 6;
constexpr double kLegendRow = 18;
constexpr int kLegendColumns = 2;

std::string renderSeveral(const SvgPlotInput& in) {
    std::vector<double> p50s;
    p50s.reserve(in.series.size());
    for (const PlotSeries& series : in.series)
        p50s.push_back(series.data->answeredCount() == 0 || series.cumulative.empty() ? std::nan("")
                                                                                      : series.p50);
    const std::vector<std::size_t> drawn = plotSeriesChoice(p50s);
    const bool chosen = in.series.size() > MAX_PLOT_SERIES;

    double rttLow = 0, rttHigh = 0, spacing = 0;
    std::uint64_t answered = 0, kept = 0, stride = 1;
    for (std::size_t i : drawn) {
        const PlotData& data = *in.series[i].data;
        widenRange(data.points(), in.series[i].cumulative, &rttLow, &rttHigh);
        answered += data.answeredCount();
        kept += data.points().size();
        stride = std::max(stride, data.pointStride());
        spacing = std::max(spacing, data.markSpacing());
    }
    const RoundTripAxis axis = roundTripAxis(rttLow, rttHigh);
    const double duration = in.duration > 0 ? in.duration : 1;
    const std::size_t rows =
        (std::max<std::size_t>(drawn.size(), 1) + kLegendColumns - 1) / kLegendColumns;
    const double height = kLegendTop + 24 + static_cast<double>(rows) * kLegendRow + 8;

    std::string s = documentStart(in, height);

    // Above: each target's round trips in its colour, its marks in its colour in the lanes.
    const Scale tx{-0.02 * duration, 1.02 * duration, kLeft, kLeft + kPlotWidth, false};
    const Scale ty{axis.from, axis.to, kPointsBottom, kTimePanel.top, axis.log};
    const std::string targets =
        grouped(drawn.size()) + (drawn.size() == 1 ? " target" : " targets");
    std::string note = "no round trips";
    if (answered != 0 && stride == 1)
        note = "all " + grouped(answered) + " round trips of " + targets + " drawn";
    else if (answered != 0)
        note = grouped(kept) + " of " + grouped(answered) + " round trips of " + targets +
               " drawn: the highest and lowest of runs in a row";
    s += timePanel(tx, ty, axis, duration, note);
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        s += "<g class=\"series\" fill=\"" + std::string(kSeriesColours[k]) +
             "\" fill-opacity=\"0.6\">\n";
        for (const PlotData::Point& p : in.series[drawn[k]].data->points())
            s += "<circle cx=\"" + fixed(tx(p.time), 1) + "\" cy=\"" + fixed(ty(p.roundTrip), 1) +
                 "\" r=\"2.2\"/>\n";
        s += "</g>\n";
    }
    s += laneNames();
    for (std::size_t k = 0; k < drawn.size(); ++k)
        s += marks(*in.series[drawn[k]].data, tx, kSeriesColours[k], kSeriesColours[k]);
    const double ly = kTimePanel.bottom() + 58;
    s += text(kLeft, ly, "points and marks in the colour of their target, as named below");
    if (spacing > 0)
        s += text(kLeft + kPlotWidth, ly,
                  "every loss and wrong reply marked; those within " + spanText(spacing) +
                      " of each other as one",
                  "end");

    // Below: each target's distribution in its colour.
    const Scale dx{axis.from, axis.to, kLeft, kLeft + kPlotWidth, axis.log};
    const Scale dy{0, 1, kDistributionPanel.bottom(), kDistributionPanel.top, false};
    s += distributionPanel(dx, dy, axis);
    bool anyCurve = false;
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        const PlotSeries& series = in.series[drawn[k]];
        if (series.cumulative.empty()) continue;
        anyCurve = true;
        s += "<path class=\"curve\" d=\"" + stepPath(series.cumulative, dx, dy) +
             "\" fill=\"none\" stroke=\"" + kSeriesColours[k] + "\" stroke-width=\"2\"/>\n";
    }
    if (!anyCurve)
        s += text(kLeft + kPlotWidth / 2, kDistributionPanel.top + kDistributionPanel.height / 2,
                  "no round trips", "middle");

    // The legend: which target each colour is, with its p50 and p99.
    const std::size_t total = in.series.size();
    std::size_t silent = 0;
    for (double p : p50s)
        if (std::isnan(p)) ++silent;
    std::string heading = grouped(total) + " targets";
    if (chosen) {
        heading = "best/median/worst of " + grouped(total) + " targets by p50";
        if (silent != 0) heading += ", " + grouped(silent) + " without round trips left out";
    }
    s += "<g class=\"legend\">\n";
    s += text(kLeft, kLegendTop + 16, heading, "start", " font-weight=\"bold\"");
    const char* const threeRoles[] = {"best", "median", "worst"};
    const char* const twoRoles[] = {"best", "worst"};
    const double columnWidth = kPlotWidth / kLegendColumns;
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        const PlotSeries& series = in.series[drawn[k]];
        std::string entry;
        if (chosen) {
            entry = drawn.size() == 3   ? threeRoles[k]
                    : drawn.size() == 2 ? twoRoles[k]
                                        : "the only one answering";
            entry += ": ";
        }
        entry += series.name;
        entry += std::isnan(p50s[drawn[k]])
                     ? ", no round trips"
                     : ", p50 " + fixed(series.p50, 3) + " ms, p99 " + fixed(series.p99, 3) + " ms";
        const std::size_t row = k / kLegendColumns + 1, column = k % kLegendColumns;
        const double x = kLeft + static_cast<double>(column) * columnWidth;
        const double y = kLegendTop + 24 + static_cast<double>(row) * kLegendRow;
        s += "<rect x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y - 10, 1) +
             "\" width=\"12\" height=\"10\" fill=\"" + kSeriesColours[k] + "\"/>\n";
        s += text(x + 18, y, entry);
    }
    if (drawn.empty()) s += text(kLeft, kLegendTop + 24 + kLegendRow, "none answered");
    s += "</g>\n";
    s += "</svg>\n";
    return s;
}

}  // namespace

std::string renderSvgPlot(const SvgPlotInput& in) {
    if (in.series.size() >= 2) return renderSeveral(in);
    if (in.series.empty()) return renderOne(in);
    SvgPlotInput one = in;
    one.data = in.series[0].data;
    one.cumulative = in.series[0].cumulative;
    one.p50 = in.series[0].p50;
    one.p99 = in.series[0].p99;
    return renderOne(one);
}

std::vector<std::size_t> plotSeriesChoice(const std::vector<double>& p50s) {
    std::vector<std::size_t> chosen;
    if (p50s.size() <= MAX_PLOT_SERIES) {
        for (std::size_t i = 0; i < p50s.size(); ++i) chosen.push_back(i);
        return chosen;
    }
    std::vector<std::size_t> answering;
    for (std::size_t i = 0; i < p50s.size(); ++i)
        if (!std::isnan(p50s[i])) answering.push_back(i);
    std::stable_sort(answering.begin(), answering.end(),
                     [&](std::size_t a, std::size_t b) { return p50s[a] < p50s[b]; });
    if (answering.empty()) return chosen;
    for (std::size_t at : {std::size_t{0}, (answering.size() - 1) / 2, answering.size() - 1})
        if (chosen.empty() || chosen.back() != answering[at]) chosen.push_back(answering[at]);
    return chosen;
}

void setPlotHeadings(const std::vector<ProbeFigures>& targets, SvgPlotInput* input) {
    if (targets.empty()) return;
    const ProbeFigures& first = targets.front();
    char subtitle[300];
    if (targets.size() == 1) {
        input->title = "morvane-probe " + first.target + ", " + first.date;
        std::snprintf(subtitle, sizeof subtitle,
                      "%" PRIu64 " sent, %" PRIu64 " answered, %" PRIu64 " lost, %" PRIu64
                      " wrong; %d-byte datagrams, reply form %s",
                      first.counts.sent, first.counts.answered, first.counts.lost,
                      first.counts.wrong, first.size, formName(first.form));
        input->subtitle = subtitle;
        if (first.stamp) input->note = stampPlotNote(*first.stamp);
        return;
    }
    ProbeCounts sum;
    std::size_t correct = 0;
    for (const ProbeFigures& f : targets) {
        sum += f.counts;
        if (f.exitStatus() == 0) ++correct;
    }
    input->title = "morvane-probe, " + std::to_string(targets.size()) + " targets, " + first.date;
    std::snprintf(subtitle, sizeof subtitle,
                  "%" PRIu64 " sent, %" PRIu64 " answered, %" PRIu64 " lost, %" PRIu64
                  " wrong; %u of %u targets answered every datagram correctly; %d-byte datagrams",
                  sum.sent, sum.answered, sum.lost, sum.wrong, static_cast<unsigned>(correct),
                  static_cast<unsigned>(targets.size()), first.size);
    input->subtitle = subtitle;
    input->note.clear();
}
