// What the reply limiter costs per datagram: from one source, which always finds its bucket, and
// from a flood of addresses each new to it, which push sources out of the table and into their
// slots; beside the processor time the service spends on a datagram anyway.
#include "app/reply_limiter.h"

#include "bench/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::int32_t kLimit = 50;
constexpr std::uint32_t kSeed = 12345;
// The limiter's cost under a flood may be at most this many nanoseconds a datagram: about a
// hundredth of the processor time that the service spends on a datagram of a flood (some 8 us on
// loopback, bench/flood_bench.py), so that the table costs it no time worth the name.
constexpr double kTargetNanoseconds = 100.0;

void allowOneSource(benchmark::State& state) {
    static ReplyLimiter limiter(kLimit, kSeed);
    double now = 1000.0;
    for (auto _ : state) {
        now += 1e-6;
        benchmark::DoNotOptimize(limiter.allow(0x0100007Fu, now));
    }
}
BENCHMARK(allowOneSource);

void allowFloodOfAddresses(benchmark::State& state) {
    static ReplyLimiter limiter(kLimit, kSeed);
    std::uint32_t address = 0x0A000000u;
    double now = 1000.0;
    for (auto _ : state) {
        now += 1e-6;
        benchmark::DoNotOptimize(limiter.allow(__builtin_bswap32(++address), now));
    }
}
BENCHMARK(allowFloodOfAddresses);

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        if (!reporter.has("allowFloodOfAddresses") || !reporter.has("allowOneSource")) return;
        const double flood = reporter.at("allowFloodOfAddresses");
        std::printf(
            "ReplyLimiter::allow under a flood of new addresses: %.1f ns a datagram, %.2f "
            "times one source's (target: %.0f ns or less) %s\n",
            flood, flood / reporter.at("allowOneSource"), kTargetNanoseconds,
            flood <= kTargetNanoseconds ? "met" : "MISSED");
    });
}
