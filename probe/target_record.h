// What a run keeps of one target: the datagrams it is sent, the account of its replies, the
// distribution of its round trips, its counts and the toolkit's statistics record that they
// feed, and the outputs' feeds (reply lines, CSV rows, plot data); and the figures they come to.
// The loop (probe_run.h) drives it: it asks for each datagram, says when it went out, hands it
// every datagram received, and has it give up what is lost.
#pragma once

#include "probe/accounting.h"
#include "probe/distribution.h"
#include "probe/figures.h"
#include "probe/foreign_sources.h"
#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/payload.h"
#include "probe/reply_check.h"
#include "probe/send_order_jitter.h"
#include "probe/stamp_form.h"
#include "toolkit/net/socket_base.h"

#include <cstdint>
#include <memory>
#include <string>

class CsvWriter;
class PlotData;
class TargetMetrics;

// A target of the run: its IPv4 number (network byte order), its port (host byte order) and
// how the outputs name it ("127.0.0.1:8001").
struct ProbeTarget {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::string text;
};

// Where a target's outcomes are shown as they come: the live output, and the CSV rows and the
// plot data when they are asked for (else null). The caller's, and outlive the record.
struct TargetFeeds {
    LiveOutput* live = nullptr;
    CsvWriter* csv = nullptr;
    PlotData* plot = nullptr;
    // The target's metrics for Prometheus, with --metrics or --metrics-file (else null).
    TargetMetrics* metrics = nullptr;
};

class TargetRecord {
public:
    // The run's options (kept by reference) for target, its outcomes fed to feeds; the run
    // starts now, at the clock reading start.
    TargetRecord(const ProbeOptions& options, const ProbeTarget& target, const TargetFeeds& feeds,
                 double start);

    double start() const { return startTime; }
    const ProbeCounts& counts() const { return account.counts(); }
    std::uint32_t inFlight() const { return account.inFlight(); }
    // The time at which the oldest datagram in flight runs out; negative when none is in flight.
    double nextDeadline() { return account.nextDeadline(); }

    // The next datagram, sent at now: datagramSize() bytes, valid until the next call.
    const char* datagram(double now);
    std::int32_t datagramSize() const { return payload.size(); }
    // The datagram from datagram() went out at now; taken: the system took it whole. One it
    // refused still counts as sent: no reply can come, so it ends lost.
    void sent(double now, bool taken);

    // Gives up every datagram whose limit has passed by now (or whose place the next send takes)
    // as lost, and feeds the outputs.
    void takeLosses(double now);
    // Sorts a datagram of length bytes at reply from fromIP:fromPort (network and host byte
    // order), received at now, and feeds the outputs.
    void take(const char* reply, std::int32_t length, std::uint32_t fromIP, std::uint16_t fromPort,
              double now);

    // The figures of the status line but the time: the counts, the last round trip, p50 and p99.
    LiveOutput::Status status();
    // What the run came to, ended at the clock reading end, with every datagram concluded.
    ProbeFigures figures(double end);

    // The cumulative distribution of the round trips, for the plot.
    RoundTripDistribution& distribution() { return roundTrips; }

private:
    // Notes where a foreign reply of length bytes came from, and shows it.
    void noteForeign(std::int32_t length, std::uint32_t fromIP, std::uint16_t fromPort);
    // The CSV row's extra columns of datagram sequence: the STAMP form's, or none.
    const char* extraColumns(std::uint64_t sequence) {
        return stamp ? stamp->columns(sequence) : nullptr;
    }

    std::string target;
    TargetFeeds feeds;
    double startTime;
    std::string startDate;
    ReplyForm form;
    ProbePayload payload;
    ReplyCheck replies;
    ProbeAccounting account;
    // With --stamp the datagrams and the reading of the replies are STAMP's (stamp_form.h):
    // the record asks it for each datagram, hands it each reply, and takes its figures at the
    // end.
    std::unique_ptr<StampForm> stamp;
    RoundTripDistribution roundTrips;
    double lastRoundTrip = 0;
    // The toolkit's statistics record of this target: its window figures and its count of
    // sendings.
    NAVRILnet_socketbase_c statistics;
    // The probe's own figures beside the statistics record's.
    ReceivedBytes received;
    SendOrderJitter jitter;
    ForeignSources foreignSources;
};
