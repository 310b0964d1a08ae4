// The probe's metrics: the targets' records, their publication, and the endpoint and the file
// that serve it.
#include "probe/probe_metrics.h"

#include "metrics/histogram_buckets.h"
#include "metrics/http_endpoint.h"
#include "metrics/metrics_file.h"
#include "probe/figures.h"
#include "probe/send_order_jitter.h"
#include "toolkit/net/socket_base.h"

#include <chrono>
#include <cstdio>

namespace {

// A counter family of the targets: its name without "_total", its help, and its count.
struct CounterFamily {
    const char* name;
    const char* help;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it
    // and the table can be constexpr.
    std::uint64_t (*count)(const ProbeCounts& c);
};

// The sent family adds up the concluded datagrams instead of reading c.sent, so those still
// awaiting a reply are left out: with 10 sent, 7 answered and 1 lost it shows 8.
constexpr CounterFamily COUNTER_FAMILIES[] = {
    {"morvane_probe_sent", "Datagrams sent to the target and concluded: answered, lost or wrong.",
     [](const ProbeCounts& c) { return c.answered + c.lost + c.wrong; }},
    {"morvane_probe_answered", "Datagrams answered correctly within the time-out.",
     [](const ProbeCounts& c) { return c.answered; }},
    {"morvane_probe_lost", "Datagrams that got no correct reply within the time-out.",
     [](const ProbeCounts& c) { return c.lost; }},
    {"morvane_probe_refused",
     "Datagrams the system refused to send, counted when sent; each ends lost too.",
     [](const ProbeCounts& c) { return c.refused; }},
    {"morvane_probe_wrong", "Datagrams whose first reply came back altered.",
     [](const ProbeCounts& c) { return c.wrong; }},
    {"morvane_probe_late", "Replies to datagrams already counted lost.",
     [](const ProbeCounts& c) { return c.late; }},
    {"morvane_probe_duplicated", "Further replies to datagrams already answered.",
     [](const ProbeCounts& c) { return c.duplicated; }},
    {"morvane_probe_reordered", "Datagrams answered after the reply to a later one.",
     [](const ProbeCounts& c) { return c.reordered; }},
};

}  // namespace

// Only the pointers are kept, and current() reads through them at each publication. A null one
// leaves its part of the state at the default.
void TargetMetrics::watch(const ProbeCounts* c, const SendOrderJitter* j, const ReplyForm* f) {
    counts = c;
    jitter = j;
    form = f;
}

void TargetMetrics::answered(double roundTripSeconds, double now) {
    // A round trip below zero (a reflector's residence above the whole trip) counts as none.
    const double seconds = roundTripSeconds > 0 ? roundTripSeconds : 0;
    ++state.buckets[bucketIndex(bounds, ROUND_TRIP_BOUNDS, seconds)];
    // The sum takes the same clamped value as the bucket, so it never falls, and the two describe
    // the same round trips.
    state.roundTripSum += seconds;
    state.lastAnswer = now;
}

// Returns a reference to the one state kept here, which later answers change; publish() copies it
// under the lock. The jitter is divided by 1000 to give seconds, so 2.5 becomes 0.0025.
const TargetMetricsState& TargetMetrics::current() {
    if (counts) state.counts = *counts;
    if (jitter) state.jitterSeconds = jitter->jitter() / 1000;
    if (form) state.form = *form;
    return state;
}

ProbeMetrics::ProbeMetrics(double timeout)
    : timeoutSeconds(timeout),
      bounds(doublingBucketBounds(ROUND_TRIP_FIRST_BOUND, ROUND_TRIP_BOUNDS)) {}

