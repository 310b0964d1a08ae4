// What a run comes to: the counts of the account, the round-trip figures, and the statistics
// record's own figures, as the summary, the JSON object and the plot show them.
#pragma once

#include "probe/payload.h"

#include <cstdint>
#include <string>

class NAVRILnet_socketbase_c;
class ProbeAccounting;
class RoundTripDistribution;

struct ProbeFigures {
    std::string target;                     // "127.0.0.1:8001"
    std::string date;                       // the start of the run, "2026-12-18 18:52:07 UTC"
    ReplyForm form = ReplyForm::automatic;  // automatic: no reply showed the form
    std::int32_t size = 0;

    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t lost = 0;
    std::uint64_t wrong = 0;
    std::uint64_t late = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t reordered = 0;
    std::uint64_t foreign = 0;

    // Round trips in milliseconds, defined when answered is not 0. min, avg and max are the
    // record's; mdev (standard deviation) and the percentiles are the probe's own.
    double rttMin = 0, rttAvg = 0, rttMax = 0, rttMdev = 0;
    double p50 = 0, p90 = 0, p99 = 0, p999 = 0;
    bool percentilesApproximate = false;  // from the histogram, within 1 %

    // The statistics record's figures, as they are: latency in milliseconds, bandwidths in
    // bytes per second.
    double windowMeanLatency = 0;
    double jitter = 0;
    double sendBandwidth = 0;
    double receiveBandwidth = 0;
    double receiveBurstiness = 0;

    double duration = 0;  // seconds from the first send to the end of the run

    // The exit status the figures call for: 0 when every datagram was answered correctly, 1 when
    // any was lost or wrong.
    int exitStatus() const { return lost != 0 || wrong != 0 ? 1 : 0; }
    // Lost datagrams as a percentage of those sent (0 when none was sent).
    double lossPercent() const {
        return sent == 0 ? 0 : 100.0 * static_cast<double>(lost) / static_cast<double>(sent);
    }
};

// "morvane", "echo", or "unknown" for a form no reply showed.
const char* formName(ReplyForm form);

// What the figures of a run are made of: the run's own texts and times, its account, the
// distribution of its round trips and the toolkit's statistics record that it fed. The pointers
// are the caller's and are only read (the distribution is put in order for its percentiles).
struct FigureSources {
    std::string target;
    std::string date;
    ReplyForm form = ReplyForm::automatic;
    std::int32_t size = 0;
    double start = 0;  // clock readings of the start and the end of the run, in seconds
    double end = 0;
    const ProbeAccounting* account = nullptr;
    RoundTripDistribution* roundTrips = nullptr;
    const NAVRILnet_socketbase_c* record = nullptr;
};

ProbeFigures figuresOf(const FigureSources& sources);
