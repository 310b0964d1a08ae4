// The probe's command line: morvane-probe [options] HOST[:PORT].
#pragma once

#include "common/service_constants.h"
#include "metrics/listen_address.h"
#include "probe/accounting.h"
#include "probe/payload.h"

#include <cstdint>
#include <string>

struct ProbeOptions {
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
};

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
