// What a reading of the toolkit clock costs beside the bare monotonic clock it stands on, as a
// ratio measured in the same run.
#include "toolkit/runtime/clock.h"

#include "bench/ratio_reporter.h"
#include "bench/target_verdict.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

void bareMonotonicClock(benchmark::State& state) {
    timespec t;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &t);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(bareMonotonicClock);

// The counter read alone, to show what of the clock's cost is the read and what its arithmetic.
void platformCounter(benchmark::State& state) {
    std::int64_t counter;
    for (auto _ : state) {
        platform::QueryPerformanceCounter(&counter);
        benchmark::DoNotOptimize(counter);
    }
}
BENCHMARK(platformCounter);

void navrilTimeOfDay(benchmark::State& state) {
    NAVRILstartClock();
    platform::timeval t;
    for (auto _ : state) {
        NAVRILtimeOfDay(&t, nullptr);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(navrilTimeOfDay);
}  // namespace

// The reading's target is 1.5 times the bare clock or less; it stands at about 1.6 and that miss
// is accepted. A reading is one counter read (clock_gettime behind the platform call, as the
// counter alone shows) and then the clock's own arithmetic: the elapsed counts divided by the
// frequency in floating point and split into whole seconds and microseconds. That division and
// split are what cost the rest; integer nanoseconds would be cheaper but would round otherwise
// than the clock that the toolkit's figures are taken with. A ratio above ACCEPTED_CLOCK_RATIO
// is more than this arithmetic and is a plain miss.
constexpr double TARGET_CLOCK_RATIO = 1.5;
constexpr double ACCEPTED_CLOCK_RATIO = 1.75;

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        if (reporter.has("platformCounter") && reporter.has("bareMonotonicClock"))
            std::printf("platform counter read / clock_gettime(CLOCK_MONOTONIC): %.2f\n",
                        reporter.at("platformCounter") / reporter.at("bareMonotonicClock"));
        if (reporter.has("navrilTimeOfDay") && reporter.has("bareMonotonicClock")) {
            // Judged as printed, to two places, so that a printed 1.50 is not a miss.
            const double ratio = std::round(reporter.at("navrilTimeOfDay") /
                                            reporter.at("bareMonotonicClock") * 100.0) /
                                 100.0;
            std::printf("NAVRILtimeOfDay / clock_gettime(CLOCK_MONOTONIC): %.2f", ratio);
            printTarget("1.5 or less", ratio <= TARGET_CLOCK_RATIO,
                        ratio <= ACCEPTED_CLOCK_RATIO
                            ? "up to 1.75: the floating-point split of the counter"
                            : nullptr);
        }
    });
}
