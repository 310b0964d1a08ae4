// The command line as the run sees it. The lines that are refused, with their messages and exit
// status, are tested against the program itself (probe_e2e.py).
#include "probe/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ParseOutcome parse(std::vector<const char*> args, ProbeOptions* o, std::string* message) {
    args.insert(args.begin(), "morvane-probe");
    return parseProbeOptions(static_cast<int>(args.size()), args.data(), o, message);
}

TEST(ProbeOptionsTest, DefaultsForAHostAlone) {
    ProbeOptions o;
    std::string message;
    ASSERT_EQ(parse({"localhost"}, &o, &message), ParseOutcome::run) << message;
    EXPECT_EQ(o.host, "localhost");
    EXPECT_EQ(o.port, 8001);
    EXPECT_EQ(o.count, 10u);
    EXPECT_EQ(o.interval, 0.2);
    EXPECT_EQ(o.window, 6u);  // room for the sends of one time-out: 1 s / 0.2 s + 1
    EXPECT_EQ(o.size, 32);
    EXPECT_EQ(o.timeout, 1.0);
    EXPECT_EQ(o.duration, 0.0);
    EXPECT_EQ(o.form, ReplyForm::automatic);
    EXPECT_FALSE(o.quiet);
}

TEST(ProbeOptionsTest, EveryOptionShortAndLong) {
    ProbeOptions o;
    std::string message;
    ASSERT_EQ(parse({"-c",    "0",     "-i",     "0.005", "-w",     "16",         "-s",     "65507",
                     "-t",    "0.5",   "-d",     "2.5",   "--form", "echo",       "--json", "-",
                     "--csv", "r.csv", "--plot", "p.svg", "-q",     "127.0.0.1:9"},
                    &o, &message),
              ParseOutcome::run)
        << message;
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 9);
    EXPECT_EQ(o.count, 0u);
    EXPECT_EQ(o.interval, 0.005);
    EXPECT_EQ(o.window, 16u);
    EXPECT_EQ(o.size, 65507);
    EXPECT_EQ(o.timeout, 0.5);
    EXPECT_EQ(o.duration, 2.5);
    EXPECT_EQ(o.form, ReplyForm::echo);
    EXPECT_EQ(o.jsonPath, "-");
    EXPECT_EQ(o.csvPath, "r.csv");
    EXPECT_EQ(o.plotPath, "p.svg");
    EXPECT_TRUE(o.quiet);

    ProbeOptions l;
    ASSERT_EQ(parse({"--count=3", "--interval", "1e-2", "--window", "2", "--size", "27",
                     "--timeout", "3", "--quiet", "--form=morvane", "h:65535"},
                    &l, &message),
              ParseOutcome::run)
        << message;
    EXPECT_EQ(l.count, 3u);
    EXPECT_EQ(l.interval, 0.01);
    EXPECT_EQ(l.size, 27);
    EXPECT_EQ(l.port, 65535);
    EXPECT_EQ(l.form, ReplyForm::morvane);

    // Whole numbers are read as the service reads them: leading zeros are decimal, however many.
    ProbeOptions z;
    ASSERT_EQ(parse({"-c", "0000000000000000000012", "-w", "010", "h:00000000000000000000009"}, &z,
                    &message),
              ParseOutcome::run)
        << message;
    EXPECT_EQ(z.count, 12u);
    EXPECT_EQ(z.window, 10u);
    EXPECT_EQ(z.port, 9);
}

TEST(ProbeOptionsTest, DurationAloneLiftsTheDefaultCount) {
    ProbeOptions o;
    std::string message;
    ASSERT_EQ(parse({"-d", "3", "h"}, &o, &message), ParseOutcome::run);
    EXPECT_EQ(o.count, 0u);
    ProbeOptions both;
    ASSERT_EQ(parse({"-d", "3", "-c", "5", "h"}, &both, &message), ParseOutcome::run);
    EXPECT_EQ(both.count, 5u);
}

TEST(ProbeOptionsTest, HelpNamesEveryOption) {
    ProbeOptions o;
    std::string message;
    ASSERT_EQ(parse({"--help"}, &o, &message), ParseOutcome::help);
    for (const char* name :
         {"--count", "--interval", "--window", "--size", "--timeout", "--duration", "--form",
          "--json", "--csv", "--plot", "--quiet", "--poll", "--no-poll", "--stamp",
          "--clock-synchronised", "--metrics", "--metrics-file"})
        EXPECT_NE(message.find(name), std::string::npos) << name;
}

