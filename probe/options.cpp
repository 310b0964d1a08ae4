// The probe's command line, read with CLI11; every value is checked here, so that each mistake
// gets a message of its own.
#include "probe/options.h"

#include "common/service_constants.h"
#include "common/whole_number.h"
#include "stamp/sender_packet.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

// Turns argv into a filled ProbeOptions, or into a help text or an error line for the user. CLI11
// splits the arguments; numbers, targets and the reply form arrive as plain texts and are
// converted afterwards, so an absent option leaves the default already in ProbeOptions. The later
// steps build on one another: --stamp sets the default port and size, the targets are read with
// that port, and interval, timeout and window then decide how much history is kept per target. The
// rules for unbounded runs come last, once a duration or a metrics option has had its effect on
// the count.
constexpr char kName[] = "morvane-probe";

std::string bad(const std::string& what) { return std::string(kName) + ": " + what; }

std::string inQuotes(const std::string& text) { return "'" + text + "'"; }

// What the parser makes of a target's text: a whole text in brackets is a list to it, cut at
// each comma, each piece read so again, empty pieces dropped ("[a,b]" as a and b).
void parsedPieces(const std::string& text, std::vector<std::string>* pieces) {
    // Text not wholly in brackets is one piece as it stands, even with a bracket inside:
    // "[::1]:8001" ends in a digit and comes through whole. This also ends the recursion, since
    // what is passed down is shorter by at least the two brackets.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        pieces->push_back(text);
        return;
    }
    const std::string inside = text.substr(1, text.size() - 2);
    std::size_t from = 0;
    for (;;) {
        // Without a further comma, find gives npos and min turns it into the end of the text, so
        // the last piece needs no case of its own.
        const std::size_t comma = std::min(inside.find(',', from), inside.size());
        // Two commas in a row, or one at either end, leave comma equal to from, and nothing is
        // added: "[a,,b]" gives a and b, "[]" gives no piece at all.
        if (comma > from) parsedPieces(inside.substr(from, comma - from), pieces);
        if (comma == inside.size()) return;
        from = comma + 1;
    }
}

// Whether an argument in brackets with a comma came to the parser's targets as pieces of it:
// then the run would probe hosts that no argument names as such.
bool cutIntoTargets(int argc, const char* const* argv, const std::vector<std::string>& targets,
                    std::string* argument) {
    for (int i = 1; i < argc; ++i) {
        const std::string text = argv[i];
        // Brackets without a comma are passed over: "[::1]" merely loses its brackets in the
        // parser, and parseProbeOptions puts them back.
        if (text.size() < 2 || text.front() != '[' || text.back() != ']' ||
            text.find(',') == std::string::npos)
            continue;
        std::vector<std::string> pieces;
        parsedPieces(text, &pieces);
        // The pieces must stand in the targets side by side and in order: "[a,b]" matches the
        // targets x, a, b but not a, x, b. The test for empty comes first because std::search
        // finds an empty sequence at the very beginning, so "[,]" would otherwise count as a
        // match.
        if (!pieces.empty() && std::search(targets.begin(), targets.end(), pieces.begin(),
                                           pieces.end()) != targets.end()) {
            *argument = text;
            return true;
        }
    }
    return false;
}

