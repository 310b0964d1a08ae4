// The result of a run as one JSON object, written with nlohmann-json.
#include "probe/json_report.h"

#include "probe/stamp_figures.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>

namespace {

// A finite number, or null (JSON has no infinity and no not-a-number).
nlohmann::ordered_json number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

// A round trip or a figure of round trips: the clock reads to the microsecond, so three decimals
// of a millisecond are what it can tell.
nlohmann::ordered_json milliseconds(double value) {
    return number(std::round(value * 1000) / 1000);
}

nlohmann::ordered_json sourcesJson(const std::vector<std::pair<std::string, std::uint64_t>>& from) {
    nlohmann::ordered_json sources = nlohmann::ordered_json::array();
    for (const auto& source : from)
        sources.push_back({{"address", source.first}, {"count", source.second}});
    return sources;
}

nlohmann::ordered_json targetJson(const ProbeFigures& f) {
    const bool rtt = f.counts.answered != 0;
    nlohmann::ordered_json j;
    j["target"] = f.target;
    if (!f.name.empty()) j["name"] = f.name;
    j["date"] = f.date;
    j["form"] = f.form == ReplyForm::automatic ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(formName(f.form));
    j["size"] = f.size;
    j["sent"] = f.counts.sent;
    j["answered"] = f.counts.answered;
    j["lost"] = f.counts.lost;
    j["refused"] = f.counts.refused;
    j["late"] = f.counts.late;
    j["duplicated"] = f.counts.duplicated;
    j["reordered"] = f.counts.reordered;
    j["wrong"] = f.counts.wrong;
    j["foreign"] = f.counts.foreign;
    j["foreign_sources"] = sourcesJson(f.foreignSources);
    j["foreign_other_sources"] = f.foreignOthers;
    nlohmann::ordered_json r;
    r["min"] = rtt ? milliseconds(f.rttMin) : nullptr;
    r["avg"] = rtt ? milliseconds(f.rttAvg) : nullptr;
    r["max"] = rtt ? milliseconds(f.rttMax) : nullptr;
    r["mdev"] = rtt ? milliseconds(f.rttMdev) : nullptr;
    r["p50"] = rtt ? milliseconds(f.p50) : nullptr;
    r["p90"] = rtt ? milliseconds(f.p90) : nullptr;
    r["p99"] = rtt ? milliseconds(f.p99) : nullptr;
    r["p999"] = rtt ? milliseconds(f.p999) : nullptr;
    j["rtt_ms"] = r;
    j["percentiles_approximate"] = f.percentilesApproximate;
    j["jitter_ms"] = rtt ? milliseconds(f.jitter) : nullptr;
    j["window_mean_latency_ms"] = rtt ? milliseconds(f.windowMeanLatency) : nullptr;
    j["window_jitter_ms"] = rtt ? milliseconds(f.windowJitter) : nullptr;
    j["send_bandwidth_Bps"] = number(f.sendBandwidth);
    j["receive_bandwidth_Bps"] = number(f.receiveBandwidth);
    j["receive_burstiness_Bps"] = number(f.receiveBurstiness);
    j["duration_s"] = number(f.duration);
    if (f.stamp) j["stamp"] = stampJson(*f.stamp);
    return j;
}

// One line; replaces, not throws, on text that is not UTF-8 (a host name is the user's text).
std::string dump(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string formatJson(const ProbeFigures& f) {
    try {
        return dump(targetJson(f));
    } catch (const std::exception&) {
        // Only an allocation failure is left to come here.
        return "{}";
    }
}

std::string formatRunJson(const RunFigures& run) {
    try {
        nlohmann::ordered_json j;
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const ProbeFigures& f : run.targets) all.push_back(targetJson(f));
        j["targets"] = std::move(all);
        j["date"] = run.date;
        j["duration_s"] = number(run.duration);
        j["foreign"] = run.foreign;
        j["foreign_sources"] = sourcesJson(run.foreignSources);
        j["foreign_other_sources"] = run.foreignOthers;
        return dump(j);
    } catch (const std::exception&) {
        return "{}";
    }
}
