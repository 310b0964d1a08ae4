// The summary printed at the end of a run.
#include "probe/summary.h"

#include <cinttypes>
#include <cstdio>

namespace {

// printf into a std::string, one line.
template <typename... Args>
std::string line(const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return std::string(text) + "\n";
}

}  // namespace

std::string formatSummary(const ProbeFigures& f) {
    std::string s = line("--- %s probe statistics ---", f.target.c_str());
    s += line("%" PRIu64 " sent, %" PRIu64 " answered, %" PRIu64 " lost, %" PRIu64
              " wrong, %.3g%% loss, time %.0f ms",
              f.counts.sent, f.counts.answered, f.counts.lost, f.counts.wrong, f.lossPercent(),
              f.duration * 1000);
    s +=
        line("%" PRIu64 " late, %" PRIu64 " duplicated, %" PRIu64 " reordered, %" PRIu64 " foreign",
             f.counts.late, f.counts.duplicated, f.counts.reordered, f.counts.foreign);
    if (f.counts.foreign != 0 && !f.foreignSources.empty()) {
        std::string from = "foreign replies from ";
        for (std::size_t i = 0; i < f.foreignSources.size(); ++i) {
            if (i != 0) from += ", ";
            from +=
                f.foreignSources[i].first + " (" + std::to_string(f.foreignSources[i].second) + ")";
        }
        if (f.foreignOthers != 0) from += ", " + std::to_string(f.foreignOthers) + " from others";
        s += from + "\n";
    }
    if (f.counts.answered == 0) {
        s += "rtt: no round trips\n";
    } else {
        s += line("rtt min/avg/max/mdev = %.3f/%.3f/%.3f/%.3f ms", f.rttMin, f.rttAvg, f.rttMax,
                  f.rttMdev);
        s += line("rtt p50/p90/p99/p99.9 = %.3f/%.3f/%.3f/%.3f ms%s", f.p50, f.p90, f.p99, f.p999,
                  f.percentilesApproximate ? " (within 1 %)" : "");
        s += line(
            "jitter %.3f ms (RFC 3550, in send order); last 100 round trips: window mean "
            "%.3f ms, window jitter %.3f ms",
            f.jitter, f.windowMeanLatency, f.windowJitter);
    }
    if (f.stamp) s += formatStampSummary(*f.stamp);
    s += line("bandwidth send %.0f B/s, receive %.0f B/s, receive burstiness %.0f B/s",
              f.sendBandwidth, f.receiveBandwidth, f.receiveBurstiness);
    s += line("%d-byte datagrams, reply form %s", f.size, formName(f.form));
    return s;
}
