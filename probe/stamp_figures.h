// The figures that only STAMP replies give: the reflector's residence (T3 - T2), the TTL it saw,
// the one-way delays when both clocks are synchronised, and, from the reflector's sequence
// numbers, its kind and the loss split into forward and backward; gathered per datagram, and
// shown in the summary, the JSON object and the plot.
#pragma once

#include "probe/distribution.h"
#include "probe/stamp_reflector.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

struct StampFigures {
    StampReflector::Kind reflector = StampReflector::Kind::unknown;
    // The split of the lost datagrams, known only for a stateful reflector whose numbers count
    // this session's packets; forwardLost + backwardLost is then the run's lost.
    bool split = false;
    std::uint64_t forwardLost = 0;
    std::uint64_t backwardLost = 0;

    // Over the answered datagrams (answered of them), in milliseconds: the residence.
    std::uint64_t answered = 0;
    double residenceMin = 0, residenceAvg = 0, residenceMax = 0;
    double residenceP50 = 0, residenceP99 = 0;
    // The TTL of our packets as the reflector saw them; over IPv6 their hop limit, which the
    // reflector writes in the same field.
    unsigned ttlMin = 0, ttlMax = 0;
    bool hopLimit = false;  // the target is an IPv6 address: the outputs say "hop limit"

    // The one-way delays, in milliseconds, over the answered datagrams of which both sides set
    // S (oneWay of them; none without --clock-synchronised).
    std::uint64_t oneWay = 0;
    double forwardP50 = 0, forwardP99 = 0;
    double backwardP50 = 0, backwardP99 = 0;
};

// What a run gathers of its STAMP replies.
class StampRecord {
public:
    // The distributions keep this many samples one by one before their histograms take over
    // (within 1 %): fewer than the round trips', as three of them are kept.
    static constexpr std::size_t SAMPLE_BUDGET = 1u << 16;

    StampRecord();

    // An answered datagram: the reflector's residence T3 - T2 and the TTL it saw; and, when both
    // sides set S (oneWay), T2 - T1 and T4 - T3. Seconds.
    void answered(double residence, std::uint8_t ttl, bool oneWay, double forward, double backward);
    // What the replies show of the reflector's sequence numbers.
    StampReflector& reflector() { return sequences; }

    // The figures of a run that sent datagrams, of which lost were lost (every one concluded).
    StampFigures figures(std::uint64_t sent, std::uint64_t lost);

private:
    // In microseconds: their histograms then reach down to a nanosecond.
    RoundTripDistribution residence;
    RoundTripDistribution forward;
    RoundTripDistribution backward;
    unsigned ttlMin = 255, ttlMax = 0;
    StampReflector sequences;
};

// "stateless", "stateful", or "unknown" before any reply.
const char* reflectorKindName(StampReflector::Kind kind);

// The summary's lines of the STAMP figures, each ending in a line feed.
std::string formatStampSummary(const StampFigures& figures);

// The JSON object "stamp": reflector ("stateless", "stateful" or null before any reply),
// forward_lost and backward_lost (integers, or null without the split), residence_ms {min, avg,
// max, p50, p99} and ttl {min, max} (null values without an answered datagram), one_way_ms
// {forward: {p50, p99}, backward: {p50, p99}} or null when no answered datagram had S on both
// sides. Times to the nanosecond, the resolution of the timestamps.
nlohmann::ordered_json stampJson(const StampFigures& figures);

// One line for the plot, under the counts: the reflector, the split and the residence.
std::string stampPlotNote(const StampFigures& figures);
