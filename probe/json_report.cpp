// The result of a run as one JSON object, written with nlohmann-json.
#include "probe/json_report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>

namespace {

// A finite number, or null (JSON has no infinity and no not-a-number).
nlohmann::ordered_json number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace

std::string formatJson(const ProbeFigures& f) {
    const bool rtt = f.answered != 0;
    try {
        nlohmann::ordered_json j;
        j["target"] = f.target;
        j["date"] = f.date;
        j["form"] = f.form == ReplyForm::automatic ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(formName(f.form));
        j["size"] = f.size;
        j["sent"] = f.sent;
        j["answered"] = f.answered;
        j["lost"] = f.lost;
        j["late"] = f.late;
        j["duplicated"] = f.duplicated;
        j["reordered"] = f.reordered;
        j["wrong"] = f.wrong;
        j["foreign"] = f.foreign;
        nlohmann::ordered_json r;
        r["min"] = rtt ? number(f.rttMin) : nullptr;
        r["avg"] = rtt ? number(f.rttAvg) : nullptr;
        r["max"] = rtt ? number(f.rttMax) : nullptr;
        r["mdev"] = rtt ? number(f.rttMdev) : nullptr;
        r["p50"] = rtt ? number(f.p50) : nullptr;
        r["p90"] = rtt ? number(f.p90) : nullptr;
        r["p99"] = rtt ? number(f.p99) : nullptr;
        r["p999"] = rtt ? number(f.p999) : nullptr;
        j["rtt_ms"] = r;
        j["percentiles_approximate"] = f.percentilesApproximate;
        j["jitter_ms"] = rtt ? number(f.jitter) : nullptr;
        j["window_mean_latency_ms"] = rtt ? number(f.windowMeanLatency) : nullptr;
        j["send_bandwidth_Bps"] = number(f.sendBandwidth);
        j["receive_bandwidth_Bps"] = number(f.receiveBandwidth);
        j["receive_burstiness_Bps"] = number(f.receiveBurstiness);
        j["duration_s"] = number(f.duration);
        // Replace, not throw, on text that is not UTF-8 (a host name is the user's text).
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only an allocation failure is left to come here.
        return "{}";
    }
}
