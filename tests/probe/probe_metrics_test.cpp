// The probe's metrics: several targets fed by hand as their records feed them, what a scrape
// reads before and after a publication, the histogram's edges, the up gauge, the file written at
// the start and at the end, a target record feeding its metrics, and the loop's side free of
// allocations.
#include "probe/probe_metrics.h"

#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/send_order_jitter.h"
#include "probe/target_record.h"
#include "tests/metrics/http_test_client.h"
#include "tests/support/heap_counter.h"
#include "toolkit/net/address.h"
#include "toolkit/runtime/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string exposition(const ProbeMetrics& metrics, double now,
                       ExpositionFormat format = ExpositionFormat::prometheusText) {
    ExpositionWriter w(format);
    std::vector<TargetMetricsState> copy;
    metrics.write(w, &copy, now);
    return w.finish();
}

// The value of the sample whose name and labels are key ("name{labels}"), as written; "" when
// the exposition has no such sample.
std::string sample(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return "";
}

std::string labels(const std::string& target, const char* form) {
    return "{target=\"" + target + "\",form=\"" + form + "\"}";
}

// The sources that a target's record keeps, here by hand.
struct FakeRecord {
    ProbeCounts counts;
    ProbeAccounting account{1, 2};
    SendOrderJitter jitter{account, 1};
    ReplyForm form = ReplyForm::automatic;
};

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// Three targets, each with counts of its own: every family once, each target's samples in it,
// sent counting the concluded datagrams, foreign the targets' and the run's together. Nothing
// fed shows before the next publication.
TEST(ProbeMetricsTest, SeveralTargetsEachWithTheirCountsAfterAPublication) {
    ProbeMetrics metrics(1);
    const std::vector<std::string> names = {"127.0.0.1:8001", "127.0.0.2:7", "10.0.0.9:862"};
    FakeRecord records[3];
    for (std::size_t i = 0; i < 3; ++i)
        metrics.addTarget(names[i]).watch(&records[i].counts, &records[i].jitter, &records[i].form);
    std::uint64_t runForeign = 4;
    metrics.watchForeign(&runForeign);

    const std::string before = exposition(metrics, 10);
    for (const std::string& name : names) {
        EXPECT_EQ(sample(before, "morvane_probe_sent_total" + labels(name, "unknown")), "0");
        EXPECT_EQ(sample(before, "morvane_probe_up" + labels(name, "unknown")), "0");
    }

    // Target i: 10 * (i + 1) answered, i + 1 lost, i wrong, one more sent still in flight, and
    // i of each reply that concludes nothing.
    for (std::size_t i = 0; i < 3; ++i) {
        ProbeCounts& c = records[i].counts;
        c.answered = 10 * (i + 1);
        c.lost = i + 1;
        c.wrong = i;
        c.sent = c.answered + c.lost + c.wrong + 1;
        c.late = c.duplicated = c.reordered = c.foreign = c.refused = i;
    }
    records[0].form = ReplyForm::morvane;
    records[1].form = ReplyForm::echo;
    records[2].form = ReplyForm::stamp;
    EXPECT_EQ(exposition(metrics, 10), before);
    metrics.publish();
    const std::string text = exposition(metrics, 10);

    const char* forms[] = {"morvane", "echo", "stamp"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string l = labels(names[i], forms[i]);
        const auto n = [](std::size_t v) { return std::to_string(v); };
        EXPECT_EQ(sample(text, "morvane_probe_sent_total" + l), n(11 * (i + 1) + i));
        EXPECT_EQ(sample(text, "morvane_probe_answered_total" + l), n(10 * (i + 1)));
        EXPECT_EQ(sample(text, "morvane_probe_lost_total" + l), n(i + 1));
        EXPECT_EQ(sample(text, "morvane_probe_wrong_total" + l), n(i));
        for (const char* name : {"late", "duplicated", "reordered", "refused"})
            EXPECT_EQ(sample(text, std::string("morvane_probe_") + name + "_total" + l), n(i));
        EXPECT_EQ(sample(text, "morvane_probe_round_trip_seconds_count" + l), "0");
        EXPECT_EQ(sample(text, "morvane_probe_jitter_seconds" + l), "0");
    }
    EXPECT_EQ(sample(text, "morvane_probe_foreign_total"), "7");  // 0 + 1 + 2 and the run's 4
    for (const char* family : {"sent_total", "answered_total", "lost_total", "wrong_total",
                               "late_total", "duplicated_total", "reordered_total", "foreign_total",
                               "round_trip_seconds", "jitter_seconds", "up"}) {
        const std::string type = std::string("# TYPE morvane_probe_") + family + " ";
        std::size_t count = 0;
        for (std::size_t at = text.find(type); at != std::string::npos;
             at = text.find(type, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << family;
    }
    // The same samples in OpenMetrics, which ends with its EOF.
    const std::string om = exposition(metrics, 10, ExpositionFormat::openMetrics);
    EXPECT_EQ(sample(om, "morvane_probe_sent_total" + labels(names[2], "stamp")), "35");
    EXPECT_EQ(om.substr(om.size() - 6), "# EOF\n");
}

// The round trips land in the doubling buckets, each bound inclusive, the first at 25 µs and the
// last at 26.2144 s, beyond it +Inf alone; a negative one counts as none. The jitter in seconds;
// up while the last answer is within the time-out.
TEST(ProbeMetricsTest, HistogramEdgesJitterAndUp) {
    ProbeMetrics metrics(2);
    FakeRecord record;
    TargetMetrics& t = metrics.addTarget("h:1");
    t.watch(&record.counts, &record.jitter, &record.form);
    struct {
        double seconds;
        const char* firstBound;  // the first bucket that counts it
    } const cases[] = {
        {-0.001, "2.5e-05"}, {0, "2.5e-05"},  {25e-6, "2.5e-05"},   {25.1e-6, "5e-05"},
        {0.0001, "0.0001"},  {0.3, "0.4096"}, {26.2144, "26.2144"}, {26.3, "+Inf"},
    };
    double at = 100;
    for (const auto& c : cases) t.answered(c.seconds, at += 0.1);
    metrics.publish();
    const std::string text = exposition(metrics, at);
    const std::string l = ",form=\"unknown\"";
    const auto bucket = [&](const char* le) {
        return sample(text, std::string("morvane_probe_round_trip_seconds_bucket{target=\"h:1\"") +
                                l + ",le=\"" + le + "\"}");
    };
    EXPECT_EQ(bucket("2.5e-05"), "3");
    EXPECT_EQ(bucket("5e-05"), "4");
    EXPECT_EQ(bucket("0.0001"), "5");
    EXPECT_EQ(bucket("0.2048"), "5");
    EXPECT_EQ(bucket("0.4096"), "6");
    EXPECT_EQ(bucket("13.1072"), "6");
    EXPECT_EQ(bucket("26.2144"), "7");
    EXPECT_EQ(bucket("+Inf"), "8");
    EXPECT_EQ(sample(text, "morvane_probe_round_trip_seconds_count{target=\"h:1\"" + l + "}"), "8");
    EXPECT_NEAR(
        std::stod(sample(text, "morvane_probe_round_trip_seconds_sum{target=\"h:1\"" + l + "}")),
        25e-6 + 25.1e-6 + 0.0001 + 0.3 + 26.2144 + 26.3, 1e-12);

    // Round trips of 10 and 26 ms in send order: J = |26 - 10| / 16 = 1 ms.
    record.jitter.answered(0, 10, at);
    record.jitter.answered(1, 26, at);
    metrics.publish();
    const std::string key = "{target=\"h:1\"" + l + "}";
    EXPECT_EQ(sample(exposition(metrics, at), "morvane_probe_jitter_seconds" + key), "0.001");
    EXPECT_EQ(sample(exposition(metrics, at + 2), "morvane_probe_up" + key), "1");
    EXPECT_EQ(sample(exposition(metrics, at + 2.01), "morvane_probe_up" + key), "0");
}

// The loop publishes at most every REFRESH_INTERVAL; feeding the metrics, refreshing when not
// due and publishing allocate nothing.
TEST(ProbeMetricsTest, RefreshAtMostAFewTimesASecondAndNoAllocationOnTheLoopsSide) {
    ProbeMetrics metrics(1);
    FakeRecord records[50];
    std::vector<TargetMetrics*> targets;
    for (int i = 0; i < 50; ++i) {
        targets.push_back(&metrics.addTarget("127.0.0." + std::to_string(i) + ":8001"));
        targets.back()->watch(&records[i].counts, &records[i].jitter, &records[i].form);
    }
    const auto answered = [&](double now) {
        for (TargetMetrics* t : targets) t->answered(0.001, now);
        for (FakeRecord& r : records) ++r.counts.answered;
    };
    const std::string key =
        "morvane_probe_answered_total{target=\"127.0.0.7:8001\",form=\"unknown\"}";
    metrics.refresh(10);  // the first refresh always publishes
    const long before = heap::allocations.load();
    answered(10.1);
    metrics.refresh(10.2);  // not due
    EXPECT_EQ(heap::allocations.load(), before);
    EXPECT_EQ(sample(exposition(metrics, 10.2), key), "0");
    const long beforePublish = heap::allocations.load();
    answered(10.24);
    metrics.refresh(10.25);  // due
    metrics.publish();
    EXPECT_EQ(heap::allocations.load(), beforePublish);
    EXPECT_EQ(sample(exposition(metrics, 10.3), key), "2");
}

// The file is written before the run (with every target at zero) and at the end with the last
// publication; its text is the endpoint's in the Prometheus text format. A path that cannot be
// written is refused at the start, saying why.
TEST(ProbeMetricsTest, FileWrittenAtTheStartAndAtTheEnd) {
    NAVRILstartClock();
    const std::string path = ::testing::TempDir() + "probe_metrics_test.prom";
    std::remove(path.c_str());
    ProbeMetrics metrics(1);
    FakeRecord record;
    metrics.addTarget("127.0.0.1:8001").watch(&record.counts, &record.jitter, &record.form);
    std::string error;
    ASSERT_TRUE(metrics.startFile(path, &error)) << error;
    const std::string first = readFile(path);
    EXPECT_EQ(sample(first, "morvane_probe_sent_total" + labels("127.0.0.1:8001", "unknown")), "0");
    record.counts.answered = record.counts.sent = 3;
    record.form = ReplyForm::echo;
    metrics.publish();
    ASSERT_TRUE(metrics.finishFile(&error)) << error;
    const std::string last = readFile(path);
    EXPECT_EQ(sample(last, "morvane_probe_sent_total" + labels("127.0.0.1:8001", "echo")), "3");
    // up is judged at the moment of the write, the rest is the endpoint's text.
    EXPECT_EQ(last.substr(0, last.find("# HELP morvane_probe_up")),
              exposition(metrics, 0).substr(0, last.find("# HELP morvane_probe_up")));
    EXPECT_TRUE(metrics.finishFile(&error));  // the thread has ended: nothing more
    std::remove(path.c_str());

    ProbeMetrics unwritable(1);
    unwritable.addTarget("127.0.0.1:8001");
    error.clear();
    EXPECT_FALSE(unwritable.startFile(::testing::TempDir() + "no/such/dir/m.prom", &error));
    EXPECT_NE(error.find("no/such/dir/m.prom.tmp"), std::string::npos) << error;
}

// Scrapes over HTTP while the loop's side feeds and publishes: each shows one publication whole
// (the counts and the histogram of the same moment), and none goes back.
TEST(ProbeMetricsTest, ScrapesDuringPublicationsSeeWholePublications) {
    NAVRILstartClock();
    ProbeMetrics metrics(1);
    FakeRecord records[3];
    std::vector<TargetMetrics*> targets;
    for (int i = 0; i < 3; ++i) {
        targets.push_back(&metrics.addTarget("127.0.0." + std::to_string(i + 1) + ":8001"));
        targets.back()->watch(&records[i].counts, &records[i].jitter, &records[i].form);
    }
    ListenAddress address;
    address.ipv4 = 0x7f000001;
    std::string error;
    ASSERT_TRUE(metrics.serve(address, &error)) << error;
    ASSERT_NE(metrics.port(), 0);

    std::vector<std::string> bodies;
    std::atomic<bool> scraped{false};
    std::thread scraper([&] {
        TestConnection c(metrics.port());
        for (int i = 0; i < 40 && c.connected(); ++i) {
            if (!c.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")) break;
            const HttpReply r = c.readReply();
            if (!r.complete) break;
            bodies.push_back(r.body);
        }
        scraped = true;
    });
    // Fed and published until the scrapes are done, so that they fall among the publications.
    for (int n = 0; !scraped.load(); ++n) {
        for (int i = 0; i < 3; ++i) {
            targets[i]->answered(0.001 * (n % 7), 1);
            ++records[i].counts.answered;
            ++records[i].counts.sent;
        }
        if (n % 10 == 0) metrics.publish();
    }
    scraper.join();
    ASSERT_EQ(bodies.size(), 40u);
    double first = -1, previous = -1;
    for (const std::string& body : bodies) {
        for (int i = 0; i < 3; ++i) {
            const std::string l = labels("127.0.0." + std::to_string(i + 1) + ":8001", "unknown");
            const std::string answered = sample(body, "morvane_probe_answered_total" + l);
            EXPECT_EQ(sample(body, "morvane_probe_sent_total" + l), answered);
            EXPECT_EQ(sample(body, "morvane_probe_round_trip_seconds_count" + l), answered);
            EXPECT_EQ(
                sample(body, "morvane_probe_answered_total" + labels("127.0.0.1:8001", "unknown")),
                answered);
        }
        const double answered = std::stod(
            sample(body, "morvane_probe_answered_total" + labels("127.0.0.1:8001", "unknown")));
        EXPECT_GE(answered, previous);
        if (previous < 0) first = answered;
        previous = answered;
    }
    EXPECT_LT(first, previous);  // the scrapes fell among the publications
}

// A target's record feeds its metrics: each answered round trip into the histogram, its counts,
// its jitter and the form it detected read at the publication.
TEST(ProbeMetricsTest, ATargetRecordFeedsItsMetrics) {
    NAVRILstartClock();
    ProbeOptions o;
    o.size = 40;
    o.timeout = 1;
    o.form = ReplyForm::echo;
    std::FILE* lines = std::tmpfile();
    ASSERT_NE(lines, nullptr);
    LiveOutput live(lines, false, true, "127.0.0.1:8001");
    ProbeTarget target;
    target.address = NAVRILnet_address_c::ipv4(0x0100007f, 8001);  // network byte order
    target.text = "127.0.0.1:8001";
    ProbeMetrics metrics(o.timeout);
    TargetFeeds feeds;
    feeds.live = &live;
    feeds.metrics = &metrics.addTarget(target.text);
    const double start = 100;
    TargetRecord record(o, target, feeds, start);
    // Four datagrams: 0 and 3 answered after 2 and 5 ms, 1 lost, 2 answered altered.
    std::vector<std::string> sent;
    for (int i = 0; i < 4; ++i) {
        const double at = start + 0.1 * i;
        record.takeLosses(at);
        sent.emplace_back(record.datagram(at), static_cast<std::size_t>(record.datagramSize()));
        record.sent(at, true);
    }
    const auto reply = [&](std::string d, double at) {
        record.takeLosses(at);
        record.take(d.data(), static_cast<std::int32_t>(d.size()), target.address, at);
    };
    reply(sent[0], start + 0.002);
    std::string altered = sent[2];
    altered.back() ^= 1;
    reply(altered, start + 0.25);
    reply(sent[3], start + 0.305);
    record.takeLosses(start + 1.2);
    const ProbeFigures figures = record.figures(start + 1.5);
    metrics.publish();

    const std::string text = exposition(metrics, start + 1.2);
    const std::string l = labels(target.text, "echo");
    EXPECT_EQ(sample(text, "morvane_probe_sent_total" + l), "4");
    EXPECT_EQ(sample(text, "morvane_probe_answered_total" + l), "2");
    EXPECT_EQ(sample(text, "morvane_probe_lost_total" + l), "1");
    EXPECT_EQ(sample(text, "morvane_probe_wrong_total" + l), "1");
    EXPECT_EQ(sample(text, "morvane_probe_round_trip_seconds_count" + l), "2");
    EXPECT_NEAR(std::stod(sample(text, "morvane_probe_round_trip_seconds_sum" + l)), 0.007, 1e-9);
    EXPECT_NEAR(std::stod(sample(text, "morvane_probe_jitter_seconds" + l)), figures.jitter / 1000,
                1e-15);
    EXPECT_EQ(sample(text, "morvane_probe_up" + l), "1");  // the last answer 0.895 s before
    std::fclose(lines);
}
