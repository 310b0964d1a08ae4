// What the metrics cost the program that serves them: writing the exposition of 1,000 probe
// targets in each format, and a whole scrape of it over loopback through the endpoint, in
// processor time per scrape against a budget of 5 % of one processor at one scrape a second.
#include "metrics/exposition_writer.h"
#include "metrics/histogram_buckets.h"
#include "metrics/http_endpoint.h"

#include "bench/ratio_reporter.h"
#include "bench/target_verdict.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int TARGETS = 1000;

// The families that the probe serves for each of its targets: eight counters, the round-trip
// histogram on 21 doubling bounds, two gauges.
class ProbeFigures {
public:
    ProbeFigures() : bounds(doublingBucketBounds(25e-6, 21)), counts(bounds.size() + 1) {
        for (int t = 0; t < TARGETS; ++t) {
            targets.push_back("127.0." + std::to_string(t / 250) + "." + std::to_string(t % 250) +
                              ":8001");
        }
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = 1000 * i;
    }

    void write(ExpositionWriter& w) const {
        static const char* const COUNTERS[] = {"morvane_probe_sent",     "morvane_probe_answered",
                                               "morvane_probe_lost",     "morvane_probe_wrong",
                                               "morvane_probe_late",     "morvane_probe_duplicated",
                                               "morvane_probe_reordered"};
        std::uint64_t n = 1234567;
        for (const char* family : COUNTERS) {
            w.counterFamily(family, "Datagrams of the target.");
            for (const std::string& t : targets)
                w.counter({{"target", t}, {"form", "reply512"}}, ++n);
        }
        w.counterFamily("morvane_probe_foreign", "Replies from no target.");
        w.counter({}, 3);
        w.histogramFamily("morvane_probe_round_trip_seconds", "Round trips.");
        for (const std::string& t : targets) {
            w.histogram({{"target", t}, {"form", "reply512"}},
                        HistogramSample{bounds.data(), counts.data(), bounds.size(), 12.345678});
        }
        w.gaugeFamily("morvane_probe_jitter_seconds", "Smoothed jitter.");
        for (const std::string& t : targets)
            w.gauge({{"target", t}, {"form", "reply512"}}, 0.0001234);
        w.gaugeFamily("morvane_probe_up", "Answering.");
        for (const std::string& t : targets) w.gauge({{"target", t}, {"form", "reply512"}}, 1);
    }

private:
    std::vector<std::string> targets;
    std::vector<double> bounds;
    std::vector<std::uint64_t> counts;
};

void writeExposition(benchmark::State& state, ExpositionFormat format) {
    const ProbeFigures figures;
    ExpositionWriter w(format);
    std::size_t bytes = 0;
    for (auto _ : state) {
        w.start(format);
        figures.write(w);
        bytes = w.finish().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(writeExposition, prometheusText_1000targets, ExpositionFormat::prometheusText)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeExposition, openMetrics_1000targets, ExpositionFormat::openMetrics)
    ->Unit(benchmark::kMillisecond);

double scrapeProcessorMs = -1;  // of the last scrape benchmark, for the summary

// GET /metrics on one kept-alive connection, the reply read whole: the processor time of the
// whole process (the endpoint's thread and the client's), per scrape.
void scrapeOverLoopback(benchmark::State& state) {
    const ProbeFigures figures;
    MetricsEndpoint endpoint([&figures](ExpositionWriter& w) { figures.write(w); });
    ListenAddress loopback;
    loopback.ipv4 = 0x7f000001;
    std::string error;
    if (!endpoint.start(loopback, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code e;
    socket.connect({boost::asio::ip::address_v4::loopback(), endpoint.port()}, e);
    if (e) {
        state.SkipWithError("cannot connect");
        return;
    }
    http::request<http::empty_body> request(http::verb::get, "/metrics", 11);
    boost::beast::flat_buffer buffer;
    std::size_t bytes = 0;
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        http::write(socket, request, e);
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::uint64_t{64} << 20);
        http::read(socket, buffer, parser, e);
        if (e || parser.get().result() != http::status::ok) {
            state.SkipWithError("scrape failed");
            break;
        }
        bytes = parser.get().body().size();
    }
    const double processorMs = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    scrapeProcessorMs = processorMs / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["cpu_ms"] = scrapeProcessorMs;
}
BENCHMARK(scrapeOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// One scrape a second may cost 5 % of one processor: 50 ms of processor time.
constexpr double SCRAPE_BUDGET_MS = 50;

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, [](const RatioReporter&) {
        if (scrapeProcessorMs < 0) return;
        std::printf("processor time of one scrape of %d targets (endpoint and client): %.2f ms",
                    TARGETS, scrapeProcessorMs);
        printTarget("50 ms or less, 5 % of one processor at one scrape a second",
                    scrapeProcessorMs <= SCRAPE_BUDGET_MS);
    });
}
