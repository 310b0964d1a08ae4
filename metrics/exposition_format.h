// The two text formats in which the metrics are exposed, and which of them a scraper asked for.
#pragma once

#include <string_view>

enum class ExpositionFormat {
    prometheusText,  // the Prometheus text format, version 0.0.4
    openMetrics,     // OpenMetrics 1.0
};

// The format that an HTTP Accept header asks for: OpenMetrics when any of its media ranges is
// application/openmetrics-text (in any case, with any parameters) with a quality above zero;
// the Prometheus text format for anything else, an empty or missing header included.
ExpositionFormat formatForAccept(std::string_view accept);

// The Content-Type of an exposition in the format.
const char* contentType(ExpositionFormat format);
