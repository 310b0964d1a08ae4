// Prints one exposition of every kind the writer makes, in the format its argument names
// ("prometheus" or "openmetrics"), for promtool to check: the families that the probe and the
// service expose, with labels that need escaping, special values and a doubling histogram.
#include "metrics/exposition_writer.h"
#include "metrics/histogram_buckets.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A sample call names no family, so each family call must come just before its own samples. The
// third target holds quotes, a backslash and a line feed, so every family labelled with all the
// targets goes through label escaping too.
void writeProbe(ExpositionWriter& w) {
    const char* targets[] = {"127.0.0.1:8001", "localhost:7", "host \"quoted\" \\ odd\nline:9"};
    w.counterFamily("morvane_probe_sent", "Datagrams sent to the target.");
    std::uint64_t n = 0;
    // n grows inside the call, so the three targets get 10, 20 and 30.
    for (const char* t : targets) w.counter({{"target", t}, {"form", "reply512"}}, n += 10);
    w.counterFamily("morvane_probe_lost", "Datagrams that got no reply within the time-out.");
    for (const char* t : targets) w.counter({{"target", t}, {"form", "reply512"}}, 0);
    w.counterFamily("morvane_probe_foreign", "Replies from no target of the run.");
    // 18446744073709551615, with no labels: a counter has to be printed as an integer, since a
    // double cannot hold this value exactly.
    w.counter({}, std::numeric_limits<std::uint64_t>::max());

    // 21 bounds from 25 µs to 26.2144 s. The counts need one entry more, 22 in all, the last for
    // observations above the highest bound.
    const std::vector<double> bounds = doublingBucketBounds(25e-6, 21);
    std::vector<std::uint64_t> counts(bounds.size() + 1);
    w.histogramFamily("morvane_probe_round_trip_seconds",
                      "Round trips of the answered datagrams.\nIn seconds; \"le\" is inclusive.");
    double sum = 0;
    for (const char* t : targets) {
        // Counts are per bucket, not cumulative; the writer adds them up. The pattern 0, 1, 2 over
        // 22 buckets totals 21, and the overflow bucket gets 21 % 3 = 0, so the last two
        // cumulative buckets are equal.
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = i % 3;
        sum += 0.125;
        w.histogram({{"target", t}, {"form", "reply512"}},
                    HistogramSample{bounds.data(), counts.data(), bounds.size(), sum});
    }
    w.gaugeFamily("morvane_probe_jitter_seconds", "Smoothed jitter of the round trips.");
    w.gauge({{"target", targets[0]}, {"form", "reply512"}}, 0.000123456789);
    w.gauge({{"target", targets[1]}, {"form", "reply512"}},
            std::numeric_limits<double>::quiet_NaN());
    w.gauge({{"target", targets[2]}, {"form", "reply512"}},
            std::numeric_limits<double>::infinity());
    w.gaugeFamily("morvane_probe_up", "1 while the target answered within the last time-out.");
    for (const char* t : targets) w.gauge({{"target", t}, {"form", "reply512"}}, 1);
}

void writeService(ExpositionWriter& w) {
    w.counterFamily("morvane_answered", "Datagrams answered.");
    w.counter({}, 12345678901234ULL);
    w.counterFamily("morvane_dropped", "Datagrams left unanswered, by reason.");
    w.counter({{"reason", "reply_limit"}}, 7);
    w.counterFamily("morvane_received_bytes", "Bytes of the datagrams received.");
    w.counter({}, 0);
    w.gaugeFamily("morvane_fixture_extremes", "Gauges at the ends of the double's range.");
    // lowest() is the most negative finite double; min() would be the smallest positive normal
    // one.
    w.gauge({{"value", "min"}}, std::numeric_limits<double>::lowest());
    w.gauge({{"value", "denormal"}}, std::numeric_limits<double>::denorm_min());
    w.gauge({{"value", "minus_infinity"}}, -std::numeric_limits<double>::infinity());
    w.gauge({{"value", "minus_zero"}}, -0.0);
    w.gauge({{"value", "big"}}, 1e21);
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is compared only when it was given.
    if (argc != 2 ||
        (std::strcmp(argv[1], "prometheus") != 0 && std::strcmp(argv[1], "openmetrics") != 0)) {
        std::fprintf(stderr, "usage: exposition_fixture prometheus|openmetrics\n");
        return 2;
    }
    // Only the two accepted names get this far, so anything but "openmetrics" means the Prometheus
    // text.
    ExpositionWriter w(std::strcmp(argv[1], "openmetrics") == 0 ? ExpositionFormat::openMetrics
                                                                : ExpositionFormat::prometheusText);
    writeProbe(w);
    writeService(w);
    // finish() comes after the last family, because it ends the exposition, in OpenMetrics with
    // the "# EOF" line.
    const std::string& text = w.finish();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
