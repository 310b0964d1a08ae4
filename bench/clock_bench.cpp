// What a reading of the toolkit clock costs beside the bare monotonic clock it stands on, as a
// ratio measured in the same run.
#include "toolkit/runtime/clock.h"

#include "bench/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <time.h>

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

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        if (reporter.has("platformCounter") && reporter.has("bareMonotonicClock"))
            std::printf("platform counter read / clock_gettime(CLOCK_MONOTONIC): %.2f\n",
                        reporter.at("platformCounter") / reporter.at("bareMonotonicClock"));
        if (reporter.has("navrilTimeOfDay") && reporter.has("bareMonotonicClock"))
            std::printf(
                "NAVRILtimeOfDay / clock_gettime(CLOCK_MONOTONIC): %.2f (target: 1.5 or less)\n",
                reporter.at("navrilTimeOfDay") / reporter.at("bareMonotonicClock"));
    });
}