ProbeMetrics::~ProbeMetrics() {
    // Must come first: the endpoint's handler uses this object, and endpointCopy, declared after
    // endpoint, would be destroyed before it.
    if (endpoint) endpoint->stop();
    {
        const std::lock_guard<std::mutex> hold(fileLock);
        // Set under fileLock, so that it cannot fall between the file thread's test of stopping
        // and its wait; the notification would then be missed and the join could last a whole
        // FILE_INTERVAL.
        stopping = true;
    }
    wake.notify_all();
    if (fileThread.joinable()) fileThread.join();
}

// targets, names and published grow together, so one index means the same target in all three. The
// returned reference survives later additions because each TargetMetrics is allocated on its own.
// names is read without the lock by write(), hence no additions once serving has begun.
TargetMetrics& ProbeMetrics::addTarget(const std::string& target) {
    targets.push_back(std::make_unique<TargetMetrics>(bounds.data()));
    names.push_back(target);
    const std::lock_guard<std::mutex> hold(lock);
    published.emplace_back();
    return *targets.back();
}

void ProbeMetrics::refresh(double now) {
    // A negative lastPublished means no publication yet, so the first call goes through. After one
    // at 10.0, a call at 10.2 returns here and one at 10.25 publishes.
    if (lastPublished >= 0 && now - lastPublished < REFRESH_INTERVAL) return;
    lastPublished = now;
    publish();
}

void ProbeMetrics::publish() {
    std::uint64_t foreignCount = foreign ? *foreign : 0;
    // Held over the whole loop, so that a reader gets all targets and the foreign total from the
    // same publication.
    const std::lock_guard<std::mutex> hold(lock);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        published[i] = targets[i]->current();
        // The total joins the run's own count with the targets': 3 for the run and 1 and 2 for two
        // targets give 6.
        foreignCount += published[i].counts.foreign;
    }
    publishedForeign = foreignCount;
}

void ProbeMetrics::write(ExpositionWriter& w, std::vector<TargetMetricsState>* copy,
                         double now) const {
    std::uint64_t foreignCount = 0;
    {
        // Only the copy under the lock: the same size every time, so no allocation after the
        // first.
        const std::lock_guard<std::mutex> hold(lock);
        *copy = published;
        foreignCount = publishedForeign;
    }
    const std::size_t n = copy->size();
    // The labels of target i: target="HOST:PORT", form="...".
    Label labels[2] = {{"target", {}}, {"form", {}}};
    // Refills the same two labels on each call, so a result holds only until the next call and
    // must be used up at once.
    const auto label = [&](std::size_t i) {
        labels[0].value = names[i];
        labels[1].value = formName((*copy)[i].form);
        return labels;
    };
    // Families are the outer loop because the Prometheus text format wants the lines of one family
    // together.
    for (const CounterFamily& family : COUNTER_FAMILIES) {
        w.counterFamily(family.name, family.help);
        for (std::size_t i = 0; i < n; ++i) w.counter(label(i), 2, family.count((*copy)[i].counts));
    }
    w.counterFamily("morvane_probe_foreign",
                    "Datagrams received from no target of the run, or naming no datagram of it.");
    w.counter(nullptr, 0, foreignCount);
    w.histogramFamily("morvane_probe_round_trip_seconds",
                      "Round trips of the answered datagrams, in seconds.");
    for (std::size_t i = 0; i < n; ++i) {
        const TargetMetricsState& s = (*copy)[i];
        w.histogram(label(i), 2,
                    HistogramSample{bounds.data(), s.buckets, ROUND_TRIP_BOUNDS, s.roundTripSum});
    }
    w.gaugeFamily("morvane_probe_jitter_seconds",
                  "Jitter of the round trips in send order, smoothed as RFC 3550 does, in "
                  "seconds.");
    for (std::size_t i = 0; i < n; ++i) w.gauge(label(i), 2, (*copy)[i].jitterSeconds);
    w.gaugeFamily("morvane_probe_up", "1 while the target answered within the last time-out.");
    for (std::size_t i = 0; i < n; ++i) {
        const double last = (*copy)[i].lastAnswer;
        // Judged at the time of writing, not of publishing, so up drops to 0 even if publications
        // stop. With a time-out of 2 and a last answer at 100, it is 1 at 101.5 and 0 at 102.5; a
        // target that has not answered yet has -1 and gives 0.
        w.gauge(label(i), 2, last >= 0 && now - last <= timeoutSeconds ? 1 : 0);
    }
}

