// The picture of a run, as an SVG document written here: no plotting library serves both builds.
#include "probe/svg_plot.h"

#include <algorithm>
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
    double bottom() const { return top + height; }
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

std::string renderSvgPlot(const SvgPlotInput& in) {
    const PlotData& data = *in.data;
    const std::vector<PlotData::Point>& points = data.points();
    double rttLow = 0, rttHigh = 0;
    for (const PlotData::Point& p : points) {
        if (rttHigh == 0 || p.roundTrip > rttHigh) rttHigh = p.roundTrip;
        if (rttLow == 0 || p.roundTrip < rttLow) rttLow = p.roundTrip;
    }
    for (const auto& c : in.cumulative) {
        rttHigh = std::max(rttHigh, c.first);
        if (rttLow == 0 || c.first < rttLow) rttLow = c.first;
    }
    if (!(rttHigh > 0)) rttHigh = 1;
    double duration = in.duration > 0 ? in.duration : 1;

    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        fixed(kWidth, 0) + "\" height=\"" + fixed(kHeight, 0) + "\" viewBox=\"0 0 " +
        fixed(kWidth, 0) + " " + fixed(kHeight, 0) +
        "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    s += text(kWidth / 2, 30, in.title, "middle", " font-size=\"18\" font-weight=\"bold\"");
    s += text(kWidth / 2, 52, in.subtitle, "middle");
    if (!in.note.empty()) s += text(kWidth / 2, 68, in.note, "middle", " font-size=\"11\"");

    // Above: each datagram's round trip at its send time.
    // A margin at both ends, so that the first and the last datagram stand clear of the frame.
    const Scale tx{-0.02 * duration, 1.02 * duration, kLeft, kLeft + kPlotWidth, false};
    // Both panels take a logarithmic round-trip axis when a few slow replies would otherwise
    // squash the rest against zero; a linear one starts at zero unless the round trips lie far
    // from it, where zero would squash them against the top.
    const bool log = wantsLogScale(rttLow, rttHigh);
    double rttFrom = 0, rttTo = rttHigh * 1.08;
    if (log) {
        rttFrom = roundTo125(rttLow, false);
        rttTo = roundTo125(rttHigh, true);
    } else if (rttLow > rttHigh / 2) {
        const double margin = std::max((rttHigh - rttLow) * 0.1, rttHigh * 0.02);
        rttFrom = rttLow - margin;
        rttTo = rttHigh + margin;
    }
    const std::vector<double> rttTicks =
        log ? logTicks(rttFrom, rttTo) : linearTicks(rttFrom, rttTo, 6);
    // The round trips above the band of the marks, so that no point hides a mark.
    const double pointsBottom = kTimePanel.bottom() - kMarkBand;
    const Scale ty{rttFrom, rttTo, pointsBottom, kTimePanel.top, log};
    s += text(kLeft, kTimePanel.top - 8,
              std::string("Round trip of each datagram") + (log ? " (logarithmic axis)" : ""),
              "start", " font-weight=\"bold\"");
    s += text(kLeft + kPlotWidth, kTimePanel.top - 8, drawnNote(data), "end", " font-size=\"11\"");
    s += frameElement(kTimePanel);
    s += xAxis(kTimePanel, tx, linearTicks(0, duration, 10), "time since start (s)");
    s += yAxis(Frame{kTimePanel.top, pointsBottom - kTimePanel.top}, ty, rttTicks,
               "round trip (ms)", false);
    s += lineElement(kLeft, pointsBottom, kLeft + kPlotWidth, pointsBottom, "stroke=\"#999\"");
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
    const double lostBase = kTimePanel.bottom() - 2;
    const double wrongBase = lostBase - kLaneHeight - 3;
    s += text(kLeft - 8, lostBase - 2, "lost", "end", " font-size=\"10\"");
    s += text(kLeft - 8, wrongBase - 2, "wrong", "end", " font-size=\"10\"");
    const std::string wrongStyle =
        "stroke=\"" + std::string(kWrongColour) + "\" stroke-width=\"1.5\"";
    for (double t : data.wrongTimes())
        s += lineElement(tx(t), wrongBase, tx(t), wrongBase - kLaneHeight, wrongStyle);
    const std::string lostStyle =
        "stroke=\"" + std::string(kLostColour) + "\" stroke-width=\"1.5\"";
    for (double t : data.lostTimes())
        s += lineElement(tx(t), lostBase, tx(t), lostBase - kLaneHeight, lostStyle);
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
        const double p50y = std::min(ty(in.p50) + 16, pointsBottom - 6);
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
    const Scale dx{rttFrom, rttTo, kLeft, kLeft + kPlotWidth, log};
    const Scale dy{0, 1, kDistributionPanel.bottom(), kDistributionPanel.top, false};
    s += text(kLeft, kDistributionPanel.top - 8,
              std::string("Distribution of round trips (cumulative") +
                  (log ? ", logarithmic axis)" : ")"),
              "start", " font-weight=\"bold\"");
    s += frameElement(kDistributionPanel);
    s += xAxis(kDistributionPanel, dx, log ? rttTicks : linearTicks(rttFrom, rttTo, 10),
               "round trip (ms)");
    s += yAxis(kDistributionPanel, dy, {0, 0.25, 0.5, 0.75, 1}, "datagrams at or below", true);
    if (!in.cumulative.empty()) {
        const double p50x = dx(in.p50), p99x = dx(in.p99);
        s += lineElement(p50x, kDistributionPanel.top, p50x, kDistributionPanel.bottom(),
                         "stroke=\"" + std::string(kP50Colour) + "\" stroke-dasharray=\"6 4\"");
        s += lineElement(p99x, kDistributionPanel.top, p99x, kDistributionPanel.bottom(),
                         "stroke=\"" + std::string(kP99Colour) + "\" stroke-dasharray=\"6 4\"");
        // A step line: the share stays until the next value.
        std::string path = "M" + fixed(dx(in.cumulative.front().first), 1) + " " + fixed(dy(0), 1);
        double share = 0;
        for (const auto& c : in.cumulative) {
            path += " L" + fixed(dx(c.first), 1) + " " + fixed(dy(share), 1);
            share = c.second;
            path += " L" + fixed(dx(c.first), 1) + " " + fixed(dy(share), 1);
        }
        s += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + kPointColour +
             "\" stroke-width=\"2\"/>\n";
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