// --metrics [ADDR:]PORT and --metrics-file PATH: the address read, and the run without end
// unless a count or a duration bounds it.
TEST(ProbeOptionsTest, MetricsAddressFileAndTheRunsBound) {
    struct Case {
        std::vector<const char*> args;
        const char* file;
        std::uint64_t count;
        std::uint32_t ip;
        std::uint16_t port;
        bool metrics;
    } const cases[] = {
        {{"h"}, "", 10, 0, 0, false},
        {{"--metrics", "9464", "h"}, "", 0, 0, 9464, true},
        {{"--metrics", "127.0.0.1:0", "h"}, "", 0, 0x7f000001, 0, true},
        {{"--metrics-file", "m.prom", "h"}, "m.prom", 0, 0, 0, false},
        {{"--metrics", "1", "--metrics-file", "m.prom", "-c", "3", "h"}, "m.prom", 3, 0, 1, true},
        {{"--metrics", "1", "-d", "5", "h"}, "", 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        ProbeOptions o;
        std::string message;
        ASSERT_EQ(parse(c.args, &o, &message), ParseOutcome::run) << message;
        EXPECT_EQ(o.metrics, c.metrics) << c.args.size();
        EXPECT_EQ(o.metricsAddress.ipv4, c.ip) << c.args.size();
        EXPECT_EQ(o.metricsAddress.port, c.port) << c.args.size();
        EXPECT_EQ(o.metricsFilePath, c.file) << c.args.size();
        EXPECT_EQ(o.count, c.count) << c.args.size();
    }
}

// --stamp: the reflector's port and the test packet's size unless given, S only on the user's
// word, and every other option as without it.
TEST(ProbeOptionsTest, StampPortSizeAndClock) {
    struct Case {
        std::vector<const char*> args;
        std::int32_t size;
        std::uint16_t port;
        bool synchronised;
    } cases[] = {
        {{"--stamp", "h"}, 44, 862, false},
        {{"--stamp", "--clock-synchronised", "h:9"}, 44, 9, true},
        {{"--stamp", "-s", "1400", "h"}, 1400, 862, false},
        {{"-s", "44", "--stamp", "h:862"}, 44, 862, false},
    };
    for (const Case& c : cases) {
        ProbeOptions o;
        std::string message;
        ASSERT_EQ(parse(c.args, &o, &message), ParseOutcome::run) << message;
        EXPECT_TRUE(o.stamp);
        EXPECT_EQ(o.form, ReplyForm::stamp);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.size, c.size);
        EXPECT_EQ(o.clockSynchronised, c.synchronised);
        EXPECT_EQ(o.count, 10u);
    }
    ProbeOptions plain;
    std::string message;
    ASSERT_EQ(parse({"h"}, &plain, &message), ParseOutcome::run);
    EXPECT_FALSE(plain.stamp);
    EXPECT_FALSE(plain.clockSynchronised);
}

// Without -w a paced run has room for every datagram sent within one time-out, so that a lost
// one never holds the next send back; -w keeps its meaning, and load mode keeps one in flight.
TEST(ProbeOptionsTest, WindowWithoutWCoversOneTimeOut) {
    struct Case {
        std::vector<const char*> args;
        std::uint32_t window;
    } cases[] = {
        {{"-i", "0.001", "-t", "0.2"}, 201},   // 200 sends within the time-out, and one more
        {{"-i", "0.3", "-t", "1"}, 5},         // a part of an interval rounds up
        {{"-i", "2", "-t", "1"}, 2},           // the limit shorter than an interval
        {{"-i", "0.25", "-t", "1"}, 5},        // an exact quotient
        {{"-i", "0.0001", "-t", "60"}, 4096},  // at most the largest window
        {{"-i", "1e-300", "-t", "1e300"}, 4096},
        {{"-i", "0"}, 1},  // load mode: one in flight
        {{"-i", "0", "-w", "16"}, 16},
        {{"-i", "0.001", "-t", "0.2", "-w", "1"}, 1},  // an explicit window keeps its meaning
        {{"-w", "4096"}, 4096},
    };
    for (const Case& c : cases) {
        ProbeOptions o;
        std::string message;
        std::vector<const char*> args = c.args;
        args.insert(args.begin(), {"-c", "5"});
        args.push_back("h");
        ASSERT_EQ(parse(args, &o, &message), ParseOutcome::run) << message;
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        EXPECT_EQ(o.window, c.window) << line;
    }
    // Within the account's history, where that is smaller.
    EXPECT_EQ(windowFor(0.001, 10, 1024), 1023u);
}

// Polling is the load mode's default where a processor is left over; either flag decides it.
TEST(ProbeOptionsTest, PollingByModeAndProcessors) {
    struct Case {
        std::vector<const char*> args;
        std::uint32_t processors;
        bool polls;
    } cases[] = {
        {{"-i", "0", "h"}, 3, true},                 // load mode, a processor to spare
        {{"-i", "0", "h"}, 2, false},                // load mode, none to spare
        {{"-i", "0", "h"}, 1, false},                // a single processor
        {{"-i", "0.001", "h"}, 16, false},           // a paced run sleeps between sends
        {{"h"}, 16, false},                          // the default interval
        {{"-i", "0", "--no-poll", "h"}, 16, false},  // the flag against the default
        {{"--poll", "h"}, 1, true},                  // the flag in any mode
        {{"-i", "0", "--poll", "h"}, 2, true},       // the flag where none is to spare
    };
    for (const Case& c : cases) {
        ProbeOptions o;
        std::string message;
        std::vector<const char*> args = c.args;
        args.insert(args.begin(), "-c");
        args.insert(args.begin() + 1, "5");
        ASSERT_EQ(parse(args, &o, &message), ParseOutcome::run) << message;
        EXPECT_EQ(pollsForReplies(o, c.processors), c.polls)
            << c.args.size() << " arguments, " << c.processors << " processors";
    }
}

