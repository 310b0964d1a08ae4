// What a run comes to: the counts of the account, the round-trip figures over the whole run, the
// statistics record's window figures and where foreign replies came from, as the summary, the
// JSON object and the plot show them; and the sources they are made of.
#pragma once

#include "probe/payload.h"
#include "probe/probe_counts.h"
#include "probe/stamp_figures.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ForeignSources;
class NAVRILnet_socketbase_c;
class ProbeAccounting;
class RoundTripDistribution;
class SendOrderJitter;

struct ProbeFigures {
    std::string target;  // "127.0.0.1:8001"
    // In a run of several targets, the target as the user wrote it ("localhost:8001"); empty
    // with one.
    std::string name;
    std::string date;                       // the start of the run, "2026-12-18 18:52:07 UTC"
    ReplyForm form = ReplyForm::automatic;  // automatic: no reply showed the form
    std::int32_t size = 0;

    ProbeCounts counts;

    // Where the foreign replies came from ("127.0.0.1:19407" and how many), the first sources
    // seen, and how many foreign replies came from sources beyond those.
    std::vector<std::pair<std::string, std::uint64_t>> foreignSources;
    std::uint64_t foreignOthers = 0;

    // Round trips in milliseconds over the whole run, defined when answered is not 0: min, avg,
    // max, mdev (standard deviation) and the percentiles; jitter as RFC 3550 smooths it, over
    // the answered datagrams in send order.
    double rttMin = 0, rttAvg = 0, rttMax = 0, rttMdev = 0;
    double p50 = 0, p90 = 0, p99 = 0, p999 = 0;
    bool percentilesApproximate = false;  // from the histogram, within 1 %
    double jitter = 0;

    // The statistics record's figures over its window of the last 100 round trips and the last
    // 100 receptions, as they are: the mean round trip and its mean absolute deviation in
    // milliseconds, the receive burstiness in bytes per second.
    double windowMeanLatency = 0;
    double windowJitter = 0;
    double receiveBurstiness = 0;

    // Bytes per second over the whole run, from the first datagram to the last in each direction
    // (infinite for a single datagram).
    double sendBandwidth = 0;
    double receiveBandwidth = 0;

    double duration = 0;  // seconds from the first send to the end of the run

    // The STAMP form's own figures, with --stamp only.
    std::optional<StampFigures> stamp;

    // The exit status the figures call for: 0 when every datagram was answered correctly, 1 when
    // any was lost or wrong.
    int exitStatus() const { return counts.lost != 0 || counts.wrong != 0 ? 1 : 0; }
    // Lost datagrams as a percentage of those sent (0 when none was sent).
    double lossPercent() const {
        return counts.sent == 0
                   ? 0
                   : 100.0 * static_cast<double>(counts.lost) / static_cast<double>(counts.sent);
    }
    // How the outputs name the target: the address probed, after the target as the user wrote it
    // when that is another text ("localhost:8001 (127.0.0.1:8001)").
    std::string shownName() const {
        return name.empty() || name == target ? target : name + " (" + target + ")";
    }
};

// What a run came to: its targets' figures in the order given, when it started, how long it
// took, and the datagrams from addresses that are no target of it (with several targets; with
// one, the target counts them as its own foreign replies, and these stay 0).
struct RunFigures {
    std::vector<ProbeFigures> targets;
    std::string date;
    double duration = 0;
    std::uint64_t foreign = 0;
    std::vector<std::pair<std::string, std::uint64_t>> foreignSources;
    std::uint64_t foreignOthers = 0;

    // 0 when every target answered every datagram correctly, else 1.
    int exitStatus() const {
        for (const ProbeFigures& f : targets)
            if (f.exitStatus() != 0) return 1;
        return 0;
    }
};

// "morvane", "echo", or "unknown" for a form no reply showed.
const char* formName(ReplyForm form);

// The bytes of the replies taken, in 64 bits (the statistics record counts them modulo 2^32),
// and the clock readings of the first and the last of them.
struct ReceivedBytes {
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
    double first = 0;
    double last = 0;

    void add(std::uint32_t n, double at) {
        if (count++ == 0) first = at;
        last = at;
        bytes += n;
    }
};

// What the figures of a run are made of: the run's own texts and times, its account, the
// distribution of its round trips, the toolkit's statistics record that it fed, and the probe's
// own figures beside the record. The pointers are the caller's and are only read (the
// distribution is put in order for its percentiles; the jitter has been finished).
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
    const ReceivedBytes* received = nullptr;
    const SendOrderJitter* jitter = nullptr;
    const ForeignSources* foreign = nullptr;
};

ProbeFigures figuresOf(const FigureSources& sources);
