// What a run comes to.
#include "probe/figures.h"

#include "probe/accounting.h"
#include "probe/distribution.h"
#include "toolkit/net/socket_base.h"

const char* formName(ReplyForm form) {
    switch (form) {
        case ReplyForm::morvane: return "morvane";
        case ReplyForm::echo: return "echo";
        default: return "unknown";
    }
}

ProbeFigures figuresOf(const FigureSources& s) {
    const ProbeAccounting& account = *s.account;
    RoundTripDistribution& roundTrips = *s.roundTrips;
    const NAVRILnet_socketbase_c& record = *s.record;
    ProbeFigures f;
    f.target = s.target;
    f.date = s.date;
    f.form = s.form;
    f.size = s.size;
    f.sent = account.sentCount();
    f.answered = account.answered();
    f.lost = account.lost();
    f.wrong = account.wrong();
    f.late = account.late();
    f.duplicated = account.duplicated();
    f.reordered = account.reordered();
    f.foreign = account.foreignReplies();
    f.rttMin = record.getMinLatency();
    f.rttAvg = record.getAverageLatency();
    f.rttMax = record.getMaxLatency();
    f.rttMdev = roundTrips.mdev();
    f.p50 = roundTrips.percentile(0.50);
    f.p90 = roundTrips.percentile(0.90);
    f.p99 = roundTrips.percentile(0.99);
    f.p999 = roundTrips.percentile(0.999);
    f.percentilesApproximate = roundTrips.approximate();
    f.windowMeanLatency = record.getWindowMeanLatency();
    f.jitter = record.getLatencyJitter();
    f.sendBandwidth = record.getAverageSendBandwidth();
    f.receiveBandwidth = record.getAverageReceiveBandwidth();
    f.receiveBurstiness = record.getReceiveBurstiness();
    f.duration = s.end - s.start;
    return f;
}
