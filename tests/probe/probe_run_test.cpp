// The probe's run loop against an echo server of the test's own on loopback, which drops chosen
// datagrams: what the run concludes of each datagram (from its CSV rows) and when it sends them.
#include "probe/probe_run.h"
#include "probe/csv_writer.h"
#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/plot_data.h"
#include "toolkit/net/udp_endpoint.h"

#include "tests/net/loopback_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends each datagram back as it came, on a thread of its own, except those whose sequence
// number (the low 32 bits that the tag carries) is in drops. Stops when destroyed.
class DroppingEcho {
public:
    explicit DroppingEcho(std::set<std::uint32_t> dropped)
        : drops(std::move(dropped)), thread([this] { serve(); }) {}
    ~DroppingEcho() {
        stopping = true;
        loopback::Peer waker;
        waker.sendTo(server.port, "stop");
        thread.join();
    }
    DroppingEcho(const DroppingEcho&) = delete;
    DroppingEcho& operator=(const DroppingEcho&) = delete;

    std::uint16_t port() const { return server.port; }

private:
    void serve() {
        std::vector<char> buffer(70000);
        while (!stopping) {
            std::uint16_t from = 0;
            const int n = server.receiveFrom(buffer.data(), static_cast<int>(buffer.size()), &from);
            if (n < 0) continue;
            PayloadTag tag;
            if (ProbePayload::readHeader(buffer.data(), n, &tag) && drops.count(tag.sequence) != 0)
                continue;
            server.sendTo(from, buffer.data(), n);
        }
    }

    std::set<std::uint32_t> drops;
    loopback::Peer server;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// What the CSV says of one datagram.
struct Row {
    double sendTime;
    std::string outcome;  // "answered", "lost" or "wrong"
};

struct Outcome {
    ProbeFigures figures;
    std::map<std::uint64_t, std::vector<Row>> rows;  // by sequence, in the order written
    bool endedItself = true;                         // no watchdog's interrupts were needed
};

// The CSV rows of file, by sequence: the first field the sequence, the second the send time.
std::map<std::uint64_t, std::vector<Row>> readRows(std::FILE* file) {
    std::map<std::uint64_t, std::vector<Row>> rows;
    std::rewind(file);
    char line[256];
    if (!std::fgets(line, sizeof line, file)) return rows;  // the header
    while (std::fgets(line, sizeof line, file)) {
        std::stringstream fields(line);
        std::string sequence, sendTime, field, outcome = "answered";
        std::getline(fields, sequence, ',');
        std::getline(fields, sendTime, ',');
        while (std::getline(fields, field, ',')) {
            if (field.rfind("lost", 0) == 0) outcome = "lost";
            if (field.rfind("wrong", 0) == 0) outcome = "wrong";
        }
        rows[std::strtoull(sequence.c_str(), nullptr, 10)].push_back(
            {std::strtod(sendTime.c_str(), nullptr), outcome});
    }
    return rows;
}

// Runs the probe with options o against an echo server that drops drops. A watchdog gives the
// run two interrupts when it has not ended within watchdogSeconds, so that a run that would
// never end fails instead of hanging.
Outcome runAgainst(const ProbeOptions& o, const std::set<std::uint32_t>& drops,
                   double watchdogSeconds = 10) {
    DroppingEcho echo(drops);
    NAVRILnet_udp_c endpoint;
    EXPECT_EQ(1, endpoint.init(0));
    EXPECT_EQ(1, endpoint.setSendAddress("127.0.0.1", echo.port()));
    std::FILE* text = std::tmpfile();
    std::FILE* csvFile = std::tmpfile();
    EXPECT_TRUE(text && csvFile);
    LiveOutput live(text, false, true, "127.0.0.1");
    CsvWriter csv(csvFile);
    PlotData plot;
    std::atomic<int> interrupts{0};

    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
    bool interrupted = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (done.wait_for(hold, std::chrono::duration<double>(watchdogSeconds),
                          [&] { return ended; }))
            return;
        interrupted = true;
        interrupts.fetch_add(2);
    });

    Outcome out;
    ProbeTarget target;
    target.address = endpoint.sendAddressValue();
    target.text = "127.0.0.1";
    TargetFeeds feeds;
    feeds.live = &live;
    feeds.csv = &csv;
    feeds.plot = &plot;
    TargetRecord record(o, target, feeds, NAVRILnet_socketbase_c::timeInSeconds());
    ProbeRun run(o, endpoint, record, live, interrupts);
    out.figures = run.run().targets.front();
    {
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
    }
    done.notify_one();
    watchdog.join();
    out.endedItself = !interrupted;
    std::fflush(csvFile);
    out.rows = readRows(csvFile);
    std::fclose(csvFile);
    std::fclose(text);
    return out;
}

