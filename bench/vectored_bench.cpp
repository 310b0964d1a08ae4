// A round trip of the vectored transfers (writev, readv over three buffers) beside the same round
// trip of the single-buffer ones (send, receive), as a ratio measured in the same run. Two
// endpoints on loopback, one thread.
#include "toolkit/net/buffer_list.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/runtime/startup.h"

#include "bench/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kPayload = 64;  // bytes per datagram: 16 + 16 + 32 in the lists

// A client aimed at a server; the server aims back at the client when it receives.
struct Pair {
    Pair() {
        client.init(0);
        server.init(0);
        client.setSendAddress("127.0.0.1", server.selfPort());
    }
    ~Pair() {
        client.close();
        server.close();
    }
    NAVRILnet_udp_c client;
    NAVRILnet_udp_c server;
};

void sendReceiveRoundTrip(benchmark::State& state) {
    Pair p;
    char out[kPayload] = "ping";
    char in[512];
    for (auto _ : state) {
        p.client.send(out, kPayload, NAVRILnet_udp_c::BLOCKING);
        const std::int32_t n = p.server.receive(in, sizeof in, NAVRILnet_udp_c::BLOCKING);
        p.server.useReceiveAddressAsSendAddress();
        p.server.send(in, n, NAVRILnet_udp_c::BLOCKING);
        if (p.client.receive(in, sizeof in, NAVRILnet_udp_c::BLOCKING) != kPayload)
            state.SkipWithError("the answer did not come back");
    }
}
BENCHMARK(sendReceiveRoundTrip);

void writevReadvRoundTrip(benchmark::State& state) {
    Pair p;
    char head[16] = "ping", middle[16] = {}, tail[32] = {};
    char in[3][32];
    NAVRILnet_iovec_c out(3);
    out.add(head, sizeof head);
    out.add(middle, sizeof middle);
    out.add(tail, sizeof tail);
    NAVRILnet_iovec_c scatter(3);
    scatter.add(in[0], 16);
    scatter.add(in[1], 16);
    scatter.add(in[2], 32);
    for (auto _ : state) {
        p.client.writev(out, NAVRILnet_udp_c::BLOCKING);
        p.server.readv(scatter, NAVRILnet_udp_c::BLOCKING);
        p.server.useReceiveAddressAsSendAddress();
        p.server.writev(scatter, NAVRILnet_udp_c::BLOCKING);
        if (p.client.readv(scatter, NAVRILnet_udp_c::BLOCKING) != NAVRILnet_udp_c::OK)
            state.SkipWithError("the answer did not come back");
    }
}
BENCHMARK(writevReadvRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    NAVRILstartup();
    return runBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        if (reporter.has("writevReadvRoundTrip") && reporter.has("sendReceiveRoundTrip"))
            std::printf("round trip, writev-readv over three buffers / send-receive: %.2f\n",
                        reporter.at("writevReadvRoundTrip") / reporter.at("sendReceiveRoundTrip"));
    });
}
