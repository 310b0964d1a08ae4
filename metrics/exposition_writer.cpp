// The exposition's text: metadata lines, samples with their labels, escaping and numbers.
#include "metrics/exposition_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// 0.0.4 escapes backslash and line feed in HELP and also the double quote in label values;
// OpenMetrics escapes all three in both.
void appendEscaped(std::string& out, std::string_view text, bool escapeQuote) {
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '"':
                if (escapeQuote) {
                    out += "\\\"";
                } else {
                    out += c;
                }
                break;
            default: out += c; break;
        }
    }
}

void appendInteger(std::string& out, std::uint64_t value) {
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

}  // namespace

std::string_view numberText(double value, NumberDigits& digits) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest digits that read back as value, laid out as the Prometheus ecosystem's own
    // clients write them ("%g" with as many digits as needed): fixed unless the decimal exponent
    // is below -4 or 21 and above (2.5e-05, 0.0001, 26.2144, 1e+21), so that a bucket bound reads
    // the same here as in any other exporter's le label.
    char* const first = digits.text;
    char* const last = digits.text + sizeof digits.text;
    std::to_chars_result r = std::to_chars(first, last, value, std::chars_format::scientific);
    const char* e = first;
    while (*e != 'e') ++e;
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
    if (exponent >= -4 && exponent < 21) {
        r = std::to_chars(first, last, value, std::chars_format::fixed);
    }
    return {first, static_cast<std::size_t>(r.ptr - first)};
}

void appendNumber(std::string& out, double value) {
    NumberDigits digits;
    const std::string_view number = numberText(value, digits);
    out.append(number.data(), number.size());
}

ExpositionWriter::ExpositionWriter(ExpositionFormat format) : format_(format) {}

void ExpositionWriter::start(ExpositionFormat format) {
    format_ = format;
    text.clear();
    family.clear();
}

void ExpositionWriter::writeMetadata(std::string_view name, const char* suffix,
                                     std::string_view help, const char* type) {
    family.assign(name.data(), name.size());
    if (!help.empty()) {
        text += "# HELP ";
        text += family;
        text += suffix;
        text += ' ';
        appendEscaped(text, help, format_ == ExpositionFormat::openMetrics);
        text += '\n';
    }
    text += "# TYPE ";
    text += family;
    text += suffix;
    text += ' ';
    text += type;
    text += '\n';
}

void ExpositionWriter::counterFamily(std::string_view name, std::string_view help) {
    // OpenMetrics names the family and its samples carry the suffix; the older format knows no
    // suffixes and names the samples' own name.
    writeMetadata(name, format_ == ExpositionFormat::openMetrics ? "" : "_total", help, "counter");
}

void ExpositionWriter::gaugeFamily(std::string_view name, std::string_view help) {
    writeMetadata(name, "", help, "gauge");
}

void ExpositionWriter::histogramFamily(std::string_view name, std::string_view help) {
    writeMetadata(name, "", help, "histogram");
}

void ExpositionWriter::writeLabels(const Label* labels, std::size_t labelCount,
                                   std::string_view le) {
    if (labelCount == 0 && le.empty()) return;
    text += '{';
    for (std::size_t i = 0; i < labelCount; ++i) {
        const Label& label = labels[i];
        if (i > 0) text += ',';
        text.append(label.name.data(), label.name.size());
        text += "=\"";
        appendEscaped(text, label.value, true);
        text += '"';
    }
    if (!le.empty()) {
        if (labelCount > 0) text += ',';
        text += "le=\"";
        text.append(le.data(), le.size());
        text += '"';
    }
    text += '}';
}

void ExpositionWriter::writeSampleName(const char* suffix, const Label* labels,
                                       std::size_t labelCount) {
    text += family;
    text += suffix;
    writeLabels(labels, labelCount, {});
    text += ' ';
}

void ExpositionWriter::counter(const Label* labels, std::size_t labelCount, std::uint64_t value) {
    writeSampleName("_total", labels, labelCount);
    appendInteger(text, value);
    text += '\n';
}

void ExpositionWriter::gauge(const Label* labels, std::size_t labelCount, double value) {
    writeSampleName("", labels, labelCount);
    appendNumber(text, value);
    text += '\n';
}

void ExpositionWriter::histogram(const Label* labels, std::size_t labelCount,
                                 const HistogramSample& sample) {
    // The bounds are most often the same for every sample of a family: their texts are made once
    // and kept while the bounds stay equal.
    if (boundValues.size() != sample.boundCount ||
        !std::equal(boundValues.begin(), boundValues.end(), sample.bounds)) {
        boundValues.assign(sample.bounds, sample.bounds + sample.boundCount);
        boundTexts.clear();
        boundEnds.clear();
        for (double bound : boundValues) {
            appendNumber(boundTexts, bound);
            boundEnds.push_back(boundTexts.size());
        }
    }
    std::uint64_t cumulative = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= sample.boundCount; ++i) {
        cumulative += sample.counts[i];
        std::string_view bound = "+Inf";
        if (i < sample.boundCount) {
            bound = std::string_view(boundTexts).substr(from, boundEnds[i] - from);
            from = boundEnds[i];
        }
        text += family;
        text += "_bucket";
        writeLabels(labels, labelCount, bound);
        text += ' ';
        appendInteger(text, cumulative);
        text += '\n';
    }
    writeSampleName("_sum", labels, labelCount);
    appendNumber(text, sample.sum);
    text += '\n';
    writeSampleName("_count", labels, labelCount);
    appendInteger(text, cumulative);
    text += '\n';
}

const std::string& ExpositionWriter::finish() {
    if (format_ == ExpositionFormat::openMetrics) text += "# EOF\n";
    return text;
}
