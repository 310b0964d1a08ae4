// What a run shows while it goes: on a terminal one status line redrawn in place at most four
// times a second; into a pipe or a file one line per reply. Nothing with quiet.
#pragma once

#include "probe/accounting.h"
#include "probe/probe_counts.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class LiveOutput {
public:
    // The figures of the status line.
    struct Status {
        ProbeCounts counts;        // sent, answered, lost; foreign shown when not 0
        double lastRoundTrip = 0;  // milliseconds; 0 before the first
        double p50 = 0;
        double p99 = 0;
        double elapsed = 0;    // seconds since the start
        double progress = -1;  // 0 to 1 when the count or the duration is known, else negative
    };

    // A target in the status line of a run of several: how it is named, the share of its
    // datagrams lost or wrong (0 to 1) and its p99 in milliseconds.
    struct TargetStatus {
        std::string name;
        double badShare = 0;
        double p99 = 0;
    };

    static constexpr double REDRAW_INTERVAL = 0.25;
    // The status line of several targets stays within this many columns (of an 80-column
    // terminal, the last left free so that the line never wraps).
    static constexpr std::size_t STATUS_WIDTH = 79;

    // Writes to out, and what the system refused to errors; terminal chooses the status line
    // over reply lines.
    LiveOutput(std::FILE* out, bool terminal, bool quiet, std::string target,
               std::FILE* errors = stderr);

    bool showsStatus() const { return terminal && !quiet; }
    bool showsReplies() const { return !terminal && !quiet; }
    // Whether status(now, ..., force) would redraw: so that a caller builds the line's figures
    // only when they are shown.
    bool statusDue(double now, bool force) const {
        return showsStatus() && (force || !drawn || now - lastDraw >= REDRAW_INTERVAL);
    }

    // A reply line, into a pipe or file: "<bytes> bytes from <target>: seq=<n> time=<t> ms",
    // with a note for a reordered, wrong, late or duplicated reply; without the time for a wrong
    // reply or a negative roundTripMs (not known). Foreign replies show nothing here.
    void reply(const ProbeAccounting::Reply& r, std::int32_t bytes, double roundTripMs);
    // The same line of a run of several targets: after prefix ("localhost:8001: "), with source
    // for the target.
    void reply(const std::string& prefix, const std::string& source,
               const ProbeAccounting::Reply& r, std::int32_t bytes, double roundTripMs);
    // A foreign reply's line, into a pipe or file: "<bytes> bytes from <source>: foreign".
    void foreign(std::int32_t bytes, const std::string& source);
    // The line of a send that the system refused, on errors also when quiet: "morvane-probe:
    // <who>: cannot send: <what error, a socket error number, means> (error <number>)". A status
    // line drawn on the terminal is wiped first and drawn again below it at the next redraw.
    void sendRefused(const std::string& who, std::int32_t error);

    // On a terminal: redraws the status line when REDRAW_INTERVAL has passed since the last
    // redraw (now in seconds), or always with force.
    void status(double now, const Status& s, bool force = false);
    // The same for a run of several targets: statusText of totals and targets.
    void status(double now, const Status& totals, const std::vector<TargetStatus>& targets,
                bool force);
    // Ends the status line (a line feed after it), so that what follows starts on a new line.
    void finish();

    // The status line's text, without the carriage return.
    static std::string statusText(const Status& s);
    // The status line of a run of several targets: the totals (progress in per cent, sent, the
    // share lost, wrong and foreign when not 0, the rate), then as many of targets as fit in
    // STATUS_WIDTH, in their order (the caller's: the worst first), each with its share lost or
    // wrong and its p99 ("-" without round trips).
    static std::string statusText(const Status& totals, const std::vector<TargetStatus>& targets);

private:
    void draw(const std::string& text);

    std::FILE* out;
    std::FILE* errors;
    bool terminal;
    bool quiet;
    std::string target;
    double lastDraw = -1;
    std::size_t drawnLength = 0;
    bool drawn = false;
};