// A finite decimal number of seconds (fractions and exponents allowed, no sign, no hexadecimal,
// no infinity): above 0, or 0 and up when zero is allowed.
bool readSeconds(const std::string& text, bool zeroAllowed, double* value) {
    // The text is also empty when the option was not given. Returning before *value is written
    // keeps the default that the caller's field holds.
    if (text.empty()) return false;
    // strtod alone would also take leading blanks, "inf", "nan" and "0x10"; this filter keeps them
    // from it. The signs are let through for exponents, as in "1e-3".
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return false;
    // A number starts with a digit or a point, so ".5" is read, while "-1" and "+1" are refused
    // here although the filter above lets signs through.
    if (text[0] < '0' || text[0] > '9') {
        if (text[0] != '.') return false;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end must be the end of the text:
    // "1-2" stops after the 1, and "." yields no number. "1e999" is used up whole but overflows to
    // infinity, which isfinite refuses.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    if (v < 0 || (v == 0 && !zeroAllowed)) return false;
    *value = v;
    return true;
}

// HOST[:PORT], the port 1 to 65535; without one defaultPort (the form's). An IPv6 address takes
// a port in brackets ([::1]:8001); written bare (::1), with more than one colon, it takes none.
bool readTarget(const std::string& text, std::uint16_t defaultPort, ProbeOptions::Target* t,
                std::string* message) {
    t->written = text;
    t->port = defaultPort;
    std::string port;
    // Kept apart from the port's text, so that "host:" counts as a port given with empty text and
    // goes through the number check instead of silently taking defaultPort.
    bool portGiven = false;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            *message = bad("no closing ']' in " + inQuotes(text));
            return false;
        }
        // For "[::1]:8001" the closing bracket is at 4, so the host is the 3 characters "::1" and
        // the rest is ":8001".
        t->host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            *message = bad("only :PORT may follow ']' in " + inQuotes(text));
            return false;
        }
        portGiven = !rest.empty();
        if (portGiven) port = rest.substr(1);
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        // With several bare colons the last group cannot be told from a port, so "::1:8001" is
        // taken whole as a host and keeps defaultPort.
        t->host = text;
    } else {
        const std::size_t colon = text.rfind(':');
        t->host = colon == std::string::npos ? text : text.substr(0, colon);
        portGiven = colon != std::string::npos;
        if (portGiven) port = text.substr(colon + 1);
    }
    // One test for all three forms: "", ":8001" and "[]:8001" each end up here with an empty host.
    if (t->host.empty()) {
        *message = bad("no host in " + inQuotes(text) + "; give HOST or HOST:PORT");
        return false;
    }
    if (portGiven) {
        std::uint64_t v = 0;
        if (!readWholeNumber(port, 1, 65535, &v)) {
            *message =
                bad("the port must be a whole number from 1 to 65535, not " + inQuotes(port));
            return false;
        }
        // The range check above bounds v by 65535, so the narrowing loses nothing.
        t->port = static_cast<std::uint16_t>(v);
    }
    return true;
}

// Gives the verdict on a value that has already been read: the reader runs as the argument ok, and
// so writes its field before this body starts. Chained with ||, the calls stop at the first
// mistake, and message holds that one alone.
bool check(const std::string& rawText, CLI::Option* option, bool ok, const std::string& rule,
           std::string* message) {
    // An option not given has an empty text, on which the reader may fail; that failure means
    // nothing, so the count is asked first.
    if (option->count() == 0 || ok) return true;
    *message = bad(option->get_name() + " must be " + rule + ", not " + inQuotes(rawText));
    return false;
}

// --metrics [ADDR:]PORT and --metrics-file PATH, described before the parse and read after it.
struct MetricsOptions {
    // The parser writes here during the parse, through the reference taken in describe, so this
    // object must stay in place until the parse is over.
    std::string address;
    CLI::Option* addressOption = nullptr;
    CLI::Option* fileOption = nullptr;

    // Must run before the parse, and read after it: read asks the two option pointers set here.
    // The file's path goes straight into the options, the address into this struct, because it
    // still has to be parsed.
    void describe(CLI::App& app, ProbeOptions* o) {
        addressOption =
            app.add_option("--metrics", address,
                           "serve the targets' metrics for Prometheus at "
                           "http://[ADDR:]PORT/metrics (ADDR dotted IPv4, or IPv6 in brackets: "
                           "[::1]:9464; default every IPv4 address; PORT 0: the system chooses); "
                           "without -c or -d the run goes on until Ctrl-C")
                ->type_name("[ADDR:]PORT");
        fileOption = app.add_option("--metrics-file", o->metricsFilePath,
                                    "write the same metrics (Prometheus text format) to PATH "
                                    "every 5 seconds and at the end, replacing it whole; without "
                                    "-c or -d the run goes on until Ctrl-C")
                         ->type_name("PATH");
    }

    // After the parse: the address read; the run unbounded when either is given without a
    // count or a duration.
    bool read(ProbeOptions* o, bool countGiven, bool durationGiven, std::string* message) {
        if (addressOption->count() != 0) {
            std::string error;
            if (!parseListenAddress(address, &o->metricsAddress, &error)) {
                *message = bad("--metrics: " + error);
                return false;
            }
            o->metrics = true;
        }
        // An empty path is how the options say that no file is wanted, so an empty one given by
        // the user would be dropped without a word if it were not refused.
        if (fileOption->count() != 0 && o->metricsFilePath.empty()) {
            *message = bad("--metrics-file needs a path");
            return false;
        }
        // The default count of 10 would end a metrics run within seconds. A count or duration that
        // the user gave stands: "--metrics 9464 -c 50" still sends 50.
        if ((o->metrics || !o->metricsFilePath.empty()) && !countGiven && !durationGiven)
            o->count = 0;
        return true;
    }
};

}  // namespace

