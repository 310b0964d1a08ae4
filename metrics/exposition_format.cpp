// Which format a scraper asked for, read from its Accept header.
#include "metrics/exposition_format.h"

#include <cstddef>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A quality value is "0", "0." or "0.000" at most for zero; anything else that a client writes
// there means it accepts the type (a malformed value is not read as a refusal).
bool isZeroQuality(std::string_view q) {
    if (q.empty() || q.front() != '0') return false;
    q.remove_prefix(1);
    if (q.empty()) return true;
    if (q.front() != '.') return false;
    q.remove_prefix(1);
    for (char c : q) {
        if (c != '0') return false;
    }
    return true;
}

// One media range of an Accept header, "type/subtype;param=value;q=0.5": true when it names
// OpenMetrics and does not refuse it with a quality of zero.
bool asksForOpenMetrics(std::string_view range) {
    std::size_t semicolon = range.find(';');
    if (!equalsIgnoringCase(trimmed(range.substr(0, semicolon)), "application/openmetrics-text")) {
        return false;
    }
    while (semicolon != std::string_view::npos) {
        range.remove_prefix(semicolon + 1);
        semicolon = range.find(';');
        const std::string_view parameter = trimmed(range.substr(0, semicolon));
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (equalsIgnoringCase(trimmed(parameter.substr(0, equals)), "q") &&
            isZeroQuality(trimmed(parameter.substr(equals + 1)))) {
            return false;
        }
    }
    return true;
}

}  // namespace

ExpositionFormat formatForAccept(std::string_view accept) {
    while (!accept.empty()) {
        const std::size_t comma = accept.find(',');
        if (asksForOpenMetrics(accept.substr(0, comma))) return ExpositionFormat::openMetrics;
        if (comma == std::string_view::npos) break;
        accept.remove_prefix(comma + 1);
    }
    return ExpositionFormat::prometheusText;
}

const char* contentType(ExpositionFormat format) {
    return format == ExpositionFormat::openMetrics
               ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
               : "text/plain; version=0.0.4; charset=utf-8";
}
