// The command line of both programs: the service's port, address and families, the responsive
// window (Windows), the statistics line, the reply limit, the Session-Reflector, the metrics
// endpoint, help and version.
#pragma once

#include "common/service_constants.h"
#include "metrics/listen_address.h"

#include <cstdint>
#include <string>

// What the command line asks of the service. The defaults are the program started without
// arguments: port 8001 on every address, every datagram answered, nothing else.
struct ServiceOptions {
    std::int32_t port = ECHO_PORT;  // 1 to 65535
    // A dotted IPv4 address, an IPv6 address (::1, :: for every IPv6 address) or a host name
    // (served on its IPv4 address); empty: every IPv4 address.
    std::string bindAddress;
    bool responsive = false;        // Windows: the service on a thread, the window in its loop
    std::int32_t statsSeconds = 0;  // a line of counters every so many seconds; 0: none
    std::int32_t replyLimit = 0;    // replies per second to one source address; 0: no limit
    // The Session-Reflector beside the echo service: --stamp, --stamp-port (implies --stamp),
    // --stamp-stateful (implies --stamp).
    bool stamp = false;
    std::int32_t stampPort = STAMP_PORT;  // 1 to 65535
    bool stampStateful = false;
    // The metrics endpoint (--metrics): the counters over HTTP for Prometheus. Not served unless
    // asked for; port 0 lets the system choose.
    bool metrics = false;
    ListenAddress metricsAddress = {};
    // --ipv6: an IPv6 endpoint on every IPv6 address beside the IPv4 one on every IPv4 address,
    // the same port (and the reflector's likewise). Never with --bind, which serves one address.
    bool ipv6 = false;
};

// The exit status of a program given a bad command line.
constexpr int kBadCommandLineStatus = 2;

// What the program does after reading its command line.
enum class CommandLineOutcome {
    run,         // serve with the options read
    showText,    // --help or --version: print text and end with status 0
    badOptions,  // print text (one line naming the option or value) and end with status 2
};

struct CommandLine {
    CommandLineOutcome outcome = CommandLineOutcome::run;
    ServiceOptions options;
    std::string text;  // the usage, the version or the error line, ending in a line feed
};

// Reads argv[1] to argv[argc - 1] (UTF-8). windowsProgram offers --responsive, which the native
// program does not know. Nothing is bound, started or printed here; a value that only the name
// service can judge (the --bind host name) is checked when the service starts. Never throws.
CommandLine readCommandLine(int argc, const char* const* argv, bool windowsProgram);