ParseOutcome parseProbeOptions(int argc, const char* const* argv, ProbeOptions* o,
                               std::string* message) {
    CLI::App app{
        "Measures a UDP echo service (or a STAMP reflector): round trips, jitter, loss and "
        "bandwidth.",
        kName};
    // Bound as texts rather than numbers, so that the readers and check decide what is valid and
    // word the message. They must outlive the parse, which writes to them by reference.
    std::string count, interval, window, size, timeout, duration, form;
    std::vector<std::string> targetTexts;
    app.add_option("target", targetTexts,
                   "HOST[:PORT] ...: one or more echo services (port 8001 by default), or with "
                   "--stamp reflectors (port 862 by default), each probed with the same options; "
                   "an IPv6 address in brackets ([::1]:8001)")
        ->required();
    CLI::Option* countOption = app.add_option("-c,--count", count,
                                              "datagrams to send (default 10; 0 = until Ctrl-C or "
                                              "--duration)");
    CLI::Option* intervalOption =
        app.add_option("-i,--interval", interval,
                       "seconds between sends (default 0.2; 0 = as fast as replies "
                       "allow)");
    CLI::Option* windowOption = app.add_option(
        "-w,--window", window,
        "datagrams in flight at once; a full window holds the next send back until a reply or "
        "a time-out makes room (default: room for the sends of one time-out, -t / -i + 1 up to "
        "4096, so that losses never slow the schedule; 1 with -i 0)");
    CLI::Option* sizeOption = app.add_option(
        "-s,--size", size, "payload bytes (default 32; 27 to 65507; with --stamp 44 and up)");
    CLI::Option* timeoutOption =
        app.add_option("-t,--timeout", timeout, "seconds to wait for each reply (default 1)");
    CLI::Option* durationOption = app.add_option("-d,--duration", duration, "stop after S seconds");
    CLI::Option* formOption = app.add_option(
        "--form", form, "auto | morvane | echo: the reply form expected (default auto)");
    app.add_option("--json", o->jsonPath, "the result as one JSON object (- for standard output)");
    app.add_option("--csv", o->csvPath,
                   "one row per datagram: sequence, send time, round trip "
                   "or lost");
    app.add_option("--plot", o->plotPath, "a picture of the run (SVG)");
    app.add_flag("-q,--quiet", o->quiet, "only the summary");
    app.add_flag("--stamp", o->stamp,
                 "send STAMP test packets to a Session-Reflector (RFC 8762; port 862 by "
                 "default, -s 44 by default and at least 44)");
    app.add_flag("--clock-synchronised", o->clockSynchronised,
                 "with --stamp: this host's clock is kept to UTC by NTP or PTP (sets S; the "
                 "one-way delays are given when the reflector's is too)");
    // Two flags rather than one setting, so that both being given can be noticed and refused
    // below.
    bool poll = false, noPoll = false;
    app.add_flag("--poll", poll,
                 "poll for replies rather than sleep (the default with -i 0 on 3 or more "
                 "processors)");
    app.add_flag("--no-poll", noPoll, "always sleep while waiting for replies");
    MetricsOptions metrics;
    metrics.describe(app, o);
    // Several targets: the family that names resolve to.
    bool ipv4Only = false, ipv6Only = false;
    app.add_flag("-4", ipv4Only, "resolve names to IPv4 addresses only");
    app.add_flag("-6", ipv6Only, "resolve names to IPv6 addresses only");

    try {
        // Help and errors both leave the parser as exceptions. CallForHelp derives from
        // ParseError, so its handler has to stand first, or --help would be reported as a mistake.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        *message = app.help();
        return ParseOutcome::help;
    } catch (const CLI::ParseError& error) {
        *message = bad(std::string(error.what()) + " (see --help)");
        return ParseOutcome::bad;
    } catch (const std::exception& error) {
        *message = bad(error.what());
        return ParseOutcome::bad;
    }

    // --stamp chooses the reply form itself; a --form read further down would overwrite that
    // choice.
    if (o->stamp && formOption->count() != 0) {
        *message = bad("--form and --stamp exclude each other");
        return ParseOutcome::bad;
    }
    if (o->clockSynchronised && !o->stamp) {
        *message = bad("--clock-synchronised needs --stamp");
        return ParseOutcome::bad;
    }
    // These are defaults, set before the targets and -s are read: a port in a target or a given
    // size still replaces them.
    if (o->stamp) {
        o->port = STAMP_PORT;
        o->form = ReplyForm::stamp;
        o->size = static_cast<std::int32_t>(stamp::SENDER_PACKET_SIZE);
    }
    // A STAMP test packet has a fixed part of its own, longer than the echo datagram's header.
    const std::int32_t smallest = o->stamp ? static_cast<std::int32_t>(stamp::SENDER_PACKET_SIZE)
                                           : ProbePayload::HEADER_LENGTH;

    std::string listed;
    // Checked before the targets are read, while their texts are still as the parser left them;
    // the bracket repair below would alter them.
    if (cutIntoTargets(argc, argv, targetTexts, &listed)) {
        *message =
            bad(inQuotes(listed) + " is no target: give each target as an argument of its own");
        return ParseOutcome::bad;
    }
    std::uint64_t whole = 0;
    // Options that already hold targets from an earlier call start again empty.
    o->targets.clear();
    for (std::string text : targetTexts) {
        // The parser takes a whole value in brackets for a list and drops them ("[::1]" comes as
        // "::1"); the target is shown as written.
        for (int i = 1; i < argc; ++i)
            if (argv[i] == "[" + text + "]") text = argv[i];
        ProbeOptions::Target t;
        // Here o->port is still the form's default, because the first target's port replaces it
        // only after the loop. In "a:9000 b", b therefore gets the default port and not 9000.
        if (!readTarget(text, o->port, &t, message)) return ParseOutcome::bad;
        o->targets.push_back(t);
    }
    o->host = o->targets.front().host;
    o->port = o->targets.front().port;
    if (ipv4Only && ipv6Only) {
        *message = bad("-4 and -6 exclude each other");
        return ParseOutcome::bad;
    }
    // 0 leaves the choice of family to the system.
    o->family = ipv4Only ? 4 : ipv6Only ? 6 : 0;
    if (!check(count, countOption, readWholeNumber(count, 0, UINT64_C(1000000000000), &o->count),
               "a whole number, 0 or more", message) ||
        !check(interval, intervalOption, readSeconds(interval, true, &o->interval),
               "a number of seconds, 0 or more", message) ||
        !check(window, windowOption, readWholeNumber(window, 1, kMaxWindow, &whole),
               "a whole number from 1 to " + std::to_string(kMaxWindow), message))
        return ParseOutcome::bad;
    // whole is shared with the size below, so the window must be stored before the next read
    // overwrites it. Without -w it is left alone here and worked out once interval and timeout are
    // known.
    if (windowOption->count() != 0) o->window = static_cast<std::uint32_t>(whole);
    if (!check(size, sizeOption,
               readWholeNumber(size, static_cast<std::uint64_t>(smallest), ProbePayload::MAX_SIZE,
                               &whole),
               "a whole number from " + std::to_string(smallest) + " to " +
                   std::to_string(ProbePayload::MAX_SIZE) + (o->stamp ? " with --stamp" : ""),
               message))
        return ParseOutcome::bad;
    if (sizeOption->count() != 0) o->size = static_cast<std::int32_t>(whole);
    // Zero is refused for both, unlike for the interval: a duration of 0 stands for no limit in
    // the options, so it cannot also be a limit the user asks for.
    if (!check(timeout, timeoutOption, readSeconds(timeout, false, &o->timeout),
               "a number of seconds above 0", message) ||
        !check(duration, durationOption, readSeconds(duration, false, &o->duration),
               "a number of seconds above 0", message))
        return ParseOutcome::bad;
    if (formOption->count() != 0) {
        if (form == "auto")
            o->form = ReplyForm::automatic;
        else if (form == "morvane")
            o->form = ReplyForm::morvane;
        else if (form == "echo")
            o->form = ReplyForm::echo;
        else {
            *message = bad("--form must be auto, morvane or echo, not " + inQuotes(form));
            return ParseOutcome::bad;
        }
    }
    if (poll && noPoll) {
        *message = bad("--poll and --no-poll exclude each other");
        return ParseOutcome::bad;
    }
    if (poll) o->polling = ProbeOptions::Polling::always;
    if (noPoll) o->polling = ProbeOptions::Polling::never;
    // The window comes before the history because historyFor counts it in. With the default
    // interval 0.2 and timeout 1 it is 5 + 1 = 6.
    if (windowOption->count() == 0) o->window = windowFor(o->interval, o->timeout, o->history);
    o->history = historyFor(o->targets.size(), o->interval, o->timeout, o->window);
    o->distributionBudget = distributionBudgetFor(o->targets.size());
    // A duration alone bounds the run; the default count would cut it short.
    if (durationOption->count() != 0 && countOption->count() == 0) o->count = 0;
    // Comes before the last check because it may set the count to 0: "--metrics 9464 -i 0" without
    // -c or -d becomes unbounded here and is then refused.
    if (!metrics.read(o, countOption->count() != 0, durationOption->count() != 0, message))
        return ParseOutcome::bad;
    // As fast as replies allow is a load: it needs a bound of its own, not Ctrl-C alone.
    if (o->interval == 0 && o->count == 0 && o->duration == 0) {
        *message = bad("--interval 0 needs a --count above 0 or a --duration");
        return ParseOutcome::bad;
    }
    return ParseOutcome::run;
}

