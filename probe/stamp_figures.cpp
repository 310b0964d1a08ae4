// The figures that only STAMP replies give.
#include "probe/stamp_figures.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

// Gathers samples from answered STAMP replies and turns them into figures for three outputs:
// summary text, JSON and a plot note. StampRecord::answered takes seconds and stores microseconds;
// figures, called once the sent and lost counts are final, reads the distributions back in
// milliseconds. The formatting functions see only the resulting StampFigures, and test its
// answered, oneWay and split before using the fields that depend on them, because those fields
// stay zero when nothing was measured.
template <typename... Args>
std::string line(const char* format, Args... args) {
    // A longer text is cut at 511 characters; the line feed is added after the cut, so the result
    // ends in one either way.
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return std::string(text) + "\n";
}

// Milliseconds to the nanosecond, or null when not finite.
nlohmann::ordered_json nanoseconds(double milliseconds) {
    if (!std::isfinite(milliseconds)) return nullptr;
    // A nanosecond is 1e-6 ms, so 0.1234567 ms becomes 123456.7, rounds to 123457 and comes back
    // as 0.123457.
    return std::round(milliseconds * 1e6) / 1e6;
}

}  // namespace

StampRecord::StampRecord()
    : residence(SAMPLE_BUDGET), forward(SAMPLE_BUDGET), backward(SAMPLE_BUDGET) {}

void StampRecord::answered(double residenceSeconds, std::uint8_t ttl, bool oneWay,
                           double forwardSeconds, double backwardSeconds) {
    residence.add(residenceSeconds * 1e6);
    // ttlMin starts at 255 and ttlMax at 0, so the first reply sets both ends: a TTL of 64 is
    // below one and above the other.
    if (ttl < ttlMin) ttlMin = ttl;
    if (ttl > ttlMax) ttlMax = ttl;
    // Both directions are added or neither, so the two distributions have equal counts and figures
    // needs to ask only forward for its count.
    if (!oneWay) return;
    forward.add(forwardSeconds * 1e6);
    backward.add(backwardSeconds * 1e6);
}

StampFigures StampRecord::figures(std::uint64_t sent, std::uint64_t lost) {
    StampFigures f;
    f.reflector = sequences.kind();
    // A refused split writes nothing, so both losses keep their zeros and f.split alone tells an
    // unknown split from a split of no losses.
    f.split = sequences.split(sent, lost, &f.forwardLost, &f.backwardLost);
    f.answered = residence.count();
    // Without a sample the starting values 255 and 0 of the TTL range would otherwise come out as
    // if measured.
    if (f.answered != 0) {
        // Microseconds to milliseconds: a stored 25 becomes 0.025.
        f.residenceMin = residence.min() / 1000;
        f.residenceAvg = residence.mean() / 1000;
        f.residenceMax = residence.max() / 1000;
        f.residenceP50 = residence.percentile(0.50) / 1000;
        f.residenceP99 = residence.percentile(0.99) / 1000;
        f.ttlMin = ttlMin;
        f.ttlMax = ttlMax;
    }
    f.oneWay = forward.count();
    if (f.oneWay != 0) {
        f.forwardP50 = forward.percentile(0.50) / 1000;
        f.forwardP99 = forward.percentile(0.99) / 1000;
        f.backwardP50 = backward.percentile(0.50) / 1000;
        f.backwardP99 = backward.percentile(0.99) / 1000;
    }
    return f;
}

const char* reflectorKindName(StampReflector::Kind kind) {
    switch (kind) {
        case StampReflector::Kind::stateless: return "stateless";
        case StampReflector::Kind::stateful: return "stateful";
        default: return "unknown";
    }
}