// Several targets, each as written with its host and port: bracketed and bare IPv6 addresses,
// the form's default port where none is written; -4 and -6 pick the family of names.
TEST(ProbeOptionsTest, TargetsEachWithHostAndPort) {
    ProbeOptions o;
    std::string message;
    ASSERT_EQ(parse({"-6", "a:9", "[::1]:7", "[::1]", "fe80::1%eth0", "b"}, &o, &message),
              ParseOutcome::run)
        << message;
    const std::vector<ProbeOptions::Target> want = {{"a:9", "a", 9},
                                                    {"[::1]:7", "::1", 7},
                                                    {"[::1]", "::1", 8001},
                                                    {"fe80::1%eth0", "fe80::1%eth0", 8001},
                                                    {"b", "b", 8001}};
    ASSERT_EQ(o.targets.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(o.targets[i].written, want[i].written);
        EXPECT_EQ(o.targets[i].host, want[i].host) << want[i].written;
        EXPECT_EQ(o.targets[i].port, want[i].port) << want[i].written;
    }
    EXPECT_EQ(o.family, 6);
    EXPECT_EQ(o.host, "a");  // the first target's
    ProbeOptions s;
    ASSERT_EQ(parse({"--stamp", "-4", "[::1]", "h:5"}, &s, &message), ParseOutcome::run);
    EXPECT_EQ(s.targets[0].port, 862);
    EXPECT_EQ(s.targets[1].port, 5);
    EXPECT_EQ(s.family, 4);
    for (const std::vector<const char*>& bad : {std::vector<const char*>{"[::1"},
                                                {"[::1]x"},
                                                {"[]:8001"},
                                                {"[::1]:0"},
                                                {"-4", "-6", "h"}})
        EXPECT_EQ(parse(bad, &s, &message), ParseOutcome::bad) << bad.back();

    // The parser reads a whole argument in brackets with a comma as a list of targets: such an
    // argument is refused, so that no host is probed that no argument names. Not when it ends in
    // a port (no list to the parser), nor as the value of an option (a file's name).
    const struct {
        std::vector<const char*> args;
        bool listed;
    } lists[] = {
        {{"[1,2]"}, true},
        {{"a", "[::1],[::2]"}, true},
        {{"[[::1],,[::2]]"}, true},
        {{"[[::1],[::2]]:9"}, false},
    };
    for (const auto& c : lists) {
        EXPECT_EQ(parse(c.args, &s, &message), ParseOutcome::bad) << c.args.back();
        EXPECT_EQ(message.find("is no target: give each target as an argument of its own") !=
                      std::string::npos,
                  c.listed)
            << message;
    }
    ASSERT_EQ(parse({"--csv", "[a,b]", "h"}, &s, &message), ParseOutcome::run) << message;
    EXPECT_EQ(s.csvPath, "[a,b]");
    ASSERT_EQ(s.targets.size(), 1u);
}

// One target keeps the account's history and the distribution's budget; several get both sized
// for the run: room for a time-out of sends and the window, a share in load mode.
TEST(ProbeOptionsTest, HistoryAndBudgetSizedForTheRun) {
    struct Case {
        std::size_t targets;
        double interval, timeout;
        std::uint32_t window, history;
    } cases[] = {
        {1, 0.2, 1, 6, ProbeAccounting::HISTORY},
        {2, 0.2, 1, 6, kSmallestHistory},              // 12 sends: the floor
        {1000, 0.001, 2, 2002, 4096},                  // 2001 + 2002 = 4003: the next power of two
        {1000, 0.001, 3, 2048, 8192},                  // 3001 + 2048 = 5049: past 4096
        {1000, 0, 1, 1, 8192},                         // load mode: a share of 2^22, rounded up
        {2, 1e-9, 1, 4096, ProbeAccounting::HISTORY},  // never past HISTORY
    };
    for (const Case& c : cases)
        EXPECT_EQ(historyFor(c.targets, c.interval, c.timeout, c.window), c.history)
            << c.targets << " targets, -i " << c.interval;
    EXPECT_EQ(distributionBudgetFor(1), RoundTripDistribution::DEFAULT_BUDGET);
    EXPECT_EQ(distributionBudgetFor(8), RoundTripDistribution::DEFAULT_BUDGET);
    EXPECT_EQ(distributionBudgetFor(1000), kRunDistributionBudget / 1000);
    EXPECT_EQ(distributionBudgetFor(100000), kSmallestHistory);

    ProbeOptions o;
    std::string message;
    ASSERT_EQ(parse({"a", "b"}, &o, &message), ParseOutcome::run);
    EXPECT_EQ(o.history, kSmallestHistory);
    EXPECT_EQ(o.distributionBudget, RoundTripDistribution::DEFAULT_BUDGET);
    ASSERT_EQ(parse({"a"}, &o, &message), ParseOutcome::run);
    EXPECT_EQ(o.history, ProbeAccounting::HISTORY);
}

}  // namespace
