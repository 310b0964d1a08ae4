// The probe's command line: morvane-probe [options] TARGET..., each target HOST[:PORT].
#pragma once

#include "common/service_constants.h"
#include "metrics/listen_address.h"
#include "probe/accounting.h"
#include "probe/distribution.h"
#include "probe/payload.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ProbeOptions {
    // The first target's host and port (the form's default unless the target names one).
    std::string host;
    std::uint16_t port = ECHO_PORT;
    std::uint64_t count = 10;  // 0: until Ctrl-C or the duration
    double interval = 0.2;     // seconds between sends; 0: as fast as the window allows
    // Datagrams in flight at once; a full window holds the next send back until a reply or a
    // loss makes room. Without -w: windowFor(interval, timeout, history).
    std::uint32_t window = 1;
    std::int32_t size = 32;  // payload bytes
    double timeout = 1;      // seconds to wait for each reply
    double duration = 0;     // seconds of sending; 0: no limit
    ReplyForm form = ReplyForm::automatic;
    // STAMP (--stamp): Session-Sender test packets to a Session-Reflector, port 862 unless the
    // target names one, size 44 or more; the form is then ReplyForm::stamp.
    bool stamp = false;
    // S in the packets' Error Estimate (--clock-synchronised): the user's word that the host's
    // clock is kept to UTC from outside (NTP, PTP).
    bool clockSynchronised = false;
    std::string jsonPath;  // "-": standard output
    std::string csvPath;
    std::string plotPath;
    bool quiet = false;
    // Whether the wait for owed replies polls rather than sleeps (--poll, --no-poll).
    enum class Polling { automatic, always, never } polling = Polling::automatic;
    // How many datagrams back the run's account remembers (not on the command line; a power of
    // two up to ProbeAccounting::HISTORY, smaller only where tests cross it quickly).
    std::uint32_t history = ProbeAccounting::HISTORY;

    // Metrics for Prometheus: served at http://ADDR:PORT/metrics with --metrics [ADDR:]PORT
    // (metrics), and written to a file with --metrics-file PATH (not empty). With either and
    // neither -c nor -d, the run goes on until stopped.
    bool metrics = false;
    ListenAddress metricsAddress;
    std::string metricsFilePath;
    // ---- Several targets in one run ------------------------------------------------------------
    // Every target of the command line, in its order, each probed with the same options: the
    // text as the user wrote it, its host (an IPv6 address without its brackets) and its port.
    struct Target {
        std::string written;
        std::string host;
        std::uint16_t port = ECHO_PORT;
    };
    std::vector<Target> targets;
    // The family that names resolve to (-4, -6): 4 or 6; 0 takes the system's first address.
    std::int32_t family = 0;
    // The samples each target's distribution keeps one by one before its histogram takes over.
    // With one target RoundTripDistribution::DEFAULT_BUDGET, as history is HISTORY; with several
    // both are sized for the run (historyFor, distributionBudgetFor), so that a thousand targets
    // fit in a few megabytes.
    std::size_t distributionBudget = RoundTripDistribution::DEFAULT_BUDGET;
};

// The account's history of each target in a run of targets targets: HISTORY for one; for several
// the next power of two above the sends of one time-out and the window (in load mode, interval
// 0, a share of kRunHistory), at least kSmallestHistory and at most HISTORY.
constexpr std::uint32_t kSmallestHistory = 1024;
constexpr std::uint64_t kRunHistory = std::uint64_t{1} << 22;
std::uint32_t historyFor(std::size_t targets, double interval, double timeout,
                         std::uint32_t window);
// The distribution budget of each target: DEFAULT_BUDGET for one; for several a share of
// kRunDistributionBudget, at least kSmallestHistory and at most DEFAULT_BUDGET.
constexpr std::size_t kRunDistributionBudget = std::size_t{1} << 21;
std::size_t distributionBudgetFor(std::size_t targets);

// Whether a run with these options polls for the replies it is owed instead of sleeping in its
// wait: always with --poll, never with --no-poll, and otherwise in load mode (interval 0) on a
// machine of 3 or more processors, which leaves one to a service on the same machine. A sleep
// and its wake-up cost more than a round trip on loopback; polling spares them at the price of
// a busy processor.
bool pollsForReplies(const ProbeOptions& options, std::uint32_t processors);

// The largest window: the datagrams in flight stay well inside the account's history.
constexpr std::uint32_t kMaxWindow = 4096;
static_assert(kMaxWindow < ProbeAccounting::HISTORY, "the window fits in the history");

// The window of a run whose -w is not given. In load mode (interval 0) 1: one datagram in
// flight. Otherwise room for every datagram sent within a time-out, timeout / interval + 1
// rounded up, so that a lost datagram never holds the schedule back; at most kMaxWindow, and
// below history.
std::uint32_t windowFor(double interval, double timeout, std::uint32_t history);

enum class ParseOutcome {
    run,   // options holds the run
    help,  // message holds the help text
    bad,   // message holds one line saying what is wrong
};

// Reads the command line into options. Never throws: the parser's own errors come back as bad.
ParseOutcome parseProbeOptions(int argc, const char* const* argv, ProbeOptions* options,
                               std::string* message);
