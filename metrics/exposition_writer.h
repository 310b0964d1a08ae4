// Writes counters, gauges and histograms as one exposition, in the Prometheus text format 0.0.4
// or in OpenMetrics 1.0: the text that a scraper reads from /metrics or from a metrics file.
#pragma once

#include "metrics/exposition_format.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// One label of a sample. The name is one of the program's own, [a-zA-Z_][a-zA-Z0-9_]* and not
// "le"; the value is any UTF-8 text (the writer escapes it).
struct Label {
    std::string_view name;
    std::string_view value;
};

// One histogram's state: bounds[i] is the upper bound (inclusive) of bucket i, the bounds finite
// and ascending; counts[i] the observations that fell in bucket i alone (not cumulative), and
// counts[boundCount] those above the last bound. The writer adds them up into the cumulative
// buckets of the formats, the +Inf bucket and _count being their total.
struct HistogramSample {
    const double* bounds;
    const std::uint64_t* counts;  // boundCount + 1 entries
    std::size_t boundCount;
    double sum;  // of every observation
};

// Builds the text of an exposition in one string, which it reuses from one exposition to the
// next (start() keeps its storage). Metric families come one after another: a family's call
// (counterFamily, gaugeFamily, histogramFamily) writes its metadata, and the samples that follow
// belong to it until the next family's call. Names are the program's own, valid metric names
// ([a-zA-Z_:][a-zA-Z0-9_:]*), each family once per exposition; the writer checks neither.
//
// Numbers: counts are written as exact integers, other values as numberText writes them.
class ExpositionWriter {
public:
    explicit ExpositionWriter(ExpositionFormat format);

    // Begins a new exposition in format, dropping the text so far.
    void start(ExpositionFormat format);
    ExpositionFormat format() const { return format_; }

    // A counter family. name is given without the "_total" that its samples carry in both
    // formats (and its metadata in the Prometheus text format).
    void counterFamily(std::string_view name, std::string_view help);
    void gaugeFamily(std::string_view name, std::string_view help);
    void histogramFamily(std::string_view name, std::string_view help);

    // A sample of the current family, which must be of the kind the call names, with its labels
    // in the order given (borrowed for the call only).
    void counter(const Label* labels, std::size_t labelCount, std::uint64_t value);
    void gauge(const Label* labels, std::size_t labelCount, double value);
    void histogram(const Label* labels, std::size_t labelCount, const HistogramSample& sample);
    void counter(std::initializer_list<Label> labels, std::uint64_t value) {
        counter(labels.begin(), labels.size(), value);
    }
    void gauge(std::initializer_list<Label> labels, double value) {
        gauge(labels.begin(), labels.size(), value);
    }
    void histogram(std::initializer_list<Label> labels, const HistogramSample& sample) {
        histogram(labels.begin(), labels.size(), sample);
    }

    // Ends the exposition (OpenMetrics' "# EOF") and returns its whole text, valid until the
    // next start().
    const std::string& finish();

private:
    void writeMetadata(std::string_view name, const char* suffix, std::string_view help,
                       const char* type);
    void writeSampleName(const char* suffix, const Label* labels, std::size_t labelCount);
    void writeLabels(const Label* labels, std::size_t labelCount, std::string_view le);

    ExpositionFormat format_;
    std::string text;
    std::string family;  // the current family's name
    // The texts of the last histogram's bounds, one after another, and where each ends.
    std::vector<double> boundValues;
    std::string boundTexts;
    std::vector<std::size_t> boundEnds;
};

// Room for the text of any double: the longest shortest form, "-2.2250738585072014e-308", has 24
// characters.
struct NumberDigits {
    char text[32];
};

// value as the formats write a sample's value or a bucket's bound: the shortest decimal text that
// reads back as the same double, in fixed notation for decimal exponents from -4 to 20 and in
// exponent notation beyond (2.5e-05, 0.0001, 3, 1e+21), or "+Inf", "-Inf", "NaN". The text lies
// in digits (or is a constant) and is valid while digits is.
std::string_view numberText(double value, NumberDigits& digits);
// The same text appended to out.
void appendNumber(std::string& out, double value);
