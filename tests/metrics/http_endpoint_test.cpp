// The metrics endpoint over loopback: what it answers, the bounds it keeps (request size, time,
// connections), and that scrapers, idle or flooding, never hold up the program whose figures it
// serves.
#include "metrics/http_endpoint.h"

#include "tests/metrics/http_test_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const PROM_TYPE = "text/plain; version=0.0.4; charset=utf-8";
const char* const OM_TYPE = "application/openmetrics-text; version=1.0.0; charset=utf-8";
const char* const PROM_BODY = "# HELP fixture_up Up.\n# TYPE fixture_up gauge\nfixture_up 1\n";
const char* const OM_BODY = "# HELP fixture_up Up.\n# TYPE fixture_up gauge\nfixture_up 1\n# EOF\n";

void writeFixture(ExpositionWriter& w) {
    w.gaugeFamily("fixture_up", "Up.");
    w.gauge({}, 1);
}

// An endpoint on 127.0.0.1 at a port of the system's choice.
std::unique_ptr<MetricsEndpoint> startEndpoint(ExpositionSource source, EndpointLimits limits) {
    auto endpoint = std::make_unique<MetricsEndpoint>(std::move(source), limits);
    ListenAddress loopback;
    loopback.ipv4 = 0x7f000001;
    std::string error;
    EXPECT_TRUE(endpoint->start(loopback, &error)) << error;
    EXPECT_NE(endpoint->port(), 0);
    return endpoint;
}

struct RequestCase {
    const char* name;
    std::string request;
    int status;
    const char* contentType;  // null: not checked
    const char* body;         // null: not checked
    bool closes;              // the endpoint closes the connection after the reply
};

std::string filled(std::size_t bytes) { return std::string(bytes, 'a'); }

std::vector<RequestCase> requestCases() {
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    return {
        {"metrics", get + "\r\n", 200, PROM_TYPE, PROM_BODY, false},
        {"metrics_openmetrics",
         get + "Accept: application/openmetrics-text;version=1.0.0,text/plain;q=0.5\r\n\r\n", 200,
         OM_TYPE, OM_BODY, false},
        {"metrics_other_accept", get + "Accept: text/html\r\n\r\n", 200, PROM_TYPE, PROM_BODY,
         false},
        {"metrics_query", "GET /metrics?x=1 HTTP/1.1\r\n\r\n", 200, PROM_TYPE, PROM_BODY, false},
        {"metrics_http10", "GET /metrics HTTP/1.0\r\n\r\n", 200, PROM_TYPE, PROM_BODY, true},
        {"index", "GET / HTTP/1.1\r\n\r\n", 200, "text/plain; charset=utf-8",
         "Morvane's metrics are at /metrics\n", false},
        {"other_path", "GET /metrics/x HTTP/1.1\r\n\r\n", 404, nullptr, nullptr, false},
        {"post", "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b", 405, nullptr, nullptr,
         true},
        {"head", "HEAD /metrics HTTP/1.1\r\n\r\n", 405, nullptr, nullptr, true},
        {"not_http", "HELLO THERE\r\n\r\n", 400, nullptr, nullptr, true},
        // The head may come to the limit, and not past it; the body the same.
        {"head_near_limit", get + "X-Fill: " + filled(8000) + "\r\n\r\n", 200, PROM_TYPE, PROM_BODY,
         false},
        {"head_over_limit", get + "X-Fill: " + filled(9000) + "\r\n\r\n", 431, nullptr, nullptr,
         true},
        {"body_over_limit", "POST /metrics HTTP/1.1\r\nContent-Length: 9000\r\n\r\n" + filled(9000),
         413, nullptr, nullptr, true},
    };
}

TEST(MetricsEndpointTest, AnswersEachRequestAsItShould) {
    auto endpoint = startEndpoint(writeFixture, EndpointLimits{});
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        TestConnection client(endpoint->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.request));
        const HttpReply reply = client.readReply();
        ASSERT_TRUE(reply.complete) << reply.head;
        EXPECT_EQ(reply.status, c.status) << reply.head;
        if (c.contentType) {
            EXPECT_EQ(reply.field("Content-Type"), c.contentType);
        }
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
        }
        if (c.status == 405) {
            EXPECT_EQ(reply.field("Allow"), "GET");
        }
        if (c.closes) {
            EXPECT_TRUE(client.waitClosed(2s));
            EXPECT_EQ(client.received(), "") << "nothing after the reply";
        } else {
            // The connection serves the next request.
            ASSERT_TRUE(client.send("GET /metrics HTTP/1.1\r\n\r\n"));
            const HttpReply next = client.readReply();
            EXPECT_EQ(next.status, 200);
            EXPECT_EQ(next.body, PROM_BODY);
        }
    }
}

