// The command line, read with CLI11; its exceptions stop at readCommandLine.
#include "app/options.h"

#include "common/whole_number.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace {

constexpr const char* kVersionText = "morvane 1.0\n";

// A whole number from low to high, read as both programs read one (common/whole_number.h). The
// check reads the value and stores it in *target: one conversion, the one that was checked,
// where the library's own would read a leading zero as octal. CLI11 names the option before the
// text returned for a bad value.
CLI::Option* addWholeNumber(CLI::App& app, const std::string& name, std::int32_t* target,
                            std::int32_t low, std::int32_t high, const std::string& typeName,
                            const std::string& description) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    CLI::Validator read(
        [target, low, high, range](std::string& value) -> std::string {
            std::uint64_t n = 0;
            if (!readWholeNumber(value, static_cast<std::uint64_t>(low),
                                 static_cast<std::uint64_t>(high), &n))
                return "'" + value + "' is not a whole number from " + range;
            *target = static_cast<std::int32_t>(n);
            return std::string();
        },
        "");
    // The check has taken the value; the option's own callback has nothing left to convert.
    const CLI::callback_t taken = [](const CLI::results_t&) { return true; };
    return app.add_option(name, taken, description)->type_name(typeName)->expected(1)->check(read);
}

// A value that must not be empty: a script's --bind "$ADDRESS" with the variable unset would
// otherwise serve every address.
CLI::Validator notEmpty(const std::string& what) {
    return CLI::Validator(
        [what](std::string& value) { return value.empty() ? "'' is not " + what : std::string(); },
        "");
}

// The Session-Reflector's options, in one block. --stamp-port and --stamp-stateful each imply
// --stamp (stampImplied): neither means anything without the reflector.
void describeStamp(CLI::App& app, ServiceOptions& o, bool windowsProgram) {
    app.add_flag("--stamp", o.stamp,
                 std::string("also answer STAMP (RFC 8762) test packets as a Session-Reflector on "
                             "UDP 862, beside the echo service: each reply has the size of its "
                             "packet, and packets under 44 octets are dropped; --bind, "
                             "--reply-limit (a limit of its own), --stats") +
                     (windowsProgram ? " and --responsive" : " and") + " cover it");
    addWholeNumber(app, "--stamp-port", &o.stampPort, 1, 65535, "N",
                   "UDP port of the reflector (default 862; implies --stamp)");
    app.add_flag("--stamp-stateful", o.stampStateful,
                 "number the replies to each sender (address and port) from 0, rather than "
                 "copying the sender's sequence number (implies --stamp)");
}

// After the parse: the reflector runs when any of its options was given.
void stampImplied(const CLI::App& app, ServiceOptions& o) {
    o.stamp = o.stamp || app.count("--stamp-port") > 0 || app.count("--stamp-stateful") > 0;
}

// --metrics [ADDR:]PORT, read by the metrics library's one reader of such a text; its phrase
// follows the option's name in the error line.
void describeMetrics(CLI::App& app, ServiceOptions& o) {
    CLI::Validator read(
        [&o](std::string& value) -> std::string {
            std::string error;
            if (!parseListenAddress(value, &o.metricsAddress, &error)) return error;
            o.metrics = true;
            return std::string();
        },
        "");
    const CLI::callback_t taken = [](const CLI::results_t&) { return true; };
    app.add_option("--metrics", taken,
                   "serve the service's counters for Prometheus at http://[ADDR:]PORT/metrics, "
                   "on either family whatever the echo service's: ADDR dotted IPv4 or an IPv6 "
                   "address in brackets ([::1]:9100; [::]:9100 every IPv6 address), default "
                   "every IPv4 address; PORT 0: the system chooses")
        ->type_name("[ADDR:]PORT")
        ->expected(1)
        ->check(read);
}

// After the parse: --ipv6 asks for every address of both families, --bind for one address of one
// family; together they contradict each other, whatever the address (an IPv4 literal leaves
// --ipv6 nothing to add on IPv6, an IPv6 one leaves IPv4 unserved), and are refused.
void familiesAgree(const CLI::App& app, const ServiceOptions& o) {
    if (o.ipv6 && app.count("--bind") > 0)
        throw CLI::ValidationError("--ipv6",
                                   "--bind " + o.bindAddress +
                                       " serves one address; --ipv6 serves every address of both "
                                       "families, and the two do not go together");
}

void describe(CLI::App& app, ServiceOptions& o, bool windowsProgram) {
    addWholeNumber(app, "--port", &o.port, 1, 65535, "N",
                   "UDP port of the echo service (default 8001)");
    app.add_option("--bind", o.bindAddress,
                   "serve on this local address only, of its own family: dotted IPv4 (IPv4 "
                   "alone), an IPv6 address (::1; :: for every IPv6 address; IPv6 alone), or a "
                   "host name, served on its first IPv4 address even when it has IPv6 ones "
                   "(default: every IPv4 address)")
        ->type_name("ADDRESS")
        ->check(notEmpty("a dotted IPv4 address, an IPv6 address or a host name"));
    app.add_flag("--ipv6", o.ipv6,
                 "also serve IPv6: an IPv6 endpoint on every IPv6 address beside the IPv4 one "
                 "on every IPv4 address, on the same port (the reflector's too with --stamp); "
                 "not with --bind, which serves one address of either family");
    if (windowsProgram) {
        app.add_flag("--responsive", o.responsive,
                     "run the service on a thread of its own: the window keeps working and "
                     "shows the service live");
    }
    addWholeNumber(app, "--stats", &o.statsSeconds, 1, 86400, "SECONDS",
                   "a line of the service's counters every SECONDS on standard output");
    addWholeNumber(app, "--reply-limit", &o.replyLimit, 1, 1000000, "N",
                   "at most N replies per second to one source address, in bursts of up to N; "
                   "the rest are dropped and counted (default: every datagram is answered)");
    describeStamp(app, o, windowsProgram);
    describeMetrics(app, o);
    app.set_version_flag("--version", "");
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv, bool windowsProgram) {
    CommandLine result;
    try {
        CLI::App app(
            "Morvane: a UDP echo service. Every datagram is answered with 512 bytes: "
            "\"SERVER RECEIVED: \", its text, a line feed and zero bytes.",
            windowsProgram ? "morvane.exe" : "morvane");
        describe(app, result.options, windowsProgram);
        try {
            app.parse(argc, argv);
            stampImplied(app, result.options);
            familiesAgree(app, result.options);
        } catch (const CLI::CallForHelp&) {
            result.outcome = CommandLineOutcome::showText;
            result.text = app.help();
        } catch (const CLI::CallForVersion&) {
            result.outcome = CommandLineOutcome::showText;
            result.text = kVersionText;
        } catch (const CLI::ParseError& error) {
            result.outcome = CommandLineOutcome::badOptions;
            std::string line = error.what();
            // One line, whatever the library's text holds.
            for (char& c : line)
                if (c == '\n' || c == '\r') c = ' ';
            result.text = std::string(windowsProgram ? "morvane.exe" : "morvane") + ": " + line +
                          " (see --help)\n";
        }
    } catch (const std::exception& error) {
        // CLI11 throws nothing else when the options are well described; an allocation failure
        // is the one thing left, and it ends the run like a bad command line.
        result.outcome = CommandLineOutcome::badOptions;
        result.text = std::string("morvane: cannot read the command line: ") + error.what() + "\n";
    }
    if (result.outcome != CommandLineOutcome::run) result.options = ServiceOptions();
    return result;
}
