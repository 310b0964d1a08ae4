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

std::string lineElement(double x1, double y1, double x2, double y2, const char* style) {
    return "<line x1=\"" + fixed(x1, 1) + "\" y1=\"" + fixed(y1, 1) + "\" x2=\"" + fixed(x2, 1) +
           "\" y2=\"" + fixed(y2, 1) + "\" " + style + "/>\n";
}

// The frame, the grid and the labelled ticks of one panel.
std::string axes(const Frame& f, const Scale& x, const std::vector<double>& xTicks,
                 const std::string& xLabel, const Scale& y, const std::vector<double>& yTicks,
                 const std::string& yLabel, bool yPercent) {
    std::string s = "<rect x=\"" + fixed(kLeft, 1) + "\" y=\"" + fixed(f.top, 1) + "\" width=\"" +
                    fixed(kPlotWidth, 1) + "\" height=\"" + fixed(f.height, 1) +
                    "\" fill=\"white\" stroke=\"#333\"/>\n";
    for (double t : xTicks) {
        const double px = x(t);
        s += lineElement(px, f.top, px, f.bottom(), "stroke=\"#e4e4e4\"");
        s += lineElement(px, f.bottom(), px, f.bottom() + 5, "stroke=\"#333\"");
        s += text(px, f.bottom() + 18, number(t), "middle");
    }
    for (double t : yTicks) {
        const double py = y(t);
        s += lineElement(kLeft, py, kLeft + kPlotWidth, py, "stroke=\"#e4e4e4\"");
        s += lineElement(kLeft - 5, py, kLeft, py, "stroke=\"#333\"");
        s += text(kLeft - 8, py + 4, yPercent ? number(t * 100) + " %" : number(t), "end");
    }
    s += text(kLeft + kPlotWidth / 2, f.bottom() + 38, xLabel, "middle");
    const double mid = f.top + f.height / 2;
    s += "<text x=\"20\" y=\"" + fixed(mid, 1) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + fixed(mid, 1) + ")\">" +
         escaped(yLabel) + "</text>\n";
    return s;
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
    const std::vector<PlotData::Point>& points = in.data->points();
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

    // Above: each datagram's round trip at its send time.
    // A margin at both ends, so that the first and the last datagram stand clear of the frame.
    const Scale tx{-0.02 * duration, 1.02 * duration, kLeft, kLeft + kPlotWidth, false};
    // Both panels take a logarithmic round-trip axis when a few slow replies would otherwise
    // squash the rest against zero.
    const bool log = wantsLogScale(rttLow, rttHigh);
    const double rttFrom = log ? roundTo125(rttLow, false) : 0;
    const double rttTo = log ? roundTo125(rttHigh, true) : rttHigh * 1.08;
    const std::vector<double> rttTicks =
        log ? logTicks(rttFrom, rttTo) : linearTicks(rttFrom, rttTo, 6);
    const Scale ty{rttFrom, rttTo, kTimePanel.bottom(), kTimePanel.top, log};
    s += text(kLeft, kTimePanel.top - 8,
              std::string("Round trip of each datagram") + (log ? " (logarithmic axis)" : ""),
              "start", " font-weight=\"bold\"");
    s += axes(kTimePanel, tx, linearTicks(0, duration, 10), "time since start (s)", ty, rttTicks,
              "round trip (ms)", false);
    s += "<g fill=\"#1f5fa8\" fill-opacity=\"0.6\">\n";
    for (const PlotData::Point& p : points)
        s += "<circle cx=\"" + fixed(tx(p.time), 1) + "\" cy=\"" + fixed(ty(p.roundTrip), 1) +
             "\" r=\"2.2\"/>\n";
    s += "</g>\n";
    // Lost datagrams as red ticks, wrong replies as orange ones, standing on the time axis.
    const double base = kTimePanel.bottom();
    for (double t : in.data->lostTimes())
        s += lineElement(tx(t), base, tx(t), base - 12, "stroke=\"#d62728\" stroke-width=\"1.5\"");
    for (double t : in.data->wrongTimes())
        s += lineElement(tx(t), base, tx(t), base - 12, "stroke=\"#ff7f0e\" stroke-width=\"1.5\"");
    if (!points.empty()) {
        s += lineElement(kLeft, ty(in.p50), kLeft + kPlotWidth, ty(in.p50),
                         "stroke=\"#2ca02c\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"");
        s += lineElement(kLeft, ty(in.p99), kLeft + kPlotWidth, ty(in.p99),
                         "stroke=\"#9467bd\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"");
        // p50 below its line, p99 above its own, so that the two labels never meet.
        s += text(kLeft + kPlotWidth - 4, ty(in.p50) + 14, "p50 " + fixed(in.p50, 3) + " ms", "end",
                  " fill=\"#2ca02c\"");
        s += text(kLeft + kPlotWidth - 4, ty(in.p99) - 4, "p99 " + fixed(in.p99, 3) + " ms", "end",
                  " fill=\"#9467bd\"");
    }
    // The legend, below the panel.
    const double ly = kTimePanel.bottom() + 58;
    s += "<circle cx=\"" + fixed(kLeft + 6, 1) + "\" cy=\"" + fixed(ly - 4, 1) +
         "\" r=\"3\" fill=\"#1f5fa8\"/>\n";
    s += text(kLeft + 14, ly, "answered");
    s += lineElement(kLeft + 96, ly, kLeft + 96, ly - 10, "stroke=\"#d62728\" stroke-width=\"2\"");
    s += text(kLeft + 104, ly, "lost");
    s +=
        lineElement(kLeft + 156, ly, kLeft + 156, ly - 10, "stroke=\"#ff7f0e\" stroke-width=\"2\"");
    s += text(kLeft + 164, ly, "wrong");

    // Below: the share of round trips at or below each value.
    const Scale dx{rttFrom, rttTo, kLeft, kLeft + kPlotWidth, log};
    const Scale dy{0, 1, kDistributionPanel.bottom(), kDistributionPanel.top, false};
    s += text(kLeft, kDistributionPanel.top - 8,
              std::string("Distribution of round trips (cumulative") +
                  (log ? ", logarithmic axis)" : ")"),
              "start", " font-weight=\"bold\"");
    s += axes(kDistributionPanel, dx, log ? rttTicks : linearTicks(rttFrom, rttTo, 10),
              "round trip (ms)", dy, {0, 0.25, 0.5, 0.75, 1}, "datagrams at or below", true);
    if (!in.cumulative.empty()) {
        // A step line: the share stays until the next value.
        std::string path = "M" + fixed(dx(in.cumulative.front().first), 1) + " " + fixed(dy(0), 1);
        double share = 0;
        for (const auto& c : in.cumulative) {
            path += " L" + fixed(dx(c.first), 1) + " " + fixed(dy(share), 1);
            share = c.second;
            path += " L" + fixed(dx(c.first), 1) + " " + fixed(dy(share), 1);
        }
        s += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"2\"/>\n";
        s +=
            lineElement(dx(in.p50), kDistributionPanel.top, dx(in.p50), kDistributionPanel.bottom(),
                        "stroke=\"#2ca02c\" stroke-dasharray=\"6 4\"");
        s +=
            lineElement(dx(in.p99), kDistributionPanel.top, dx(in.p99), kDistributionPanel.bottom(),
                        "stroke=\"#9467bd\" stroke-dasharray=\"6 4\"");
    } else {
        s += text(kLeft + kPlotWidth / 2, kDistributionPanel.top + kDistributionPanel.height / 2,
                  "no round trips", "middle");
    }
    s += "</svg>\n";
    return s;
}
