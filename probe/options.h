// The probe's command line: morvane-probe [options] HOST[:PORT].
#pragma once

#include "probe/payload.h"

#include <cstdint>
#include <string>

struct ProbeOptions {
    std::string host;
    std::uint16_t port = 8001;
    std::uint64_t count = 10;  // 0: until Ctrl-C or the duration
    double interval = 0.2;     // seconds between sends; 0: as fast as the window allows
    std::uint32_t window = 1;  // datagrams in flight at once
    std::int32_t size = 32;    // payload bytes
    double timeout = 1;        // seconds to wait for each reply
    double duration = 0;       // seconds of sending; 0: no limit
    ReplyForm form = ReplyForm::automatic;
    std::string jsonPath;  // "-": standard output
    std::string csvPath;
    std::string plotPath;
    bool quiet = false;
    // Whether the wait for owed replies polls rather than sleeps (--poll, --no-poll).
    enum class Polling { automatic, always, never } polling = Polling::automatic;
};

// Whether a run with these options polls for the replies it is owed instead of sleeping in its
// wait: always with --poll, never with --no-poll, and otherwise in load mode (interval 0) on a
// machine of 3 or more processors, which leaves one to a service on the same machine. A sleep
// and its wake-up cost more than a round trip on loopback; polling spares them at the price of
// a busy processor.
bool pollsForReplies(const ProbeOptions& options, std::uint32_t processors);

// The largest window: the datagrams in flight stay well inside the account's history.
constexpr std::uint32_t kMaxWindow = 4096;

enum class ParseOutcome {
    run,   // options holds the run
    help,  // message holds the help text
    bad,   // message holds one line saying what is wrong
};

// Reads the command line into options. Never throws: the parser's own errors come back as bad.
ParseOutcome parseProbeOptions(int argc, const char* const* argv, ProbeOptions* options,
                               std::string* message);