std::string formatStampSummary(const StampFigures& f) {
    std::string s;
    switch (f.reflector) {
        case StampReflector::Kind::unknown: s += "stamp: no reply from the reflector\n"; break;
        case StampReflector::Kind::stateless:
            s += "stamp: stateless reflector (it copies our sequence numbers): the loss is "
                 "round trip only\n";
            break;
        case StampReflector::Kind::stateful:
            if (f.split)
                s += line("stamp: stateful reflector, %" PRIu64 " lost forward, %" PRIu64
                          " lost backward",
                          f.forwardLost, f.backwardLost);
            else
                s += "stamp: stateful reflector whose sequence numbers do not count this "
                     "run's packets: the loss is round trip only\n";
            break;
    }
    // The reflector's kind can be known even here, as StampForm::sort also shows it wrong and late
    // replies, which add no residence sample.
    if (f.answered == 0) return s;
    s += line(
        "residence min/avg/max = %.4f/%.4f/%.4f ms, p50/p99 = %.4f/%.4f ms; %s at the "
        "reflector %u to %u",
        f.residenceMin, f.residenceAvg, f.residenceMax, f.residenceP50, f.residenceP99,
        f.hopLimit ? "hop limit" : "TTL", f.ttlMin, f.ttlMax);
    if (f.oneWay == 0)
        s += "one-way: not measured (both clocks must be synchronised: --clock-synchronised and "
             "the reflector's S)\n";
    else
        s += line("one-way p50/p99 = forward %.4f/%.4f ms, backward %.4f/%.4f ms (%" PRIu64
                  " datagrams)",
                  f.forwardP50, f.forwardP99, f.backwardP50, f.backwardP99, f.oneWay);
    return s;
}

nlohmann::ordered_json stampJson(const StampFigures& f) {
    const bool any = f.answered != 0;
    nlohmann::ordered_json j;
    j["reflector"] = f.reflector == StampReflector::Kind::unknown
                         ? nlohmann::ordered_json(nullptr)
                         : nlohmann::ordered_json(reflectorKindName(f.reflector));
    // Null means not known, while 0 means that the split was made and found no loss in that
    // direction.
    j["forward_lost"] = f.split ? nlohmann::ordered_json(f.forwardLost) : nullptr;
    j["backward_lost"] = f.split ? nlohmann::ordered_json(f.backwardLost) : nullptr;
    nlohmann::ordered_json r;
    r["min"] = any ? nanoseconds(f.residenceMin) : nullptr;
    r["avg"] = any ? nanoseconds(f.residenceAvg) : nullptr;
    r["max"] = any ? nanoseconds(f.residenceMax) : nullptr;
    r["p50"] = any ? nanoseconds(f.residenceP50) : nullptr;
    r["p99"] = any ? nanoseconds(f.residenceP99) : nullptr;
    j["residence_ms"] = r;
    nlohmann::ordered_json t;
    t["min"] = any ? nlohmann::ordered_json(f.ttlMin) : nullptr;
    t["max"] = any ? nlohmann::ordered_json(f.ttlMax) : nullptr;
    j["ttl"] = t;
    // The whole object becomes null here, whereas residence_ms and ttl keep their keys and hold
    // nulls.
    if (f.oneWay == 0) {
        j["one_way_ms"] = nullptr;
    } else {
        nlohmann::ordered_json o;
        o["forward"] = {{"p50", nanoseconds(f.forwardP50)}, {"p99", nanoseconds(f.forwardP99)}};
        o["backward"] = {{"p50", nanoseconds(f.backwardP50)}, {"p99", nanoseconds(f.backwardP99)}};
        j["one_way_ms"] = o;
    }
    return j;
}

std::string stampPlotNote(const StampFigures& f) {
    std::string s = std::string("STAMP, ") + reflectorKindName(f.reflector) + " reflector";
    // Reused for each piece; s has its own copy before the next snprintf overwrites it.
    char part[200];
    if (f.split) {
        std::snprintf(part, sizeof part, ": %" PRIu64 " lost forward, %" PRIu64 " backward",
                      f.forwardLost, f.backwardLost);
        s += part;
    }
    if (f.answered != 0) {
        std::snprintf(part, sizeof part, "; residence p50 %.4f ms, p99 %.4f ms; %s %u to %u",
                      f.residenceP50, f.residenceP99, f.hopLimit ? "hop limit" : "TTL", f.ttlMin,
                      f.ttlMax);
        s += part;
    }
    if (f.oneWay != 0) {
        std::snprintf(part, sizeof part, "; one-way p50 %.4f ms forward, %.4f ms backward",
                      f.forwardP50, f.backwardP50);
        s += part;
    }
    return s;
}