bool ProbeMetrics::serve(const ListenAddress& address, std::string* error) {
    endpoint = std::make_unique<MetricsEndpoint>([this](ExpositionWriter& writer) {
        // lastAnswer is compared with this reading, so the now given to answered() must come from
        // the same clock.
        write(writer, &endpointCopy, NAVRILnet_socketbase_c::timeInSeconds());
    });
    if (endpoint->start(address, error)) return true;
    // Dropped after a failed start, so that port() gives 0 and the destructor has nothing to stop.
    endpoint.reset();
    return false;
}

std::uint16_t ProbeMetrics::port() const { return endpoint ? endpoint->port() : 0; }

namespace {

// The exposition of metrics as a metrics file holds it: the Prometheus text format.
bool writeFileOnce(const ProbeMetrics& metrics, const std::string& path, ExpositionWriter& writer,
                   std::vector<TargetMetricsState>* copy, std::string* error) {
    writer.start(ExpositionFormat::prometheusText);
    metrics.write(writer, copy, NAVRILnet_socketbase_c::timeInSeconds());
    return writeMetricsFile(path, writer.finish(), error);
}

}  // namespace

bool ProbeMetrics::startFile(const std::string& path, std::string* error) {
    ExpositionWriter writer(ExpositionFormat::prometheusText);
    std::vector<TargetMetricsState> copy;
    // The first write runs on the caller's thread, so a path that cannot be written is reported at
    // once and no thread is started.
    if (!writeFileOnce(*this, path, writer, &copy, error)) return false;
    // Set before the thread starts, which lets the thread read it without a lock.
    filePath = path;
    fileThread = std::thread([this] { writeFileLoop(); });
    return true;
}

void ProbeMetrics::writeFileLoop() {
    ExpositionWriter writer(ExpositionFormat::prometheusText);
    std::vector<TargetMetricsState> copy;
    bool failing = false;
    std::unique_lock<std::mutex> hold(fileLock);
    const auto interval = std::chrono::duration<double>(FILE_INTERVAL);
    // The wait gives false when the interval passes without a stop, which leads to a write, and
    // true once stopping is set, which ends the loop. stopping is also tested before waiting, so a
    // stop made during a write is seen at once.
    while (!wake.wait_for(hold, interval, [this] { return stopping; })) {
        // Released during the write, so that a slow disk does not keep finishFile() or the
        // destructor from setting stopping; they still wait for the write at the join.
        hold.unlock();
        std::string error;
        const bool written = writeFileOnce(*this, filePath, writer, &copy, &error);
        // One line when the writes start failing, not one every few seconds.
        if (!written && !failing)
            std::fprintf(stderr, "morvane-probe: --metrics-file: %s\n", error.c_str());
        // Cleared by a good write, so a later failure is reported again: fail, fail, good, fail
        // prints two lines.
        failing = !written;
        hold.lock();
    }
}

// Writes what was last published, so publish() has to come before it for the file to hold the
// final counts. A second call finds no joinable thread and returns true without writing.
bool ProbeMetrics::finishFile(std::string* error) {
    if (!fileThread.joinable()) return true;
    {
        const std::lock_guard<std::mutex> hold(fileLock);
        stopping = true;
    }
    wake.notify_all();
    // Joined before the last write, so that two threads do not write the same path at once and no
    // older publication lands on top of the final one.
    fileThread.join();
    ExpositionWriter writer(ExpositionFormat::prometheusText);
    std::vector<TargetMetricsState> copy;
    return writeFileOnce(*this, filePath, writer, &copy, error);
}
