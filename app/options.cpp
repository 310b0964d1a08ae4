// The command line, read with CLI11; its exceptions stop at readCommandLine.
#include "app/options.h"

#include <CLI/CLI.hpp>

namespace {

constexpr const char* kVersionText = "morvane 1.0\n";

// A decimal whole number from low to high, digits only (no sign, no blanks, no hex); CLI11
// names the option before the text returned for a bad value.
CLI::Validator wholeNumber(long low, long high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& value) -> std::string {
            bool digits = !value.empty() && value.size() <= 9;
            for (char c : value) digits = digits && c >= '0' && c <= '9';
            if (!digits || std::stol(value) < low || std::stol(value) > high)
                return "'" + value + "' is not a whole number from " + range;
            return std::string();
        },
        "");
}

void describe(CLI::App& app, ServiceOptions& o, bool windowsProgram) {
    app.add_option("--port", o.port, "UDP port of the echo service (default 8001)")
        ->type_name("N")
        ->check(wholeNumber(1, 65535));
    app.add_option("--bind", o.bindAddress,
                   "serve on this local address only, dotted IPv4 or a host name (default: "
                   "every address)")
        ->type_name("ADDRESS");
    if (windowsProgram) {
        app.add_flag("--responsive", o.responsive,
                     "run the service on a thread of its own: the window keeps working and "
                     "shows the service live");
    }
    app.add_option("--stats", o.statsSeconds,
                   "a line of the service's counters every SECONDS on standard output")
        ->type_name("SECONDS")
        ->check(wholeNumber(1, 86400));
    app.add_option("--reply-limit", o.replyLimit,
                   "at most N replies per second to one source address, in bursts of up to N; "
                   "the rest are dropped and counted (default: every datagram is answered)")
        ->type_name("N")
        ->check(wholeNumber(1, 1000000));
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
