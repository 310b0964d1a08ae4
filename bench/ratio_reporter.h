// A console reporter of Google Benchmark that also keeps each benchmark's time per iteration, so
// that a benchmark program can print ratios of benchmarks measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Whether the run measured a benchmark of that name (a filter may have left it out).
    bool has(const std::string& name) const { return nanoseconds_.count(name) != 0; }
    // Its time per iteration, in the benchmark's time unit.
    double at(const std::string& name) const { return nanoseconds_.at(name); }

private:
    std::map<std::string, double> nanoseconds_;
};

// The main of a benchmark program: runs the benchmarks that the command line selects, prints
// the console table, then an empty line and what summary(reporter) prints of the ratios.
template <typename Summary>
int runBenchmarks(int argc, char** argv, Summary summary) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    summary(reporter);
    benchmark::Shutdown();
    return 0;
}
