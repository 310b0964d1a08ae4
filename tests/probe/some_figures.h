// The figures of a run of every kind of reply, for the tests of the summary and the JSON object.
#pragma once

#include "probe/figures.h"

inline ProbeFigures someFigures() {
    ProbeFigures f;
    f.target = "127.0.0.1:8001";
    f.date = "2026-12-18 18:52:07 UTC";
    f.form = ReplyForm::morvane;
    f.size = 32;
    f.counts.sent = 10;
    f.counts.answered = 7;
    f.counts.lost = 2;
    f.counts.wrong = 1;
    f.counts.late = 1;
    f.counts.duplicated = 3;
    f.counts.reordered = 4;
    f.counts.foreign = 5;
    f.counts.refused = 1;
    f.foreignSources = {{"127.0.0.1:19407", 3}, {"10.0.0.7:8001", 1}};
    f.foreignOthers = 1;
    f.rttMin = 0.05;
    f.rttAvg = 0.0626;
    f.rttMax = 0.125;
    f.rttMdev = 0.01;
    f.p50 = 0.06;
    f.p90 = 0.1;
    f.p99 = 0.125;
    f.p999 = 0.125;
    f.windowMeanLatency = 0.0626;
    f.jitter = 0.02;
    f.windowJitter = 0.015;
    f.sendBandwidth = 160;
    f.receiveBandwidth = 2560.4;
    f.receiveBurstiness = 12;
    f.duration = 1.8;
    return f;
}