std::uint32_t windowFor(double interval, double timeout, std::uint32_t history) {
    // Load mode leaves before the division by the interval.
    if (interval <= 0) return 1;
    // The window stays below the history as well as within kMaxWindow: a history of 1024 limits it
    // to 1023.
    const double limit = std::fmin(kMaxWindow, history - 1);
    // Compared as a double: a tiny interval makes the quotient too large for any integer.
    const double sends = std::ceil(timeout / interval) + 1;
    // The cast takes the smaller value, so it stays in range even when the quotient is huge or
    // infinite. Interval 0.3 and timeout 1 give 4 + 1 = 5; interval 0.000001 gives about a
    // million, cut to 4096 when the history allows that many.
    return static_cast<std::uint32_t>(sends < limit ? sends : limit);
}

bool pollsForReplies(const ProbeOptions& o, std::uint32_t processors) {
    switch (o.polling) {
        case ProbeOptions::Polling::always: return true;
        case ProbeOptions::Polling::never: return false;
        case ProbeOptions::Polling::automatic: break;
    }
    // Reached with the automatic setting alone. With interval 0, three processors poll and two
    // sleep; with a longer interval the run sleeps whatever the machine.
    return o.interval == 0 && processors >= 3;
}

std::uint32_t historyFor(std::size_t targets, double interval, double timeout,
                         std::uint32_t window) {
    // A single target has the full history to itself, whatever the window and timing.
    if (targets <= 1) return ProbeAccounting::HISTORY;
    double need = 0;
    if (interval > 0) {
        // Compared as a double: a tiny interval makes the quotient too large for any integer.
        need = std::ceil(timeout / interval) + 1 + window;
    } else {
        // The share, a whole number of datagrams.
        need = std::floor(static_cast<double>(kRunHistory) / static_cast<double>(targets));
        // With many targets the share shrinks below what the window asks for, so twice the window
        // is the floor: 10000 targets have a share of 419, but a window of 4096 raises the need to
        // 8192.
        if (need < 2.0 * window) need = 2.0 * window;
    }
    // Doubling from a power of two keeps the result one. The <= puts it strictly above the need: a
    // need of exactly 1024 gives 2048, and 4102 (interval 0.2, timeout 1, window 4096) gives 8192.
    // HISTORY stops the doubling even when the need is larger.
    std::uint32_t history = kSmallestHistory;
    while (history < ProbeAccounting::HISTORY && history <= need) history *= 2;
    return history;
}

std::size_t distributionBudgetFor(std::size_t targets) {
    if (targets <= 1) return RoundTripDistribution::DEFAULT_BUDGET;
    // An integer division, rounded down: 1000 targets get 2097 samples each. For 10000 the share
    // is 209, which the lower bound raises to 1024, so the sum over all targets can then exceed
    // kRunDistributionBudget.
    const std::size_t share = kRunDistributionBudget / targets;
    return std::min(RoundTripDistribution::DEFAULT_BUDGET,
                    std::max<std::size_t>(kSmallestHistory, share));
}
