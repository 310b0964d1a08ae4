// What a transfer's wait costs on Winsock beside the transfer itself and beside the ways to learn
// without waiting whether a receive would block: the figures behind the Windows build's choice
// between trying first and waiting first. Windows only (it asks Winsock for FIONREAD, which the
// POSIX stand-in does not have); run under Wine here.
//
//   winsock_try_cost [CALLS]
//
// On one loopback socket with datagrams of 32 bytes queued, CALLS times each (default 20000):
// a select for reading that finds a datagram, a select for writing, ioctlsocket(FIONREAD) with a
// datagram queued and with none, recvfrom of a queued datagram, sendto to the socket itself, and
// recvfrom on a non-blocking socket with nothing queued (the would-block answer). Prints the
// median of the passes of each, in microseconds per call.
#include "toolkit/platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kDatagram = 32;
// Datagrams queued before the receives are timed: no more than the socket's buffer holds.
constexpr int kQueued = 200;

double secondsNow() {
    static std::int64_t frequency = 0;
    if (frequency == 0) platform::QueryPerformanceFrequency(&frequency);
    std::int64_t counter = 0;
    platform::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter) / static_cast<double>(frequency);
}

struct Socket {
    platform::SOCKET s;
    platform::sockaddr_in self;
};

Socket loopbackSocket() {
    Socket k;
    k.s = platform::socket(AF_INET, SOCK_DGRAM, 0);
    std::memset(&k.self, 0, sizeof k.self);
    k.self.sin_family = AF_INET;
    k.self.sin_addr.s_addr = platform::htonl(0x7F000001u);
    int length = static_cast<int>(sizeof k.self);
    if (k.s == INVALID_SOCKET ||
        platform::bind(k.s, reinterpret_cast<platform::sockaddr*>(&k.self), length) != 0 ||
        platform::getsockname(k.s, reinterpret_cast<platform::sockaddr*>(&k.self), &length) != 0) {
        std::fprintf(stderr, "winsock_try_cost: no loopback socket (error %d)\n",
                     platform::WSAGetLastError());
        std::exit(1);
    }
    return k;
}

void sendOne(const Socket& from, const Socket& to) {
    char data[kDatagram] = "queued";
    platform::sendto(from.s, data, kDatagram, 0,
                     reinterpret_cast<const platform::sockaddr*>(&to.self), sizeof to.self);
}

// Microseconds per call of body, the median of passes passes of calls calls each; prepare runs
// before each pass, untimed.
double perCall(int passes, int calls, const std::function<void()>& prepare,
               const std::function<void()>& body) {
    std::vector<double> each;
    for (int pass = 0; pass < passes; ++pass) {
        prepare();
        const double start = secondsNow();
        for (int i = 0; i < calls; ++i) body();
        each.push_back((secondsNow() - start) * 1e6 / calls);
    }
    std::sort(each.begin(), each.end());
    return each[each.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (calls < kQueued) {
        std::fprintf(stderr, "usage: winsock_try_cost [CALLS], CALLS %d or more\n", kQueued);
        return 2;
    }
    platform::WSADATA data;
    if (platform::WSAStartup(0x0101, &data) != 0) return 1;
    const Socket server = loopbackSocket();
    const Socket client = loopbackSocket();
    const auto nothing = [] {};
    char buffer[512];
    const auto receiveOne = [&] {
        platform::sockaddr_in from;
        int fromLength = static_cast<int>(sizeof from);
        return platform::recvfrom(server.s, buffer, sizeof buffer, 0,
                                  reinterpret_cast<platform::sockaddr*>(&from), &fromLength);
    };
    const auto drain = [&] {
        platform::u_long queued = 0;
        while (platform::ioctlsocket(server.s, static_cast<long>(FIONREAD), &queued) == 0 &&
               queued > 0)
            receiveOne();
    };
    const auto selectOnce = [&](bool writing) {
        platform::fd_set set;
        platform::fdZero(&set);
        platform::fdSet(server.s, &set);
        platform::timeval zero{0, 0};
        return platform::select(0, writing ? nullptr : &set, writing ? &set : nullptr, nullptr,
                                &zero);
    };
    const auto fionread = [&] {
        platform::u_long queued = 0;
        return platform::ioctlsocket(server.s, static_cast<long>(FIONREAD), &queued);
    };

    struct Row {
        const char* what;
        double microseconds;
    };
    std::vector<Row> rows;
    drain();
    sendOne(client, server);
    rows.push_back({"select for reading, a datagram queued",
                    perCall(5, calls, nothing, [&] { selectOnce(false); })});
    rows.push_back({"select for writing", perCall(5, calls, nothing, [&] { selectOnce(true); })});
    rows.push_back(
        {"ioctlsocket FIONREAD, a datagram queued", perCall(5, calls, nothing, fionread)});
    drain();
    rows.push_back({"ioctlsocket FIONREAD, nothing queued", perCall(5, calls, nothing, fionread)});
    // Passes of kQueued receives, each after the queue was filled, so that every timed receive
    // finds a datagram; and as many sends, each pass after the queue was emptied.
    const int passes = std::max(5, calls / kQueued);
    const auto fill = [&] {
        drain();
        for (int i = 0; i < kQueued; ++i) sendOne(client, server);
    };
    rows.push_back({"recvfrom, a datagram queued", perCall(passes, kQueued, fill, receiveOne)});
    rows.push_back({"sendto", perCall(passes, kQueued, drain, [&] { sendOne(server, server); })});
    drain();
    platform::u_long on = 1;
    platform::ioctlsocket(server.s, static_cast<long>(FIONBIO), &on);
    rows.push_back({"recvfrom, non-blocking, nothing queued (would block)",
                    perCall(5, calls, nothing, receiveOne)});

    std::printf(
        "winsock_try_cost: median of the passes (%d calls each; receives and sends: "
        "%d passes of %d)\n",
        calls, passes, kQueued);
    for (const Row& row : rows)
        std::printf("  %-55s %8.2f us per call\n", row.what, row.microseconds);
    platform::closesocket(server.s);
    platform::closesocket(client.s);
    platform::WSACleanup();
    return 0;
}
