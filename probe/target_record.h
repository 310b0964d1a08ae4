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
#include "toolkit/net/address.h"
#include "toolkit/net/socket_base.h"

#include <cstdint>
#include <memory>
#include <string>

class CsvWriter;
class PlotData;
class TargetMetrics;

// A target of the run: its address (either family, with the port), how the outputs name the
// address probed ("127.0.0.1:8001", "[::1]:8001"), and the run number its datagrams' tags carry
// (0: one from the clock reading of the start; the targets of one run each have their own).
struct ProbeTarget {
    NAVRILnet_address_c address;
    std::string text;
    std::uint32_t run = 0;
};

// Where a target's outcomes are shown as they come: the live output, and the CSV rows and the
// plot data when they are asked for (else null). The caller's, and outlive the record. In a run
// of several targets, name is the target as the user wrote it: it leads its reply lines and
// fills the CSV's target column; empty with one target.
struct TargetFeeds {
    LiveOutput* live = nullptr;
    CsvWriter* csv = nullptr;
    PlotData* plot = nullptr;
    // The target's metrics for Prometheus, with --metrics or --metrics-file (else null).
    TargetMetrics* metrics = nullptr;
    std::string name;
};

// The run number of target index (0, 1, ...) of a run of targets targets that starts at the
// clock reading start: never 0, and each target's its own.
std::uint32_t targetRunNumber(double start, std::uint32_t index, std::uint32_t targets);

class TargetRecord {
public:
    // The run's options (kept by reference) for target, its outcomes fed to feeds; the run
    // starts now, at the clock reading start.
    TargetRecord(const ProbeOptions& options, const ProbeTarget& target, const TargetFeeds& feeds,
                 double start);

    double start() const { return startTime; }
    // The start of the run as a date, "2026-12-18 18:52:07 UTC".
    const std::string& date() const { return startDate; }
    // How the status line names the target: as the user wrote it, else the address probed.
    const std::string& name() const { return feeds.name.empty() ? target : feeds.name; }
    const ProbeCounts& counts() const { return account.counts(); }
    std::uint32_t inFlight() const { return account.inFlight(); }
    // The time at which the oldest datagram in flight runs out; negative when none is in flight.
    double nextDeadline() { return account.nextDeadline(); }

    // The next datagram, sent at now: datagramSize() bytes, valid until the next call.
    const char* datagram(double now);
    std::int32_t datagramSize() const { return payload.size(); }
    // The datagram from datagram() went out at now; taken: the system took it whole, else it
    // refused it with the socket error number error. One refused still counts as sent, and as
    // refused: no reply can come, so it ends lost. The live output says why, once for a run of
    // refusals with one error: at the first, and again when the error changes or after a send
    // taken.
    void sent(double now, bool taken, std::int32_t error = 0);

    // Gives up every datagram whose limit has passed by now (or whose place the next send takes)
    // as lost, and feeds the outputs.
    void takeLosses(double now);
    // Sorts a datagram of length bytes at reply from the address from, received at now, and
    // feeds the outputs. With otherRun, a datagram from this target that carries the tag of
    // another run is not counted: *otherRun is set to that run's number (else to 0), and the
    // caller hands it to that run's target (takeCrossed) or back here (foreign).
    void take(const char* reply, std::int32_t length, const NAVRILnet_address_c& from, double now,
              std::uint32_t* otherRun = nullptr);
    // A datagram from another target, from, that carries this target's tag: wrong for the
    // datagram it names (or late, or duplicated, as that one stands). False, and nothing
    // counted, when it names no datagram sent.
    bool takeCrossed(const char* reply, std::int32_t length, const NAVRILnet_address_c& from,
                     double now);
    // Counts a datagram of length bytes from the address from as foreign, and shows it.
    void foreign(std::int32_t length, const NAVRILnet_address_c& from);

    const NAVRILnet_address_c& address() const { return targetAddress; }
    // The number that this target's tags carry (none in the STAMP form).
    std::uint32_t runNumber() const { return payload.runNumber(); }
    bool stampForm() const { return stamp != nullptr; }

    // The figures of the status line but the time: the counts, the last round trip, p50 and p99.
    LiveOutput::Status status();
    // What the run came to, ended at the clock reading end, with every datagram concluded.
    ProbeFigures figures(double end);

    // The cumulative distribution of the round trips, for the plot.
    RoundTripDistribution& distribution() { return roundTrips; }

private:
    // Feeds the outputs with what r, a reply of length bytes from the address whose text is
    // source, came to.
    void feed(const ProbeAccounting::Reply& r, std::int32_t length, double stampRoundTripMs,
              const std::string& source, double now);
    const char* csvTarget() const { return feeds.name.empty() ? nullptr : feeds.name.c_str(); }
    // The CSV row's extra columns of datagram sequence: the STAMP form's, or none.
    const char* extraColumns(std::uint64_t sequence) {
        return stamp ? stamp->columns(sequence) : nullptr;
    }

    std::string target;
    NAVRILnet_address_c targetAddress;
    TargetFeeds feeds;
    std::string linePrefix;        // "localhost:8001: " with several targets
    std::int32_t refusedWith = 0;  // the error of the refusal last shown, 0 after a send taken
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
