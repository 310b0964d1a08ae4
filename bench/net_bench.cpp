// The cost of the socket base's recording operations, and of a receive/send round trip through
// the UDP endpoint beside the same round trip on bare recvfrom/sendto, as ratios measured in the
// same run. Loopback only.
// The system's socket headers come before the platform layer's, which then keeps their
// spellings of the constants the two share.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "toolkit/net/socket_base.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"
#include "toolkit/runtime/startup.h"

#include "bench/ratio_reporter.h"
#include "bench/target_verdict.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void recordLatency(benchmark::State& state) {
    NAVRILnet_socketbase_c record;
    double sample = 0.001;
    for (auto _ : state) {
        record.recordLatency(sample);
        sample += 0.000001;
    }
    benchmark::DoNotOptimize(record.getLatencyJitter());
}
BENCHMARK(recordLatency);

void recordDataReceived(benchmark::State& state) {
    NAVRILnet_socketbase_c record;
    for (auto _ : state) record.recordDataReceived(512);
    benchmark::DoNotOptimize(record.getReceiveBurstiness());
}
BENCHMARK(recordDataReceived);

void recordDataSent(benchmark::State& state) {
    NAVRILnet_socketbase_c record;
    for (auto _ : state) record.recordDataSent(512);
    benchmark::DoNotOptimize(record.getAverageSendBandwidth());
}
BENCHMARK(recordDataSent);

// ---- Round trips on loopback ----------------------------------------------------------------
//
// A client socket sends 64 bytes to the server side, which takes it and sends it back; the client
// takes the answer. One iteration is one round trip, on one thread.

constexpr int kPayload = 64;

int systemSocket(sockaddr_in* bound) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("loopback socket");
        std::exit(1);
    }
    *bound = a;
    return s;
}

void bareSystemRoundTrip(benchmark::State& state) {
    sockaddr_in serverAddress, clientAddress;
    const int server = systemSocket(&serverAddress);
    const int client = systemSocket(&clientAddress);
    char out[kPayload] = "ping";
    char in[512];
    for (auto _ : state) {
        ::sendto(client, out, kPayload, 0, reinterpret_cast<sockaddr*>(&serverAddress),
                 sizeof serverAddress);
        sockaddr_in from;
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            ::recvfrom(server, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        ::sendto(server, in, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                 fromLen);
        ::recvfrom(client, in, sizeof in, 0, nullptr, nullptr);
    }
    ::close(server);
    ::close(client);
}
BENCHMARK(bareSystemRoundTrip);

// The endpoint's own port on the loopback address, where the benchmark's client sends.
sockaddr_in loopbackAddressOf(const NAVRILnet_udp_c& endpoint) {
    platform::sockaddr_in self{};
    int selfLen = sizeof self;
    platform::getsockname(static_cast<platform::SOCKET>(endpoint.socketDescriptor()),
                          reinterpret_cast<platform::sockaddr*>(&self), &selfLen);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = self.sin_port;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The service's round trip: receive BLOCKING, send DEFAULT_MODE (BLOCKING), both without a time
// limit (argument -1), or with a limit of 5 seconds (argument 5), which takes the other way of
// the transfers, a try without waiting before the wait.
void endpointRoundTrip(benchmark::State& state) {
    NAVRILnet_udp_c endpoint;
    endpoint.init(0);
    endpoint.setTimeout(static_cast<std::int32_t>(state.range(0)));
    sockaddr_in serverAddress = loopbackAddressOf(endpoint);
    sockaddr_in clientAddress;
    const int client = systemSocket(&clientAddress);
    char out[kPayload] = "ping";
    char in[512];
    for (auto _ : state) {
        ::sendto(client, out, kPayload, 0, reinterpret_cast<sockaddr*>(&serverAddress),
                 sizeof serverAddress);
        const std::int32_t n = endpoint.receive(in, sizeof in, NAVRILnet_udp_c::BLOCKING);
        endpoint.useReceiveAddressAsSendAddress();
        endpoint.send(in, n, NAVRILnet_udp_c::DEFAULT_MODE);
        ::recvfrom(client, in, sizeof in, 0, nullptr, nullptr);
    }
    endpoint.close();
    ::close(client);
}
BENCHMARK(endpointRoundTrip)->Arg(-1)->Arg(5);

// The round trip of the service bound to every address: the datagram's destination and TTL taken
// with it (receiveWithDetails), the answer sent from that destination (sendFrom), without a time
// limit as the service runs.
void endpointRoundTripWithDetails(benchmark::State& state) {
    NAVRILnet_udp_c endpoint;
    endpoint.init(0);
    if (endpoint.enableReceiveDetails() != 1) {
        state.SkipWithError("no receive details");
        return;
    }
    sockaddr_in serverAddress = loopbackAddressOf(endpoint);
    sockaddr_in clientAddress;
    const int client = systemSocket(&clientAddress);
    char out[kPayload] = "ping";
    char in[512];
    for (auto _ : state) {
        ::sendto(client, out, kPayload, 0, reinterpret_cast<sockaddr*>(&serverAddress),
                 sizeof serverAddress);
        const std::int32_t n =
            endpoint.receiveWithDetails(in, sizeof in, NAVRILnet_udp_c::BLOCKING);
        endpoint.useReceiveAddressAsSendAddress();
        endpoint.sendFrom(in, n, NAVRILnet_udp_c::DEFAULT_MODE,
                          endpoint.receiveDestinationIPNumber());
        ::recvfrom(client, in, sizeof in, 0, nullptr, nullptr);
    }
    endpoint.close();
    ::close(client);
}
BENCHMARK(endpointRoundTripWithDetails);
}  // namespace

int main(int argc, char** argv) {
    NAVRILstartup();
    return runBenchmarks(argc, argv, [](const RatioReporter& reporter) {
        for (const char* name : {"recordLatency", "recordDataReceived", "recordDataSent"})
            if (reporter.has(name)) {
                std::printf("%-20s %8.1f ns per call", name, reporter.at(name));
                printTarget("under 1000", reporter.at(name) < 1000.0);
            }
        for (const char* limit : {"-1", "5"}) {
            const std::string name = std::string("endpointRoundTrip/") + limit;
            if (reporter.has(name) && reporter.has("bareSystemRoundTrip"))
                std::printf(
                    "round trips per second, endpoint (limit %s) / bare recvfrom-sendto: "
                    "%.2f\n",
                    limit, reporter.at("bareSystemRoundTrip") / reporter.at(name));
        }
        if (reporter.has("endpointRoundTripWithDetails") && reporter.has("endpointRoundTrip/-1"))
            std::printf(
                "round trips per second, endpoint with details (receiveWithDetails, "
                "sendFrom) / endpoint (limit -1): %.2f\n",
                reporter.at("endpointRoundTrip/-1") / reporter.at("endpointRoundTripWithDetails"));
    });
}
