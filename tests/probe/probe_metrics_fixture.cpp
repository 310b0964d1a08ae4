// Prints the probe's exposition of a run of several targets, in the format its argument names
// ("prometheus" or "openmetrics"), for promtool to check: each reply form and one still unknown,
// round trips across the histogram's range and beyond it, counts of every kind, foreign replies.
#include "probe/probe_metrics.h"
#include "probe/send_order_jitter.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 ||
        (std::strcmp(argv[1], "prometheus") != 0 && std::strcmp(argv[1], "openmetrics") != 0)) {
        std::fprintf(stderr, "usage: probe_metrics_fixture prometheus|openmetrics\n");
        return 2;
    }
    constexpr int kTargets = 5;
    const ReplyForm forms[kTargets] = {ReplyForm::morvane, ReplyForm::echo, ReplyForm::stamp,
                                       ReplyForm::automatic, ReplyForm::morvane};
    ProbeMetrics metrics(1);
    ProbeCounts counts[kTargets];
    ProbeAccounting account(1, 2);
    SendOrderJitter jitter(account, 1);
    std::uint64_t runForeign = 12;
    metrics.watchForeign(&runForeign);
    for (int i = 0; i < kTargets; ++i) {
        TargetMetrics& t = metrics.addTarget("127.0.0." + std::to_string(i + 1) + ":8001");
        t.watch(&counts[i], &jitter, &forms[i]);
        ProbeCounts& c = counts[i];
        c.answered = forms[i] == ReplyForm::automatic ? 0 : 100 * (i + 1);
        c.lost = i;
        c.wrong = i / 2;
        c.sent = c.answered + c.lost + c.wrong + 1;
        c.late = c.duplicated = c.reordered = c.foreign = i;
        for (std::uint64_t n = 0; n < c.answered; ++n)
            t.answered(20e-6 * static_cast<double>(1 + n * n), 1000);
    }
    metrics.publish();
    ExpositionWriter w(std::strcmp(argv[1], "openmetrics") == 0 ? ExpositionFormat::openMetrics
                                                                : ExpositionFormat::prometheusText);
    std::vector<TargetMetricsState> copy;
    metrics.write(w, &copy, 1000.5);
    const std::string& text = w.finish();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