TEST(MetricsEndpointTest, RequestsPipelinedOnOneConnectionAreAnsweredInOrder) {
    auto endpoint = startEndpoint(writeFixture, EndpointLimits{});
    TestConnection client(endpoint->port());
    ASSERT_TRUE(
        client.send("GET /metrics HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n"
                    "GET /metrics HTTP/1.1\r\nAccept: application/openmetrics-text\r\n\r\n"));
    EXPECT_EQ(client.readReply().body, PROM_BODY);
    EXPECT_EQ(client.readReply().status, 404);
    EXPECT_EQ(client.readReply().body, OM_BODY);
}

// The time limit holds for a whole request, from the connection's opening or the last reply:
// silence, a request that trickles in a byte at a time, and an idle kept-alive connection are all
// closed once it has passed, and not long before.
TEST(MetricsEndpointTest, ConnectionWithoutAWholeRequestIsClosedAfterTheTimeLimit) {
    EndpointLimits limits;
    limits.requestTimeoutMs = 400;
    auto endpoint = startEndpoint(writeFixture, limits);

    const Clock::time_point start = Clock::now();
    TestConnection silent(endpoint->port());
    TestConnection trickle(endpoint->port());
    TestConnection kept(endpoint->port());
    ASSERT_TRUE(kept.send("GET /metrics HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(kept.readReply().status, 200);
    const Clock::time_point keptReplied = Clock::now();

    ASSERT_TRUE(trickle.send("GET /metrics HTTP/1.1\r\nX-Slow: "));
    bool trickleOpen = true;
    for (int i = 0; i < 60 && trickleOpen; ++i) {  // 3 s at most
        trickleOpen = trickle.send("a") && !trickle.waitClosed(50ms);
    }
    const auto trickleClosedAfter = Clock::now() - start;
    EXPECT_FALSE(trickleOpen) << "a request that keeps coming slowly is still bounded";
    EXPECT_LT(trickleClosedAfter, 2500ms);

    EXPECT_TRUE(silent.waitClosed(3s));
    EXPECT_TRUE(kept.waitClosed(3s));
    EXPECT_GE(Clock::now() - keptReplied, 350ms);
    EXPECT_GE(trickleClosedAfter, 350ms);
    EXPECT_EQ(silent.received(), "");
}

TEST(MetricsEndpointTest, ConnectionsBeyondTheBoundAreClosedAtOnce) {
    EndpointLimits limits;
    limits.requestTimeoutMs = 30000;  // none of the held connections times out during the test
    auto endpoint = startEndpoint(writeFixture, limits);
    std::vector<std::unique_ptr<TestConnection>> held;
    for (std::uint32_t i = 0; i < limits.connections; ++i) {
        held.push_back(std::make_unique<TestConnection>(endpoint->port()));
        // A reply shows that the endpoint has taken the connection in.
        ASSERT_TRUE(held.back()->send("GET /metrics HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(held.back()->readReply().status, 200) << "connection " << i;
    }
    TestConnection extra(endpoint->port());
    ASSERT_TRUE(extra.connected());  // the system completes the connection; the endpoint closes it
    extra.send("GET /metrics HTTP/1.1\r\n\r\n", 1s);
    EXPECT_TRUE(extra.waitClosed(5s));
    EXPECT_EQ(extra.received(), "");

    // Once one closes, a new one is served again.
    held.front()->close();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        TestConnection next(endpoint->port());
        next.send("GET /metrics HTTP/1.1\r\n\r\n", 1s);
        served = next.readReply(1s).status == 200;
        if (!served) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(served);
}

// A stand-in for the program's own loop: it takes the lock that the endpoint's callback takes
// while it reads the figures, once a millisecond, and records the longest wait for it and the
// longest gap between two of its rounds. Idle, trickling, pipelining and flooding scrapers are
// connected meanwhile; none of them may make the program wait for more than one render.
TEST(MetricsEndpointTest, ScrapersNeverHoldUpTheProgram) {
    std::mutex programLock;
    std::uint64_t programRounds = 0;  // the program's state, under programLock
    std::atomic<std::uint64_t> renders{0};
    EndpointLimits limits;
    limits.requestTimeoutMs = 2000;
    auto endpoint = startEndpoint(
        [&](ExpositionWriter& w) {
            std::lock_guard<std::mutex> hold(programLock);
            w.counterFamily("rounds", "The program's rounds.");
            for (int target = 0; target < 200; ++target) {
                const std::string name = "127.0.0." + std::to_string(target) + ":8001";
                w.counter({{"target", name}}, programRounds);
            }
            renders.fetch_add(1, std::memory_order_relaxed);
        },
        limits);
    const std::uint16_t port = endpoint->port();
    std::atomic<bool> stop{false};
    std::vector<std::thread> scrapers;

    std::vector<std::unique_ptr<TestConnection>> idle(6);
    for (auto& c : idle) c = std::make_unique<TestConnection>(port);
    scrapers.emplace_back([&] {  // a head that never ends, a byte at a time
        while (!stop) {
            TestConnection c(port);
            c.send("GET /metrics HTTP/1.1\r\n", 100ms);
            while (!stop && c.send("a", 100ms)) std::this_thread::sleep_for(10ms);
        }
    });
    for (int i = 0; i < 3; ++i) {
        scrapers.emplace_back([&] {  // requests back to back, replies never read
            std::string burst;
            for (int r = 0; r < 50; ++r) burst += "GET /metrics HTTP/1.1\r\n\r\n";
            while (!stop) {
                TestConnection c(port);
                while (!stop && c.send(burst, 100ms)) {
                }
            }
        });
    }
    scrapers.emplace_back([&] {  // megabytes of junk, again and again
        const std::string junk(65536, 'x');
        while (!stop) {
            TestConnection c(port);
            for (int i = 0; i < 16 && !stop && c.send(junk, 100ms); ++i) {
            }
        }
    });
    scrapers.emplace_back([&] {  // a well-behaved scraper, as often as it can
        while (!stop) {
            TestConnection c(port);
            c.send("GET /metrics HTTP/1.1\r\n\r\n", 500ms);
            c.readReply(500ms);
        }
    });

    Clock::duration longestWait{};
    Clock::duration longestGap{};
    Clock::time_point last = Clock::now();
    const Clock::time_point end = last + 1500ms;
    while (Clock::now() < end) {
        const Clock::time_point before = Clock::now();
        {
            std::lock_guard<std::mutex> hold(programLock);
            const Clock::time_point got = Clock::now();
            if (got - before > longestWait) longestWait = got - before;
            if (got - last > longestGap) longestGap = got - last;
            last = got;
            ++programRounds;
        }
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    for (std::thread& t : scrapers) t.join();

    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_GT(renders.load(), 10u) << "the scrapers reached the endpoint";
    // Generous against a loaded machine, and far below the 2 s that an idle scraper holds a
    // connection: a program that waited on any scraper would wait that long.
    EXPECT_LT(ms(longestWait), 250) << "longest wait for the lock";
    EXPECT_LT(ms(longestGap), 500) << "longest gap between rounds";
    EXPECT_GT(programRounds, 300u);
    std::printf(
        "program: %llu rounds, longest lock wait %lld ms, longest gap %lld ms; %llu scrapes\n",
        static_cast<unsigned long long>(programRounds), static_cast<long long>(ms(longestWait)),
        static_cast<long long>(ms(longestGap)), static_cast<unsigned long long>(renders.load()));
}

// On [::1] the endpoint answers over IPv6; on [::] it takes IPv6 alone, so that an IPv4 listener
// can have the same port beside it, on every system.
TEST(MetricsEndpointTest, ListensOnIPv6AloneBesideIPv4) {
    ListenAddress address;
    std::string error;
    ASSERT_TRUE(parseListenAddress("[::1]:0", &address, &error)) << error;
    MetricsEndpoint loopback(writeFixture);
    ASSERT_TRUE(loopback.start(address, &error)) << error;
    TestConnection c(loopback.port(), true);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send("GET /metrics HTTP/1.1\r\nHost: [::1]\r\n\r\n"));
    const HttpReply reply = c.readReply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, PROM_BODY);
    loopback.stop();

    ASSERT_TRUE(parseListenAddress("[::]:0", &address, &error)) << error;
    MetricsEndpoint every(writeFixture);
    ASSERT_TRUE(every.start(address, &error)) << error;
    ListenAddress ipv4;
    ipv4.ipv4 = 0x7f000001;
    ipv4.port = every.port();
    MetricsEndpoint beside(writeFixture);
    EXPECT_TRUE(beside.start(ipv4, &error)) << error;
    EXPECT_TRUE(TestConnection(every.port(), true).connected());
    EXPECT_TRUE(TestConnection(every.port()).connected());
}

TEST(MetricsEndpointTest, StartRefusesATakenPortAndASecondStart) {
    auto endpoint = startEndpoint(writeFixture, EndpointLimits{});
    ListenAddress taken;
    taken.ipv4 = 0x7f000001;
    taken.port = endpoint->port();
    std::string error;
    MetricsEndpoint second(writeFixture);
    EXPECT_EQ(second.port(), 0);
    EXPECT_FALSE(second.start(taken, &error));
    EXPECT_EQ(error.rfind("cannot listen on " + taken.text() + ": ", 0), 0u) << error;
    EXPECT_EQ(second.port(), 0);
    second.stop();

    EXPECT_FALSE(endpoint->start(taken, &error));
    EXPECT_EQ(error, "the metrics endpoint is running already");
    endpoint->stop();
    endpoint->stop();
    EXPECT_EQ(endpoint->port(), 0);
}

}  // namespace