ProbeOptions optionsFrom(std::vector<const char*> args) {
    args.insert(args.begin(), "morvane-probe");
    args.push_back("127.0.0.1");
    ProbeOptions o;
    std::string message;
    EXPECT_EQ(ParseOutcome::run,
              parseProbeOptions(static_cast<int>(args.size()), args.data(), &o, &message))
        << message;
    o.quiet = true;
    return o;
}

// Load mode across the account's history (made small, so that the run crosses it quickly),
// with some datagrams unanswered far inside their long limit: each is given up as lost when a
// send takes its place, also in the middle of a burst, and nothing else is touched: one CSV row
// per datagram, every other one answered, none late, and the run ends by itself.
TEST(ProbeRunTest, SendsAcrossTheHistoryGiveUpOnlyTheDatagramsStillOwed) {
    constexpr std::uint32_t kHistory = 1024;
    const std::set<std::uint32_t> cases[] = {
        {0},              // the first datagram
        {0, 1, 2, 3, 4},  // several in a row, each displaced inside the same burst
        {7, 15, 16, 63},  // spread over the window and beyond it
    };
    for (const std::set<std::uint32_t>& drops : cases) {
        ProbeOptions o = optionsFrom({"-i", "0", "-w", "16", "-t", "30", "-c", "1088"});
        o.history = kHistory;
        const Outcome out = runAgainst(o, drops);
        const std::string name =
            "dropping " + std::to_string(drops.size()) + " from " + std::to_string(*drops.begin());
        EXPECT_TRUE(out.endedItself) << name << ": the run did not end by itself";
        EXPECT_EQ(out.figures.counts.sent, 1088u) << name;
        EXPECT_EQ(out.figures.counts.lost, drops.size()) << name;
        EXPECT_EQ(out.figures.counts.answered, 1088u - drops.size()) << name;
        EXPECT_EQ(out.figures.counts.late, 0u) << name;
        EXPECT_EQ(out.figures.counts.wrong, 0u) << name;
        EXPECT_EQ(out.rows.size(), 1088u) << name;
        for (const auto& [sequence, rows] : out.rows) {
            ASSERT_EQ(rows.size(), 1u) << name << ": rows for datagram " << sequence;
            const bool dropped = drops.count(static_cast<std::uint32_t>(sequence)) != 0;
            EXPECT_EQ(rows[0].outcome, dropped ? "lost" : "answered")
                << name << ": datagram " << sequence;
        }
    }
}

// A send comes no earlier than its time; the clock's wake-ups may make one late, and the next
// then keeps the schedule: a gap of half an interval or more is on time. One following a held
// send at once has a gap of a fraction of a millisecond.
constexpr double kOnTime = 0.5;

// The gaps between consecutive sends, in the order of the sequence numbers.
std::vector<double> sendGaps(const Outcome& out) {
    std::vector<double> gaps;
    for (auto it = out.rows.begin(); std::next(it) != out.rows.end(); ++it)
        gaps.push_back(std::next(it)->second.front().sendTime - it->second.front().sendTime);
    return gaps;
}

// An explicit window of 1 holds the send after a lost datagram back until its limit; the send
// after that held one keeps a full interval, not following it at once.
TEST(ProbeRunTest, TheSendAfterOneHeldBackComesAnIntervalLater) {
    const Outcome out =
        runAgainst(optionsFrom({"-w", "1", "-i", "0.05", "-t", "0.15", "-c", "4"}), {0});
    ASSERT_EQ(out.rows.size(), 4u);
    const std::vector<double> gaps = sendGaps(out);
    EXPECT_GE(gaps[0], 0.15);  // held back by the window until datagram 0 ran out
    for (std::size_t i = 1; i < gaps.size(); ++i)
        EXPECT_GE(gaps[i], kOnTime * 0.05) << "between datagrams " << i << " and " << i + 1;
    EXPECT_EQ(out.figures.counts.lost, 1u);
    EXPECT_EQ(out.figures.counts.answered, 3u);
}

// Without -w the window has room for every datagram of one time-out: losses, however many,
// never hold the schedule back, and no send comes early.
TEST(ProbeRunTest, LossesDoNotHoldBackTheScheduleOfTheDefaultWindow) {
    const Outcome out =
        runAgainst(optionsFrom({"-i", "0.05", "-t", "0.4", "-c", "8"}), {0, 2, 3, 4});
    ASSERT_EQ(out.rows.size(), 8u);
    const std::vector<double> gaps = sendGaps(out);
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_GE(gaps[i], kOnTime * 0.05) << "between datagrams " << i << " and " << i + 1;
        // Far below the 0.4 s a lost datagram held a window of 1 back.
        EXPECT_LT(gaps[i], 0.2) << "between datagrams " << i << " and " << i + 1;
    }
    EXPECT_EQ(out.figures.counts.lost, 4u);
    EXPECT_EQ(out.figures.counts.answered, 4u);
}

}  // namespace
