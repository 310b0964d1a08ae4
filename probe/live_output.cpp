// What a run shows while it goes.
#include "probe/live_output.h"

#include "toolkit/platform/platform.h"

#include <cinttypes>
#include <utility>

namespace {

// What a socket error number that a datagram's send may meet means, in a few words; null for
// another.
const char* sendErrorMeaning(std::int32_t error) {
    switch (error) {
        case WSAENETUNREACH: return "network unreachable";
        case WSAEHOSTUNREACH: return "host unreachable";
        case WSAENETDOWN: return "network down";
        case WSAEADDRNOTAVAIL: return "address not available";
        case WSAEACCES: return "permission denied";
        case WSAEMSGSIZE: return "datagram too long";
        case WSAENOBUFS: return "no buffer space";
        case WSAEINVAL: return "invalid argument";
        // Null lets sendRefused put its own general wording beside the number.
        default: return nullptr;
    }
}

}  // namespace

// Both streams are borrowed: they are flushed here but never closed, so they must outlive this
// object.
LiveOutput::LiveOutput(std::FILE* stream, bool isTerminal, bool beQuiet, std::string name,
                       std::FILE* errorStream)
    : out(stream),
      errors(errorStream),
      terminal(isTerminal),
      quiet(beQuiet),
      target(std::move(name)) {}

// An empty prefix and the stored target give the single-target line; the other overload does the
// filtering and formatting.
void LiveOutput::reply(const ProbeAccounting::Reply& r, std::int32_t bytes, double roundTripMs) {
    reply(std::string(), target, r, bytes, roundTripMs);
}

void LiveOutput::reply(const std::string& prefix, const std::string& source,
                       const ProbeAccounting::Reply& r, std::int32_t bytes, double roundTripMs) {
    // On a terminal reply lines would break up the status line that is redrawn in place.
    if (quiet || terminal) return;
    using V = ProbeAccounting::Verdict;
    // Each verdict either sets the note or returns, so it is not null when printed with %s. A new
    // verdict needs a case here.
    const char* note = nullptr;
    switch (r.verdict) {
        case V::answered: note = r.reordered ? " (reordered)" : ""; break;
        case V::wrong: note = " (wrong reply)"; break;
        case V::late: note = " (late)"; break;
        case V::duplicated: note = " (duplicate)"; break;
        case V::foreign: return;
    }
    // A wrong reply has no round trip, nor has a late one to a datagram too far back to
    // remember when it was sent (a negative roundTripMs).
    if (r.verdict == V::wrong || roundTripMs < 0) {
        // A round trip of exactly 0 does not come here; it is printed as time=0.000 ms.
        std::fprintf(out, "%s%d bytes from %s: seq=%" PRIu64 "%s\n", prefix.c_str(), bytes,
                     source.c_str(), r.sequence, note);
        return;
    }
    std::fprintf(out, "%s%d bytes from %s: seq=%" PRIu64 " time=%.3f ms%s\n", prefix.c_str(), bytes,
                 source.c_str(), r.sequence, roundTripMs, note);
}

void LiveOutput::foreign(std::int32_t bytes, const std::string& source) {
    if (!showsReplies()) return;
    std::fprintf(out, "%d bytes from %s: foreign\n", bytes, source.c_str());
}

void LiveOutput::sendRefused(const std::string& who, std::int32_t error) {
    // For a drawn line of 60 characters this writes a carriage return, 60 blanks and another
    // carriage return, leaving the cursor at the start of an empty line for the message. Clearing
    // drawn also makes statusDue true at the next call, without waiting for the interval.
    if (drawn) {
        std::fprintf(out, "\r%*s\r", static_cast<int>(drawnLength), "");
        // Flushed before the message is written, as out and errors are separate streams and the
        // wipe could otherwise appear after it.
        std::fflush(out);
        drawn = false;
        drawnLength = 0;
    }
    const char* meaning = sendErrorMeaning(error);
    std::fprintf(errors, "morvane-probe: %s: cannot send: %s (error %d)\n", who.c_str(),
                 meaning ? meaning : "refused by the system", static_cast<int>(error));
    std::fflush(errors);
}

