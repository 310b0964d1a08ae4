// The summary printed at the end of a run.
#include "probe/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// printf into a std::string, one line.
template <typename... Args>
std::string line(const char* format, Args... args) {
    // A target's long name is cut with the rest of the line at 511 characters, but the line feed
    // still follows.
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return std::string(text) + "\n";
}

// The two lines of the counts, of a target or of the totals: "10 sent, 9 answered, 1 lost, 0
// wrong, 10% loss, time 1800 ms" and "0 late, 0 duplicated, 0 reordered, 0 foreign".
std::string countLines(const ProbeCounts& c, double lossPercent, double duration) {
    // The loss prints to three significant digits: 2 of 30 gives 6.67%. The duration comes in
    // seconds and is shown in milliseconds.
    return line("%" PRIu64 " sent, %" PRIu64 " answered, %" PRIu64 " lost, %" PRIu64
                " wrong, %.3g%% loss, time %.0f ms",
                c.sent, c.answered, c.lost, c.wrong, lossPercent, duration * 1000) +
           line("%" PRIu64 " late, %" PRIu64 " duplicated, %" PRIu64 " reordered, %" PRIu64
                " foreign",
                c.late, c.duplicated, c.reordered, c.foreign);
}

// Where foreign replies came from, "foreign replies from 127.0.0.1:19407 (3), ..., 2 from
// others", with its line feed; nothing when no source is known.
std::string foreignLine(const std::vector<std::pair<std::string, std::uint64_t>>& sources,
                        std::uint64_t others) {
    // The others are not shown alone: without a named source the line is left out, whatever their
    // number.
    if (sources.empty()) return "";
    std::string from = "foreign replies from ";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i != 0) from += ", ";
        from += sources[i].first + " (" + std::to_string(sources[i].second) + ")";
    }
    if (others != 0) from += ", " + std::to_string(others) + " from others";
    return from + "\n";
}

}  // namespace

std::string formatSummary(const ProbeFigures& f) {
    std::string s = line("--- %s probe statistics ---", f.shownName().c_str());
    s += countLines(f.counts, f.lossPercent(), f.duration);
    if (f.counts.foreign != 0) s += foreignLine(f.foreignSources, f.foreignOthers);
    // With nothing answered there is no round trip to take figures from, so the jitter and
    // percentile lines go too.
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

namespace {

// What the targets of a run come to together.
struct Totals {
    ProbeCounts counts;
    std::size_t targets = 0;
    std::size_t correct = 0;  // targets that lost none and had none wrong
    double rttMin = 0, rttAvg = 0, rttMax = 0;
    double duration = 0;

    // Goes once over the targets and keeps what the totals can be made from: sums, extremes and a
    // weighted sum. Percentiles, mdev and jitter of the targets are not combined.
    explicit Totals(const RunFigures& run) : targets(run.targets.size()) {
        const std::vector<ProbeFigures>& all = run.targets;
        // Set before the loop, which then adds each target's own foreign replies to the run's.
        counts.foreign = run.foreign;
        double weighted = 0;
        for (const ProbeFigures& f : all) {
            if (f.exitStatus() == 0) ++correct;
            duration = std::max(duration, f.duration);
            if (f.counts.answered != 0) {
                // The first target that answered sets both; none answered before it.
                if (counts.answered == 0 || f.rttMin < rttMin) rttMin = f.rttMin;
                if (counts.answered == 0 || f.rttMax > rttMax) rttMax = f.rttMax;
                // Weighting by replies gives the average over all round trips: 10 at 0.052 ms and
                // 8 at 0.050 ms give 0.92 / 18 = 0.051 ms, and a target that answered more counts
                // for more.
                weighted += f.rttAvg * static_cast<double>(f.counts.answered);
            }
            // Must come after the tests above, which take counts.answered of 0 to mean that no
            // earlier target answered; added sooner, the first target's minimum would be compared
            // with the initial 0 and lost.
            counts += f.counts;
        }
        if (counts.answered != 0) rttAvg = weighted / static_cast<double>(counts.answered);
    }

    double lossPercent() const {
        // Nothing sent counts as no loss, which also avoids 0 / 0.
        return counts.sent == 0
                   ? 0
                   : 100.0 * static_cast<double>(counts.lost) / static_cast<double>(counts.sent);
    }
    std::string correctText() const {
        return std::to_string(correct) + " of " + std::to_string(targets) +
               " targets answered every datagram correctly";
    }
};

std::string totalsBlock(const Totals& t, const RunFigures& run) {
    std::string s = "--- totals of " + std::to_string(t.targets) + " targets ---\n";
    s += countLines(t.counts, t.lossPercent(), t.duration);
    // Only the replies that came from no target are placed here, as each target's block names its
    // own sources; the foreign count above covers both.
    if (run.foreign != 0) s += foreignLine(run.foreignSources, run.foreignOthers);
    if (t.counts.answered == 0)
        s += "rtt: no round trips\n";
    else
        s += line("rtt min/avg/max = %.3f/%.3f/%.3f ms", t.rttMin, t.rttAvg, t.rttMax);
    return s + t.correctText() + "\n";
}

// One target's line of the quiet summary, or the totals' (without the newline), its name padded
// to width.
std::string quietLine(const std::string& name, std::size_t width, const ProbeCounts& c, double loss,
                      double rttMin, double rttAvg, double rttMax) {
    std::string s = name;
    // The test keeps the unsigned subtraction from wrapping round; a name longer than width is
    // kept whole and pushes its line out.
    if (s.size() < width) s.append(width - s.size(), ' ');
    // Holds only the numbers; the name goes straight into s, so its length cannot cut them off.
    char text[200];
    std::snprintf(text, sizeof text, " : xmt/rcv/%%loss = %" PRIu64 "/%" PRIu64 "/%.3g%%", c.sent,
                  c.answered, loss);
    s += text;
    if (c.answered != 0) {
        std::snprintf(text, sizeof text, ", min/avg/max = %.3f/%.3f/%.3f", rttMin, rttAvg, rttMax);
        s += text;
    }
    if (c.wrong != 0) s += ", wrong = " + std::to_string(c.wrong);
    return s;
}

}  // namespace

std::string formatSummaries(const RunFigures& run, bool quiet) {
    const std::vector<ProbeFigures>& targets = run.targets;
    if (targets.empty()) return "";
    if (targets.size() == 1) return formatSummary(targets[0]);
    const Totals totals(run);
    std::string s;
    if (!quiet) {
        // Each block ends in a line feed already, so the second one makes the blank line between
        // blocks.
        for (const ProbeFigures& f : targets) s += formatSummary(f) + "\n";
        return s + totalsBlock(totals, run);
    }
    const std::string totalsName = "totals";
    // The width starts from the totals' own name, so that its colon lines up even when all targets
    // have shorter names.
    std::size_t width = totalsName.size();
    for (const ProbeFigures& f : targets) width = std::max(width, f.shownName().size());
    for (const ProbeFigures& f : targets)
        s += quietLine(f.shownName(), width, f.counts, f.lossPercent(), f.rttMin, f.rttAvg,
                       f.rttMax) +
             "\n";
    // quietLine ends without a line feed so that the count of correct targets can follow on the
    // same line after the semicolon.
    s += quietLine(totalsName, width, totals.counts, totals.lossPercent(), totals.rttMin,
                   totals.rttAvg, totals.rttMax);
    return s + "; " + totals.correctText() + "\n";
}

std::string formatSummaries(const std::vector<ProbeFigures>& targets, bool quiet) {
    RunFigures run;
    run.targets = targets;
    return formatSummaries(run, quiet);
}
