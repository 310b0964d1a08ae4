// The probe's metrics for Prometheus: per target its counts, a histogram of its round trips, its
// jitter and whether it answers, and the run's foreign replies; published by the loop a few
// times a second and served from other threads, at GET /metrics and into a metrics file.
//
// Threads: the loop's thread feeds each target's TargetMetrics (no lock, no allocation) and
// publishes them all at once under a mutex held only for a copy; the endpoint's thread and the
// file's thread copy the publication under the same mutex and write their text outside it. A
// slow scraper or a slow disk therefore never holds the loop up for longer than one copy.
#pragma once

#include "metrics/exposition_writer.h"
#include "metrics/listen_address.h"
#include "probe/payload.h"
#include "probe/probe_counts.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MetricsEndpoint;
class SendOrderJitter;

// The round-trip histogram's bounds: doubling from 25 µs, 21 of them, to 26.2144 s, so that
// loopback and other continents both land inside.
constexpr double ROUND_TRIP_FIRST_BOUND = 25e-6;
constexpr std::size_t ROUND_TRIP_BOUNDS = 21;

// What one target's metrics say at one moment: the record as it is published and served.
struct TargetMetricsState {
    ProbeCounts counts;
    ReplyForm form = ReplyForm::automatic;
    double jitterSeconds = 0;
    double lastAnswer = -1;  // the clock reading of the last answered datagram; -1: none yet
    // The round trips of the answered datagrams, in seconds: per bucket (not cumulative), the
    // last above every bound, and their sum.
    std::uint64_t buckets[ROUND_TRIP_BOUNDS + 1] = {};
    double roundTripSum = 0;
};

// One target's metrics on the loop's thread: its target record adds each answered round trip,
// and says where its counts, its jitter and its reply form are read at each publication.
class TargetMetrics {
public:
    explicit TargetMetrics(const double* bucketBounds) : bounds(bucketBounds) {}

    // The record's own counts, jitter and form, read on the loop's thread when the metrics are
    // published; they outlive the record's use of these metrics. Until then all read zero.
    void watch(const ProbeCounts* counts, const SendOrderJitter* jitter, const ReplyForm* form);
    // A datagram answered at now (the clock's reading, seconds) after roundTripSeconds.
    void answered(double roundTripSeconds, double now);

    // The state to publish: the histogram as added, the rest read from the record now.
    const TargetMetricsState& current();

private:
    const double* bounds;
    const ProbeCounts* counts = nullptr;
    const SendOrderJitter* jitter = nullptr;
    const ReplyForm* form = nullptr;
    TargetMetricsState state;
};

class ProbeMetrics {
public:
    // A target is up while it answered within timeout seconds (the run's time-out).
    explicit ProbeMetrics(double timeout);
    // Stops the endpoint and the file's thread, without a last write.
    ~ProbeMetrics();
    ProbeMetrics(const ProbeMetrics&) = delete;
    ProbeMetrics& operator=(const ProbeMetrics&) = delete;

    // A target of the run, labelled target="HOST:PORT" (the address probed). Every target is
    // added before anything is published or served; the metrics live as long as this object.
    TargetMetrics& addTarget(const std::string& target);
    // The run's own count of foreign replies (those from no target's address), when the run
    // keeps one beside the targets' own; read on the loop's thread when publishing.
    void watchForeign(const std::uint64_t* runForeign) { foreign = runForeign; }

    // On the loop's thread: publishes when REFRESH_INTERVAL has passed since the last
    // publication (now, the clock's reading in seconds).
    void refresh(double now);
    // On the loop's thread: publishes now (at the end of the run, after the figures).
    void publish();
    static constexpr double REFRESH_INTERVAL = 0.25;

    // Any thread: the latest publication as one exposition into writer (started in its format),
    // up judged at now; copy holds the publication while it is written, its storage reused by
    // the caller from one exposition to the next. Each family once, every target in each:
    //   morvane_probe_{sent,answered,lost,wrong,late,duplicated,reordered}_total{target,form}
    //     (sent counts the concluded datagrams: answered + lost + wrong)
    //   morvane_probe_foreign_total
    //   morvane_probe_round_trip_seconds{target,form}  (histogram)
    //   morvane_probe_jitter_seconds{target,form}, morvane_probe_up{target,form}
    void write(ExpositionWriter& writer, std::vector<TargetMetricsState>* copy, double now) const;

    // Serves GET /metrics at address on the endpoint's thread. False, with *error saying why in
    // one phrase, when it cannot listen there.
    bool serve(const ListenAddress& address, std::string* error);
    // The TCP port served; 0 when not serving.
    std::uint16_t port() const;

    // Writes the metrics file at path now (false with *error when it cannot be written), then
    // again every FILE_INTERVAL seconds on a thread of its own.
    bool startFile(const std::string& path, std::string* error);
    static constexpr double FILE_INTERVAL = 5;
    // Stops the file's thread and writes the file a last time, from the latest publication;
    // false with *error when that write fails. Nothing without a file.
    bool finishFile(std::string* error);

private:
    void writeFileLoop();

    double timeoutSeconds;
    std::vector<double> bounds;
    std::vector<std::unique_ptr<TargetMetrics>> targets;
    std::vector<std::string> names;
    const std::uint64_t* foreign = nullptr;
    double lastPublished = -1;

    // The publication, under the lock.
    mutable std::mutex lock;
    std::vector<TargetMetricsState> published;
    std::uint64_t publishedForeign = 0;

    std::unique_ptr<MetricsEndpoint> endpoint;
    std::vector<TargetMetricsState> endpointCopy;  // the endpoint's thread's alone

    // The file's thread: it waits on wake until FILE_INTERVAL passes or stopping is set.
    std::string filePath;
    std::thread fileThread;
    std::mutex fileLock;
    std::condition_variable wake;
    bool stopping = false;
};