std::string LiveOutput::statusText(const Status& s) {
    std::string text;
    char part[160];
    if (s.progress >= 0) {
        constexpr int kBar = 20;
        // The cap keeps filled within 20; beyond that, kBar - filled would turn negative and
        // become a huge length in the cast. A progress of 0.37 gives 7 marks, 13 dots and " 37%".
        const double p = s.progress > 1 ? 1 : s.progress;
        const int filled = static_cast<int>(p * kBar);
        text += "[";
        text += std::string(static_cast<std::size_t>(filled), '#');
        text += std::string(static_cast<std::size_t>(kBar - filled), '.');
        std::snprintf(part, sizeof part, "] %3.0f%% ", p * 100);
        text += part;
    }
    const double loss = s.counts.sent == 0 ? 0
                                           : 100.0 * static_cast<double>(s.counts.lost) /
                                                 static_cast<double>(s.counts.sent);
    // The average rate since the start, not the current one; 0 until time has passed, which avoids
    // a division by zero.
    const double rate = s.elapsed > 0 ? static_cast<double>(s.counts.sent) / s.elapsed : 0;
    std::snprintf(part, sizeof part, "sent %" PRIu64 ", answered %" PRIu64 ", loss %.1f%%, ",
                  s.counts.sent, s.counts.answered, loss);
    text += part;
    if (s.counts.foreign != 0) {
        std::snprintf(part, sizeof part, "foreign %" PRIu64 ", ", s.counts.foreign);
        text += part;
    }
    std::snprintf(part, sizeof part, "last %.3f ms, p50 %.3f ms, p99 %.3f ms, %.0f/s",
                  s.lastRoundTrip, s.p50, s.p99, rate);
    text += part;
    return text;
}

std::string LiveOutput::statusText(const Status& s, const std::vector<TargetStatus>& targets) {
    std::string text;
    char part[160];
    // The progress without its bar: the columns are the targets'.
    if (s.progress >= 0) {
        std::snprintf(part, sizeof part, "%.0f%% ", (s.progress > 1 ? 1 : s.progress) * 100);
        text += part;
    }
    // 3 lost of 200 sent give 1.5%; before the first send the share is 0.
    const double loss = s.counts.sent == 0 ? 0
                                           : 100.0 * static_cast<double>(s.counts.lost) /
                                                 static_cast<double>(s.counts.sent);
    std::snprintf(part, sizeof part, "sent %" PRIu64 ", loss %.1f%%, ", s.counts.sent, loss);
    text += part;
    if (s.counts.wrong != 0) {
        std::snprintf(part, sizeof part, "wrong %" PRIu64 ", ", s.counts.wrong);
        text += part;
    }
    if (s.counts.foreign != 0) {
        std::snprintf(part, sizeof part, "foreign %" PRIu64 ", ", s.counts.foreign);
        text += part;
    }
    const double rate = s.elapsed > 0 ? static_cast<double>(s.counts.sent) / s.elapsed : 0;
    std::snprintf(part, sizeof part, "%.0f/s", rate);
    text += part;
    for (const TargetStatus& t : targets) {
        // A target without round trips has no p99 to show.
        if (t.p99 > 0)
            std::snprintf(part, sizeof part, " %.1f%% %.3f ms", t.badShare * 100, t.p99);
        else
            std::snprintf(part, sizeof part, " %.1f%% -", t.badShare * 100);
        // The name is joined outside part, so the buffer's size cannot cut it short.
        const std::string entry = " | " + t.name + part;
        // The first that does not fit ends the list: the worst come first.
        if (text.size() + entry.size() > STATUS_WIDTH) break;
        // With 70 characters so far, an entry of 12 would make 82 and end the list, even if a
        // shorter one after it would fit. The totals themselves are not cut.
        text += entry;
    }
    return text;
}

void LiveOutput::status(double now, const Status& s, bool force) {
    if (!statusDue(now, force)) return;
    // Moved only by a redraw, so skipped calls do not put off the next one: after a draw at 10.00,
    // a call at 10.20 is skipped and one at 10.25 draws.
    lastDraw = now;
    draw(statusText(s));
}

void LiveOutput::status(double now, const Status& totals, const std::vector<TargetStatus>& targets,
                        bool force) {
    if (!statusDue(now, force)) return;
    lastDraw = now;
    draw(statusText(totals, targets));
}

void LiveOutput::draw(const std::string& text) {
    // A carriage return and blanks over the rest of the longer line before: a plain redraw that
    // every terminal and the Windows console understand.
    const std::size_t pad = drawnLength > text.size() ? drawnLength - text.size() : 0;
    // After a line of 90 characters, one of 84 is followed by 6 blanks; with no pad the empty
    // string prints nothing.
    std::fprintf(out, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    // There is no line feed to push the text out of a buffered stream.
    std::fflush(out);
    // The length without the blanks, since what lies beyond it on the screen is already clear.
    drawnLength = text.size();
    drawn = true;
}

void LiveOutput::finish() {
    // Without a line on the screen there is nothing to end, so a second call, or one after
    // sendRefused has wiped the line, adds no empty line.
    if (!drawn) return;
    std::fputc('\n', out);
    std::fflush(out);
    drawn = false;
}
