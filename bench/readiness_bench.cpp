// The readiness wait over 1, 8 and 64 endpoints beside a select on the same sockets through the
// platform layer and a bare poll of the system, as ratios measured in the same run. One datagram
// waits on the last endpoint, so every wait ends at once with it ready. Loopback only.
// The system's headers come before the platform layer's, which then keeps their spellings of the
// constants the two share.
#include <poll.h>

#include "toolkit/net/socket_base.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"
#include "toolkit/runtime/startup.h"

#include "bench/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// n endpoints on loopback ports, the last with a datagram waiting.
class Endpoints {
public:
    explicit Endpoints(int n) {
        for (int i = 0; i < n; ++i) {
            endpoints.push_back(std::make_unique<NAVRILnet_udp_c>());
            endpoints.back()->init(0);
            entries.push_back(endpoints.back().get());
        }
        NAVRILnet_udp_c sender;
        sender.init(0);
        sender.setSendAddress("127.0.0.1", endpoints.back()->selfPort());
        sender.send("ready", 5, NAVRILnet_udp_c::BLOCKING);
        sender.close();
        flags.resize(static_cast<std::size_t>(n));
    }
    ~Endpoints() {
        for (auto& e : endpoints) e->close();
    }

    std::vector<std::unique_ptr<NAVRILnet_udp_c>> endpoints;
    std::vector<const NAVRILnet_socketbase_c*> entries;
    std::vector<std::int32_t> flags;
};

void waitForReadable(benchmark::State& state) {
    Endpoints e(static_cast<int>(state.range(0)));
    const platform::timeval zero{0, 0};
    for (auto _ : state) {
        const std::int32_t ready = NAVRILnet_socketbase_c::waitForReadable(
            e.entries.data(), e.flags.data(), static_cast<std::int32_t>(e.entries.size()), &zero);
        if (ready != 1) state.SkipWithError("the waiting datagram was not seen");
        benchmark::DoNotOptimize(e.flags.data());
    }
}
BENCHMARK(waitForReadable)->Arg(1)->Arg(8)->Arg(64);

// The set built by hand and one select of the platform layer: the wait without its own work.
void platformSelect(benchmark::State& state) {
    Endpoints e(static_cast<int>(state.range(0)));
    const platform::timeval zero{0, 0};
    for (auto _ : state) {
        platform::fd_set set;
        platform::fdZero(&set);
        for (auto& u : e.endpoints)
            platform::fdSet(static_cast<platform::SOCKET>(u->socketDescriptor()), &set);
        if (platform::select(0, &set, nullptr, nullptr, &zero) != 1)
            state.SkipWithError("the waiting datagram was not seen");
        benchmark::DoNotOptimize(&set);
    }
}
BENCHMARK(platformSelect)->Arg(1)->Arg(8)->Arg(64);

// The system's own poll of the same sockets: the floor.
void barePoll(benchmark::State& state) {
    Endpoints e(static_cast<int>(state.range(0)));
    std::vector<pollfd> fds;
    for (auto& u : e.endpoints) fds.push_back(pollfd{u->socketDescriptor(), POLLIN, 0});
    for (auto _ : state) {
        if (::poll(fds.data(), fds.size(), 0) != 1)
            state.SkipWithError("the waiting datagram was not seen");
        benchmark::DoNotOptimize(fds.data());
    }
}
BENCHMARK(barePoll)->Arg(1)->Arg(8)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
    NAVRILstartup();
    return runBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        for (const char* n : {"1", "8", "64"}) {
            const std::string wait = std::string("waitForReadable/") + n;
            const std::string select = std::string("platformSelect/") + n;
            const std::string poll = std::string("barePoll/") + n;
            if (reporter.has(wait) && reporter.has(select) && reporter.has(poll))
                std::printf(
                    "%2s endpoints: wait %8.1f ns; wait / platform select %.2f; "
                    "wait / bare poll %.2f\n",
                    n, reporter.at(wait), reporter.at(wait) / reporter.at(select),
                    reporter.at(wait) / reporter.at(poll));
        }
    });
}
