// The picture drawn of a run's plot data: its ticks and panels, the picture saying how much it
// draws, and what it draws kept apart (points above the lines and clear of the marks, the marks
// in their own lanes, the labels on boxes over everything).
#include "probe/svg_plot.h"
#include "probe/plot_data.h"
#include "tests/probe/small_run_plot.h"
#include "tests/probe/some_figures.h"

#include <gtest/gtest.h>
#include <boost/property_tree/detail/rapidxml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// The elements of an SVG document that the tests read: circles and lines, in document order.
struct Element {
    std::size_t at;  // offset in the document
    std::string kind;
    double x1, y1, x2, y2;  // a circle's centre in x1, y1
    std::string stroke;
};

std::vector<Element> elements(const std::string& svg) {
    std::vector<Element> found;
    const std::regex circle(R"re(<circle cx="([-0-9.]+)" cy="([-0-9.]+)" r="2.2")re");
    for (std::sregex_iterator m(svg.begin(), svg.end(), circle), end; m != end; ++m)
        found.push_back({static_cast<std::size_t>(m->position()), "point", std::stod((*m)[1]),
                         std::stod((*m)[2]), 0, 0, ""});
    const std::regex line(
        R"re(<line x1="([-0-9.]+)" y1="([-0-9.]+)" x2="([-0-9.]+)" y2="([-0-9.]+)" ([^/]*)/>)re");
    for (std::sregex_iterator m(svg.begin(), svg.end(), line), end; m != end; ++m) {
        std::smatch stroke;
        const std::string style = (*m)[5];
        std::regex_search(style, stroke, std::regex(R"re(stroke="([^"]*)")re"));
        found.push_back({static_cast<std::size_t>(m->position()), "line", std::stod((*m)[1]),
                         std::stod((*m)[2]), std::stod((*m)[3]), std::stod((*m)[4]),
                         stroke.empty() ? "" : stroke[1].str()});
    }
    std::sort(found.begin(), found.end(),
              [](const Element& a, const Element& b) { return a.at < b.at; });
    return found;
}

const char* const LOST = "#d62728";
const char* const WRONG = "#ff7f0e";
const char* const P50 = "#2ca02c";
const char* const P99 = "#9467bd";

// A small run: round trips that span a logarithmic axis (the lowest on its foot), a loss and a
// wrong reply at the same moment, and one loss alone.
struct SmallRun {
    PlotData data;
    SvgPlotInput input;
    SmallRun() {
        const double roundTrips[] = {0.05, 0.06, 0.07, 0.08, 0.2, 2.0};
        for (int i = 0; i < 6; ++i) data.answered(0.1 * i, roundTrips[i]);
        data.lost(0.25);
        data.wrong(0.25);
        data.lost(0.55);
        input.title = "morvane-probe 127.0.0.1:8001";
        input.subtitle = "9 sent";
        input.data = &data;
        input.cumulative = {{0.05, 1.0 / 6}, {0.06, 2.0 / 6}, {0.07, 3.0 / 6},
                            {0.08, 4.0 / 6}, {0.2, 5.0 / 6},  {2.0, 1.0}};
        input.p50 = 0.07;
        input.p99 = 2.0;
        input.duration = 0.6;
    }
};

TEST(SvgPlotTest, OneTargetByteForByteAsBefore) {
    SmallRun run;
    run.input.title = "morvane-probe 127.0.0.1:8001, 2026-12-18 18:52:07 UTC";
    run.input.note = "STAMP, stateful reflector";
    EXPECT_EQ(renderSvgPlot(run.input), SMALL_RUN_PLOT);
    // A list of one series draws the same, from the series.
    run.input.series.push_back({"127.0.0.1:8001", &run.data, run.input.cumulative, 0.07, 2.0});
    run.input.data = nullptr;
    run.input.cumulative.clear();
    run.input.p50 = run.input.p99 = 0;
    EXPECT_EQ(renderSvgPlot(run.input), SMALL_RUN_PLOT);
}

TEST(SvgPlotTest, PointsLieAboveTheLinesAndClearOfTheMarks) {
    SmallRun run;
    const std::vector<Element> all = elements(renderSvgPlot(run.input));
    std::vector<Element> points, lost, wrong;
    std::size_t firstPoint = std::string::npos;
    std::vector<std::size_t> percentileLines;
    for (const Element& e : all) {
        if (e.kind == "point") {
            points.push_back(e);
            firstPoint = std::min(firstPoint, e.at);
        } else if (e.stroke == LOST && e.y1 != e.y2) {
            lost.push_back(e);
        } else if (e.stroke == WRONG && e.y1 != e.y2) {
            wrong.push_back(e);
        } else if ((e.stroke == P50 || e.stroke == P99) && e.y1 == e.y2) {
            percentileLines.push_back(e.at);
        }
    }
    ASSERT_EQ(points.size(), 6u);
    // The two dashed lines of the round-trip panel come before any point, which is drawn over
    // them.
    ASSERT_EQ(percentileLines.size(), 2u);
    for (std::size_t at : percentileLines) EXPECT_LT(at, firstPoint);
    // The legend's ticks are the last of each colour.
    ASSERT_EQ(lost.size(), 2u + 1);
    ASSERT_EQ(wrong.size(), 1u + 1);
    lost.pop_back();
    wrong.pop_back();
    // The loss and the wrong reply of one moment share their x, not their height.
    EXPECT_EQ(lost[0].x1, wrong[0].x1);
    const auto top = [](const Element& e) { return std::min(e.y1, e.y2); };
    const auto foot = [](const Element& e) { return std::max(e.y1, e.y2); };
    EXPECT_TRUE(foot(wrong[0]) < top(lost[0]) || foot(lost[0]) < top(wrong[0]));
    // No point, with its radius, reaches down to a mark.
    double highestMark = 1e9;
    for (const Element& e : lost) highestMark = std::min(highestMark, top(e));
    for (const Element& e : wrong) highestMark = std::min(highestMark, top(e));
    for (const Element& p : points) EXPECT_LT(p.y1 + 2.2, highestMark) << p.x1;
}

TEST(SvgPlotTest, PercentilesLabelledOnBoxesInBothPanels) {
    SmallRun run;
    const std::string svg = renderSvgPlot(run.input);
    for (const char* label : {"p50 0.070 ms", "p99 2.000 ms"}) {
        SCOPED_TRACE(label);
        // Once on the round trips' line, once on the distribution's; each on a box, the element
        // just before it, and after every point.
        std::size_t count = 0;
        for (std::size_t at = svg.find(label); at != std::string::npos;
             at = svg.find(label, at + 1)) {
            ++count;
            const std::size_t start = svg.rfind("<text", at);
            const std::size_t box = svg.rfind("<rect", start);
            ASSERT_NE(box, std::string::npos);
            EXPECT_EQ(svg.find('>', box) + 2, start) << "no box just before the label";
            EXPECT_GT(start, svg.rfind("r=\"2.2\"")) << "a point drawn over the label";
        }
        EXPECT_EQ(count, 2u);
    }
}

TEST(SvgPlotTest, PercentileLabelsHideNoPointWhereThereIsRoom) {
    // Ten replies, the last of them at the right end just under the p50 line, where its label
    // would stand at the end of the line.
    PlotData d;
    const double roundTrips[] = {0.169, 0.190, 0.2, 0.102, 0.097, 0.094, 0.1, 0.103, 0.095, 0.094};
    SvgPlotInput in;
    in.data = &d;
    for (int i = 0; i < 10; ++i) d.answered(0.2 * i, roundTrips[i]);
    std::vector<double> sorted(std::begin(roundTrips), std::end(roundTrips));
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 10; ++i) in.cumulative.emplace_back(sorted[i], (i + 1) / 10.0);
    in.p50 = 0.1;
    in.p99 = 0.2;
    in.duration = 1.8;
    const std::string svg = renderSvgPlot(in);
    const std::vector<Element> all = elements(svg);
    for (const char* label : {"p50 0.100 ms", "p99 0.200 ms"}) {
        SCOPED_TRACE(label);
        // The label of the round-trip panel, the first; its text, anchored at its end, about 7
        // pixels a character wide, from 12 above its baseline to 4 below.
        const std::size_t at = svg.find(label);
        ASSERT_NE(at, std::string::npos);
        std::smatch m;
        const std::string element = svg.substr(svg.rfind("<text", at), at - svg.rfind("<text", at));
        ASSERT_TRUE(std::regex_search(
            element, m, std::regex(R"re(x="([-0-9.]+)" y="([-0-9.]+)" text-anchor="end")re")));
        const double right = std::stod(m[1]), baseline = std::stod(m[2]);
        const double left = right - 7.0 * static_cast<double>(std::string(label).size());
        for (const Element& e : all) {
            if (e.kind != "point") continue;
            const bool hidden = e.x1 + 2.2 > left && e.x1 - 2.2 < right &&
                                e.y1 + 2.2 > baseline - 12 && e.y1 - 2.2 < baseline + 4;
            EXPECT_FALSE(hidden) << "the label hides the point at " << e.x1 << ", " << e.y1;
        }
    }
}

TEST(SvgPlotTest, SaysHowManyRoundTripsItDraws) {
    struct Case {
        std::size_t answered;
        const char* says;
    };
    const Case cases[] = {
        {1, "the 1 round trip drawn"},
        {10, "all 10 round trips drawn"},
        {PlotData::MAX_POINTS - 1, "all 19,999 round trips drawn"},
        // Flat: one point for each run of 8 in a row.
        {100000, "12,500 of 100,000 round trips drawn: the highest and lowest of each 8 in a row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answered);
        PlotData d;
        for (std::size_t i = 0; i < c.answered; ++i) d.answered(static_cast<double>(i), 0.5);
        SvgPlotInput in;
        in.data = &d;
        in.cumulative = {{0.5, 1.0}};
        in.p50 = in.p99 = 0.5;
        in.duration = static_cast<double>(c.answered);
        EXPECT_NE(renderSvgPlot(in).find(c.says), std::string::npos);
    }
}

TEST(SvgPlotTest, NearlyEqualRoundTripsSpreadOverTheirAxis) {
    // Ten replies between 0.117 and 0.136 ms: on an axis from zero they would all sit in the top
    // sixth of the panel, and the distribution in the right sixth of its own.
    PlotData d;
    const double roundTrips[] = {0.131, 0.121, 0.117, 0.136, 0.122,
                                 0.119, 0.126, 0.124, 0.121, 0.118};
    SvgPlotInput in;
    in.data = &d;
    std::vector<double> sorted(std::begin(roundTrips), std::end(roundTrips));
    for (int i = 0; i < 10; ++i) d.answered(0.2 * i, roundTrips[i]);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 10; ++i) in.cumulative.emplace_back(sorted[i], (i + 1) / 10.0);
    in.p50 = 0.121;
    in.p99 = 0.136;
    in.duration = 1.8;
    double top = 1e9, foot = 0;
    for (const Element& e : elements(renderSvgPlot(in)))
        if (e.kind == "point") {
            top = std::min(top, e.y1);
            foot = std::max(foot, e.y1);
        }
    // The panel's points stand in 300 - 34 pixels: they take more than half of them.
    EXPECT_GT(foot - top, 150);
}

TEST(SvgPlotTest, Ticks) {
    EXPECT_EQ(linearTicks(0, 1, 5), (std::vector<double>{0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}));
    EXPECT_EQ(linearTicks(0, 7.3, 10), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(linearTicks(0, 0, 10), std::vector<double>{});
    EXPECT_EQ(logTicks(0.001, 10), (std::vector<double>{0.001, 0.01, 0.1, 1, 10}));
    EXPECT_EQ(logTicks(0.1, 10), (std::vector<double>{0.1, 0.2, 0.5, 1, 2, 5, 10}));
    EXPECT_EQ(logTicks(0, 10), std::vector<double>{});
    EXPECT_FALSE(wantsLogScale(0.05, 1.0));
    EXPECT_TRUE(wantsLogScale(0.05, 1.01));
}

std::size_t occurrences(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(SvgPlotTest, TwoPanelsWithEveryPointMarkAndLine) {
    PlotData d;
    d.answered(0.0, 0.05);
    d.answered(0.1, 0.07);
    d.answered(0.2, 2.0);
    d.lost(0.3);
    d.wrong(0.4);
    SvgPlotInput in;
    in.title = "morvane-probe 127.0.0.1:8001 & <friends>";
    in.subtitle = "3 sent";
    in.data = &d;
    in.cumulative = {{0.05, 1.0 / 3}, {0.07, 2.0 / 3}, {2.0, 1.0}};
    in.p50 = 0.07;
    in.p99 = 2.0;
    in.duration = 0.5;
    const std::string svg = renderSvgPlot(in);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
    EXPECT_NE(svg.find("127.0.0.1:8001 &amp; &lt;friends&gt;"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "<circle"), 3u + 1);             // the points and the legend's
    EXPECT_EQ(occurrences(svg, "stroke=\"#d62728\""), 1u + 1);  // the loss and the legend's
    EXPECT_NE(svg.find("p50 0.070 ms"), std::string::npos);
    EXPECT_NE(svg.find("p99 2.000 ms"), std::string::npos);
    EXPECT_NE(svg.find("time since start (s)"), std::string::npos);
    // A spread of 40 times: the distribution is drawn on a logarithmic axis.
    EXPECT_NE(svg.find("logarithmic axis"), std::string::npos);
    // The line under the counts only when there is one.
    EXPECT_EQ(svg.find("y=\"68.0\""), std::string::npos);
    in.note = "STAMP, stateful reflector";
    EXPECT_NE(renderSvgPlot(in).find("y=\"68.0\" text-anchor=\"middle\" font-size=\"11\">"
                                     "STAMP, stateful reflector</text>"),
              std::string::npos);

    PlotData empty;
    in.data = &empty;
    in.cumulative.clear();
    EXPECT_NE(renderSvgPlot(in).find("no round trips"), std::string::npos);
}

TEST(SvgPlotTest, SeriesChoice) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    // 13 targets answering, their p50s a shuffle of 1 to 13.
    const std::vector<double> shuffled = {5, 3, 9, 1, 7, 2, 8, 4, 6, 10, 12, 11, 13};
    std::vector<double> thirteenSilent(13, none);
    std::vector<double> twoAnswering = thirteenSilent, oneAnswering = thirteenSilent;
    twoAnswering[4] = 2;
    twoAnswering[9] = 1;
    oneAnswering[7] = 3;
    // 14 ascending: the lower of the two medians; 13 with the best a tie of two and the worst
    // a tie of two, among targets that answered nothing and whose NaN must not be ranked.
    std::vector<double> fourteen;
    for (int i = 1; i <= 14; ++i) fourteen.push_back(i);
    const std::vector<double> ties = {none, 4, 1, 9, 1, none, 3, 9, 5, 6, 2, none, 7};
    struct Case {
        const char* what;
        std::vector<double> p50s;
        std::vector<std::size_t> chosen;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"two, one silent: all", {0.5, none}, {0, 1}},
        {"twelve: all", std::vector<double>(12, 0.5), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"thirteen", shuffled, {3, 4, 12}},
        {"thirteen equal", std::vector<double>(13, 0.5), {0, 6, 12}},
        {"fourteen", fourteen, {0, 6, 13}},
        {"ties and silent ones", ties, {2, 1, 7}},
        {"two answering of 13", twoAnswering, {9, 4}},
        {"one answering of 13", oneAnswering, {7}},
        {"none answering of 13", thirteenSilent, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plotSeriesChoice(c.p50s), c.chosen);
    }
}

namespace xml = boost::property_tree::detail::rapidxml;

// An element of an XML document as the tests read it: its name, attributes and text (the
// entities read back).
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::string parent;  // the class of the nearest enclosing element that has one
    // The attribute's value, "" when it has none.
    std::string attr(const char* key) const {
        const auto found = attributes.find(key);
        return found == attributes.end() ? "" : found->second;
    }
};

void collect(const xml::xml_node<char>* node, const std::string& parent,
             std::vector<XmlElement>* out) {
    for (const xml::xml_node<char>* n = node->first_node(); n; n = n->next_sibling()) {
        if (n->type() != xml::node_element) continue;
        XmlElement e{n->name(), {}, n->value(), parent};
        for (const xml::xml_attribute<char>* a = n->first_attribute(); a; a = a->next_attribute())
            e.attributes[a->name()] = a->value();
        out->push_back(e);
        collect(n, e.attributes.count("class") ? e.attr("class") : parent, out);
    }
}

// The elements of a well-formed XML document with one root, in document order; a failure
// saying why when it is not one.
::testing::AssertionResult readXml(const std::string& document, std::vector<XmlElement>* out) {
    std::vector<char> buffer(document.begin(), document.end());
    buffer.push_back('\0');
    xml::xml_document<char> doc;
    try {
        doc.parse<xml::parse_validate_closing_tags>(buffer.data());
    } catch (const xml::parse_error& e) {
        return ::testing::AssertionFailure()
               << "not well-formed at offset " << (e.where<char>() - buffer.data()) << ": "
               << e.what();
    }
    out->clear();
    collect(&doc, "", out);
    std::size_t roots = 0;
    for (const xml::xml_node<char>* n = doc.first_node(); n; n = n->next_sibling())
        if (n->type() == xml::node_element) ++roots;
    if (roots != 1) return ::testing::AssertionFailure() << roots << " root elements";
    return ::testing::AssertionSuccess();
}

std::vector<std::string> texts(const std::vector<XmlElement>& all, const std::string& parent) {
    std::vector<std::string> found;
    for (const XmlElement& e : all)
        if (e.name == "text" && e.parent == parent) found.push_back(e.text);
    return found;
}

// Targets of a run, each answering round trips around its own p50 (none when 0), losing one
// datagram in two when told to.
struct Targets {
    std::vector<PlotData> data;
    SvgPlotInput input;
    Targets(const std::vector<std::string>& names, const std::vector<double>& p50s,
            bool losing = false)
        : data(names.size()) {
        input.title = "morvane-probe, " + std::to_string(names.size()) + " targets";
        input.duration = 1;
        for (std::size_t i = 0; i < names.size(); ++i) {
            PlotSeries series{names[i], &data[i], {}, p50s[i], p50s[i] * 2};
            for (int k = 0; k < 4; ++k) {
                if (p50s[i] > 0) data[i].answered(0.25 * k, p50s[i] * (1 + 0.3 * k));
                if (p50s[i] == 0 || (losing && k % 2 == 1)) data[i].lost(0.25 * k);
            }
            if (p50s[i] > 0)
                for (int k = 0; k < 4; ++k)
                    series.cumulative.emplace_back(p50s[i] * (1 + 0.3 * k), (k + 1) / 4.0);
            input.series.push_back(series);
        }
    }
};

TEST(SvgPlotTest, SeveralTargetsOneSeriesEachNamedInTheLegend) {
    Targets run({"127.0.0.1:8001", "127.0.0.2:8001", "host<&>:9"}, {0.06, 0, 0.5}, true);
    const std::string svg = renderSvgPlot(run.input);
    std::vector<XmlElement> all;
    ASSERT_TRUE(readXml(svg, &all));
    ASSERT_EQ(all.front().name, "svg");
    // The page grows by the legend, and holds all of it.
    const double height = std::stod(all.front().attr("height"));
    EXPECT_GT(height, 720);
    EXPECT_EQ(all.front().attr("viewBox"), "0 0 960 " + all.front().attr("height"));
    for (const XmlElement& e : all)
        if (e.attributes.count("y")) {
            EXPECT_LT(std::stod(e.attr("y")), height) << e.text;
        }

    // A group of points per target, the silent one's empty; a curve per answering target; the
    // losses in each target's colour; each target's colour its own.
    std::vector<std::string> fills;
    std::map<std::string, int> points, losses;
    std::size_t curves = 0;
    for (const XmlElement& e : all) {
        if (e.name == "g" && e.attr("class") == "series") {
            fills.push_back(e.attr("fill"));
            points[fills.back()] = 0;
        }
        if (e.name == "circle" && e.parent == "series") ++points[fills.back()];
        if (e.name == "path" && e.attr("class") == "curve") ++curves;
        if (e.name == "line" && e.attr("y1") == "388.0") ++losses[e.attr("stroke")];
    }
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(points, (std::map<std::string, int>{{fills[0], 4}, {fills[1], 0}, {fills[2], 4}}));
    EXPECT_EQ(losses, (std::map<std::string, int>{{fills[0], 2}, {fills[1], 4}, {fills[2], 2}}));
    EXPECT_EQ(curves, 2u);
    EXPECT_EQ(texts(all, "legend"),
              (std::vector<std::string>{"3 targets", "127.0.0.1:8001, p50 0.060 ms, p99 0.120 ms",
                                        "127.0.0.2:8001, no round trips",
                                        "host<&>:9, p50 0.500 ms, p99 1.000 ms"}));
    std::vector<std::string> swatches;
    for (const XmlElement& e : all)
        if (e.name == "rect" && e.parent == "legend") swatches.push_back(e.attr("fill"));
    EXPECT_EQ(swatches, fills);
}

TEST(SvgPlotTest, BeyondTwelveTargetsTheBestMedianAndWorst) {
    // 14 targets, the 6th silent: of the 13 answering (p50 1 to 13 ms, the best last), the best,
    // the median and the worst.
    std::vector<std::string> names;
    std::vector<double> p50s;
    for (int i = 0; i < 14; ++i) {
        names.push_back("127.0.0." + std::to_string(i + 1) + ":8001");
        p50s.push_back(i == 5 ? 0 : 14 - i - (i < 5 ? 1 : 0));
    }
    Targets run(names, p50s);
    std::vector<XmlElement> all;
    ASSERT_TRUE(readXml(renderSvgPlot(run.input), &all));
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const XmlElement& e) { return e.attr("class") == "series"; }),
              3);
    EXPECT_EQ(texts(all, "legend"),
              (std::vector<std::string>{
                  "best/median/worst of 14 targets by p50, 1 without round trips left out",
                  "best: 127.0.0.14:8001, p50 1.000 ms, p99 2.000 ms",
                  "median: 127.0.0.8:8001, p50 7.000 ms, p99 14.000 ms",
                  "worst: 127.0.0.1:8001, p50 13.000 ms, p99 26.000 ms"}));
}

TEST(SvgPlotTest, Headings) {
    SvgPlotInput one;
    setPlotHeadings({someFigures()}, &one);
    EXPECT_EQ(one.title, "morvane-probe 127.0.0.1:8001, 2026-12-18 18:52:07 UTC");
    EXPECT_EQ(one.subtitle,
              "10 sent, 7 answered, 2 lost, 1 wrong; 32-byte datagrams, reply form morvane");
    EXPECT_EQ(one.note, "");

    ProbeFigures flawless = someFigures();
    flawless.target = "127.0.0.2:8001";
    flawless.counts.answered = 10;
    flawless.counts.lost = flawless.counts.wrong = 0;
    SvgPlotInput several;
    setPlotHeadings({someFigures(), flawless, someFigures()}, &several);
    EXPECT_EQ(several.title, "morvane-probe, 3 targets, 2026-12-18 18:52:07 UTC");
    EXPECT_EQ(several.subtitle,
              "30 sent, 24 answered, 4 lost, 2 wrong; 1 of 3 targets answered every datagram "
              "correctly; 32-byte datagrams");
}

}  // namespace
