// Drives a UDP echo server on loopback and measures it: client sockets in ping-pong (one datagram
// outstanding each) or with several datagrams in flight each, every reply checked, bounded in
// count and in time. Prints what it sent, what came back right, wrong or not at all, round trips
// per second and the latency's p50 and p99.
//
//   load_generator --port P [--host 127.0.0.1|::1] [--sockets N] [--in-flight K] [--seconds S]
//                  [--warmup S] [--count C] [--timeout-ms T] [--payload B]
//                  [--wait auto|spin|block]
//
// The host is a loopback address of either family (127.x.x.x, or ::1 for IPv6); the client
// sockets are of its family.
//
// Each client socket has a thread of its own, so that one socket waiting for its reply never
// holds up another. With --wait spin the threads poll their sockets without sleeping, which keeps
// their own wake-ups out of the figures; auto (the default) spins when the machine has a core per
// socket and two more, and blocks in the receive otherwise.
//
// A datagram's text is "L<socket>-<sequence>-" and letters, B bytes without a zero byte; its reply
// must be the service's 512 bytes for exactly that text ("SERVER RECEIVED: ", the text, a line
// feed, zero bytes), from the server's address and port. A datagram whose correct reply has not
// come within T milliseconds is lost; a correct reply that comes after that is counted late.
// Replies during the first S seconds of warm-up are checked and counted but not measured. Sending
// stops after --seconds of measuring, or as soon as one socket has sent its share of --count
// (the others stop with it, so that the measured time always has the full load); then each
// socket waits at most T for its outstanding replies.
//
// The last line is one "result key=value ..." line for scripts. Exit status: 0 when no reply was
// wrong and, in ping-pong, none was lost; 1 otherwise; 2 for bad arguments or a socket failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReplySize = 512;
constexpr char kPrefix[] = "SERVER RECEIVED: ";
constexpr int kPrefixLength = sizeof kPrefix - 1;
// "L" + 3 digits + "-" + 12 digits + "-": the part of a datagram's text that names it.
constexpr int kTagLength = 18;
// The longest text whose reply still carries its line feed.
constexpr int kMaxPayload = kReplySize - 1 - kPrefixLength - 1;
constexpr int kMaxSockets = 256;
constexpr int kMaxInFlight = 64;
// Latencies kept per socket at most; beyond that the percentiles are those of the first ones.
constexpr std::size_t kMaxSamples = 8u << 20;

struct Options {
    std::string host = "127.0.0.1";
    int port = -1;
    int sockets = 1;
    int inFlight = 1;
    double seconds = 2.0;
    double warmup = 0.2;
    std::uint64_t count = 10000000;
    int timeoutMs = 1000;
    int payload = 64;
    // Whether each client thread polls its socket without sleeping (spin) or sleeps in the
    // receive (block). Spinning keeps the client's own wake-ups out of the round trip, so that
    // the figures are the server's; it needs a core per socket beside the server's.
    enum class Wait { automatic, spin, block } wait = Wait::automatic;
    bool spin = false;  // what wait comes to on this machine
};

// What every client thread reads; written before the threads start, except the stop flag.
// A socket address of either family.
union Address {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

struct Run {
    Options options;
    Address server{};
    socklen_t serverLength = 0;
    std::uint64_t perSocketCount = 0;
    Clock::time_point measureFrom;   // end of the warm-up
    Clock::time_point measureUntil;  // sending stops here at the latest
    Clock::duration timeout{};
    // Set once, by the first socket that has sent its share: the others then stop sending too, so
    // that the measured time holds the full load.
    std::atomic<bool> stopped{false};
    std::atomic<std::int64_t> stoppedAt{0};  // nanoseconds of Clock, when stopped was set
};

struct Outstanding {
    bool used = false;
    std::uint64_t sequence = 0;
    Clock::time_point sentAt;
};

struct Client {
    int index = 0;
    int fd = -1;
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t wrong = 0;
    std::uint64_t lost = 0;
    std::uint64_t late = 0;
    std::uint64_t measured = 0;                // correct replies inside the measured time
    std::vector<std::uint32_t> latencies;      // nanoseconds, of the measured replies
    std::vector<std::uint64_t> lostSequences;  // to tell a late reply from one never owed
    int error = 0;  // errno of a failed socket call; the thread then stops
};

// The datagram text for a sequence number of a socket: B bytes, none of them zero.
void formatText(int socketIndex, std::uint64_t sequence, int payload, char* text) {
    text[0] = 'L';
    for (int i = 3, v = socketIndex; i >= 1; --i, v /= 10)
        text[i] = static_cast<char>('0' + v % 10);
    text[4] = '-';
    std::uint64_t v = sequence;
    for (int i = 16; i >= 5; --i, v /= 10) text[i] = static_cast<char>('0' + v % 10);
    text[17] = '-';
    for (int i = kTagLength; i < payload; ++i) text[i] = static_cast<char>('a' + i % 26);
}

// The reply the service owes a text of length bytes without zero bytes (at most kMaxPayload):
// the prefix, the text, a line feed, zero bytes up to 512.
void expectedReply(const char* text, int length, char* reply) {
    std::memset(reply, 0, kReplySize);
    std::memcpy(reply, kPrefix, kPrefixLength);
    std::memcpy(reply + kPrefixLength, text, static_cast<std::size_t>(length));
    reply[kPrefixLength + length] = '\n';
}

// Reads the socket index and the sequence number that a reply names; false when it names none.
bool readTag(const char* reply, int length, int* socketIndex, std::uint64_t* sequence) {
    if (length < kPrefixLength + kTagLength) return false;
    if (std::memcmp(reply, kPrefix, kPrefixLength) != 0) return false;
    const char* tag = reply + kPrefixLength;
    if (tag[0] != 'L' || tag[4] != '-' || tag[17] != '-') return false;
    int parsedSocket = 0;
    for (int i = 1; i <= 3; ++i) {
        if (tag[i] < '0' || tag[i] > '9') return false;
        parsedSocket = parsedSocket * 10 + (tag[i] - '0');
    }
    std::uint64_t number = 0;
    for (int i = 5; i <= 16; ++i) {
        if (tag[i] < '0' || tag[i] > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(tag[i] - '0');
    }
    *socketIndex = parsedSocket;
    *sequence = number;
    return true;
}

std::int64_t nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void stopSending(Run& run, Clock::time_point now) {
    bool expected = false;
    if (run.stopped.compare_exchange_strong(expected, true)) run.stoppedAt.store(nanoseconds(now));
}

void serve(Run& run, Client& client) {
    const Options& o = run.options;
    std::vector<Outstanding> slots(static_cast<std::size_t>(o.inFlight));
    int outstanding = 0;
    std::uint64_t nextSequence = 0;
    bool sending = true;
    char text[kMaxPayload];
    char expected[kReplySize];
    // Room for the largest datagram, so that a reply of the wrong size shows its true size.
    static thread_local char reply[65536];

    auto send = [&](Clock::time_point now) {
        Outstanding* slot = nullptr;
        for (Outstanding& s : slots)
            if (!s.used) {
                slot = &s;
                break;
            }
        if (slot == nullptr) return;  // every place taken: called only while one is free
        formatText(client.index, nextSequence, o.payload, text);
        slot->used = true;
        slot->sequence = nextSequence;
        slot->sentAt = now;
        ++nextSequence;
        ++outstanding;
        ++client.sent;
        if (::sendto(client.fd, text, static_cast<std::size_t>(o.payload), 0, &run.server.any,
                     run.serverLength) < 0) {
            // The datagram never left: it stays outstanding and is lost when its time is up.
            if (errno != ENOBUFS && errno != EAGAIN) client.error = errno;
        }
    };

    auto expire = [&](Clock::time_point now) {
        for (Outstanding& s : slots)
            if (s.used && now - s.sentAt > run.timeout) {
                s.used = false;
                --outstanding;
                ++client.lost;
                if (client.lostSequences.size() < 100000)
                    client.lostSequences.push_back(s.sequence);
            }
    };

    auto mayStillSend = [&](Clock::time_point now) {
        if (!sending) return false;
        if (run.stopped.load(std::memory_order_relaxed) || now >= run.measureUntil ||
            client.sent >= run.perSocketCount) {
            stopSending(run, now);
            sending = false;
        }
        return sending;
    };

    // Takes one received datagram: a correct reply frees its datagram's place; a correct reply
    // for a datagram already given up is late; anything else (wrong size, sender or content,
    // another socket's text, a second reply) is wrong.
    auto check = [&](Clock::time_point now, const char* data, int length, const Address& from,
                     socklen_t fromLength) {
        const bool fromServer = fromLength == run.serverLength &&
                                from.any.sa_family == run.server.any.sa_family &&
                                (from.any.sa_family == AF_INET
                                     ? from.v4.sin_port == run.server.v4.sin_port &&
                                           from.v4.sin_addr.s_addr == run.server.v4.sin_addr.s_addr
                                     : from.v6.sin6_port == run.server.v6.sin6_port &&
                                           std::memcmp(&from.v6.sin6_addr, &run.server.v6.sin6_addr,
                                                       sizeof from.v6.sin6_addr) == 0);
        int tagSocket = -1;
        std::uint64_t sequence = 0;
        if (!fromServer || length != kReplySize || !readTag(data, length, &tagSocket, &sequence) ||
            tagSocket != client.index) {
            ++client.wrong;
            return;
        }
        formatText(client.index, sequence, o.payload, text);
        expectedReply(text, o.payload, expected);
        if (std::memcmp(data, expected, kReplySize) != 0) {
            ++client.wrong;
            return;
        }
        Outstanding* slot = nullptr;
        for (Outstanding& s : slots)
            if (s.used && s.sequence == sequence) slot = &s;
        if (slot == nullptr) {
            const auto at =
                std::find(client.lostSequences.begin(), client.lostSequences.end(), sequence);
            if (at == client.lostSequences.end()) {
                ++client.wrong;
                return;
            }
            client.lostSequences.erase(at);
            ++client.late;
            return;
        }
        slot->used = false;
        --outstanding;
        ++client.answered;
        if (now >= run.measureFrom && now < run.measureUntil &&
            !run.stopped.load(std::memory_order_relaxed)) {
            ++client.measured;
            if (client.latencies.size() < kMaxSamples) {
                const std::int64_t ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now - slot->sentAt)
                        .count();
                client.latencies.push_back(static_cast<std::uint32_t>(
                    std::min<std::int64_t>(ns, std::numeric_limits<std::uint32_t>::max())));
            }
        }
    };

    Clock::time_point now = Clock::now();
    while (outstanding < o.inFlight && mayStillSend(now)) send(now);

    while (client.error == 0 && (outstanding > 0 || mayStillSend(now))) {
        Address from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(client.fd, reply, sizeof reply, o.spin ? MSG_DONTWAIT : 0,
                                     &from.any, &fromLength);
        now = Clock::now();
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                client.error = errno;
                break;
            }
        } else {
            check(now, reply, static_cast<int>(n), from, fromLength);
        }
        expire(now);
        while (outstanding < o.inFlight && mayStillSend(now)) send(now);
    }
}

bool parseNumber(const char* text, double low, double high, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
    *value = v;
    return true;
}

bool parseOptions(int argc, char** argv, Options* o) {
    struct Numeric {
        const char* name;
        double low, high;
        double value;
    } numbers[] = {
        {"--port", 1, 65535, -1},
        {"--sockets", 1, kMaxSockets, static_cast<double>(o->sockets)},
        {"--in-flight", 1, kMaxInFlight, static_cast<double>(o->inFlight)},
        {"--seconds", 0.01, 600, o->seconds},
        {"--warmup", 0, 60, o->warmup},
        {"--count", 1, 1e9, static_cast<double>(o->count)},
        {"--timeout-ms", 1, 60000, static_cast<double>(o->timeoutMs)},
        {"--payload", kTagLength, kMaxPayload, static_cast<double>(o->payload)},
    };
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "load_generator: %s needs a value\n", name.c_str());
            return false;
        }
        const char* value = argv[i + 1];
        if (name == "--host") {
            o->host = value;
            continue;
        }
        if (name == "--wait") {
            if (std::strcmp(value, "auto") == 0)
                o->wait = Options::Wait::automatic;
            else if (std::strcmp(value, "spin") == 0)
                o->wait = Options::Wait::spin;
            else if (std::strcmp(value, "block") == 0)
                o->wait = Options::Wait::block;
            else {
                std::fprintf(stderr, "load_generator: --wait is auto, spin or block, not %s\n",
                             value);
                return false;
            }
            continue;
        }
        Numeric* option = nullptr;
        for (Numeric& n : numbers)
            if (name == n.name) option = &n;
        if (option == nullptr) {
            std::fprintf(stderr, "load_generator: unknown option %s\n", name.c_str());
            return false;
        }
        if (!parseNumber(value, option->low, option->high, &option->value)) {
            std::fprintf(stderr, "load_generator: %s must be a number from %g to %g, not %s\n",
                         name.c_str(), option->low, option->high, value);
            return false;
        }
    }
    if (numbers[0].value < 0) {
        std::fprintf(stderr, "load_generator: --port is needed\n");
        return false;
    }
    o->port = static_cast<int>(numbers[0].value);
    o->sockets = static_cast<int>(numbers[1].value);
    o->inFlight = static_cast<int>(numbers[2].value);
    o->seconds = numbers[3].value;
    o->warmup = numbers[4].value;
    o->count = static_cast<std::uint64_t>(numbers[5].value);
    o->timeoutMs = static_cast<int>(numbers[6].value);
    o->payload = static_cast<int>(numbers[7].value);
    // Spinning threads on a machine without a core to spare for the server would measure the
    // scheduler instead: a core per socket, one for the server and one for the rest.
    const unsigned cores = std::thread::hardware_concurrency();
    o->spin = o->wait == Options::Wait::spin || (o->wait == Options::Wait::automatic &&
                                                 cores >= static_cast<unsigned>(o->sockets) + 2);
    return true;
}

double percentile(std::vector<std::uint32_t>& samples, double fraction) {
    if (samples.empty()) return 0;
    const std::size_t at =
        std::min(samples.size() - 1,
                 static_cast<std::size_t>(fraction * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.end());
    return samples[at] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    if (!parseOptions(argc, argv, &run.options)) {
        std::fprintf(stderr,
                     "usage: load_generator --port P [--host 127.0.0.1|::1] [--sockets N] "
                     "[--in-flight K] [--seconds S] [--warmup S] [--count C] "
                     "[--timeout-ms T] [--payload B] [--wait auto|spin|block]\n");
        return 2;
    }
    const Options& o = run.options;
    // Load goes to this machine only: 127.x.x.x, or ::1.
    const bool ipv6 = o.host.find(':') != std::string::npos;
    if (ipv6) {
        run.server.v6.sin6_family = AF_INET6;
        run.server.v6.sin6_port = htons(static_cast<std::uint16_t>(o.port));
        run.serverLength = sizeof run.server.v6;
        if (::inet_pton(AF_INET6, o.host.c_str(), &run.server.v6.sin6_addr) != 1 ||
            !IN6_IS_ADDR_LOOPBACK(&run.server.v6.sin6_addr)) {
            std::fprintf(stderr, "load_generator: --host must be a loopback address (::1)\n");
            return 2;
        }
    } else {
        run.server.v4.sin_family = AF_INET;
        run.server.v4.sin_port = htons(static_cast<std::uint16_t>(o.port));
        run.serverLength = sizeof run.server.v4;
        if (::inet_pton(AF_INET, o.host.c_str(), &run.server.v4.sin_addr) != 1 ||
            (ntohl(run.server.v4.sin_addr.s_addr) >> 24) != 127) {
            std::fprintf(stderr, "load_generator: --host must be a loopback address (127.x.x.x)\n");
            return 2;
        }
    }
    run.perSocketCount =
        std::max<std::uint64_t>(1, o.count / static_cast<std::uint64_t>(o.sockets));
    run.timeout = std::chrono::milliseconds(o.timeoutMs);

    std::vector<Client> clients(static_cast<std::size_t>(o.sockets));
    for (int i = 0; i < o.sockets; ++i) {
        Client& c = clients[static_cast<std::size_t>(i)];
        c.index = i;
        c.fd = ::socket(run.server.any.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        Address self{};
        if (ipv6) {
            self.v6.sin6_family = AF_INET6;
            self.v6.sin6_addr = in6addr_loopback;
        } else {
            self.v4.sin_family = AF_INET;
            self.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        // The receive wait wakes at least twice per time-out, to give up on a lost datagram.
        const int wakeMs = std::max(1, o.timeoutMs / 2);
        timeval wake{};
        wake.tv_sec = wakeMs / 1000;
        wake.tv_usec = static_cast<suseconds_t>(wakeMs % 1000) * 1000;
        if (c.fd < 0 || ::bind(c.fd, &self.any, run.serverLength) != 0 ||
            ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake) != 0) {
            std::fprintf(stderr, "load_generator: client socket: %s\n", std::strerror(errno));
            return 2;
        }
        c.latencies.reserve(std::min<std::size_t>(kMaxSamples, run.perSocketCount));
    }

    const Clock::time_point start = Clock::now();
    run.measureFrom = start + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(o.warmup));
    run.measureUntil = run.measureFrom + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(o.seconds));
    std::vector<std::thread> threads;
    threads.reserve(clients.size());
    for (Client& c : clients) threads.emplace_back([&run, &c] { serve(run, c); });
    for (std::thread& t : threads) t.join();

    Client total;
    std::vector<std::uint32_t> latencies;
    int error = 0;
    for (Client& c : clients) {
        total.sent += c.sent;
        total.answered += c.answered;
        total.wrong += c.wrong;
        total.lost += c.lost;
        total.late += c.late;
        total.measured += c.measured;
        latencies.insert(latencies.end(), c.latencies.begin(), c.latencies.end());
        if (c.error != 0) error = c.error;
        ::close(c.fd);
    }
    const std::int64_t stoppedAt = run.stoppedAt.load();
    const std::int64_t until = std::min(nanoseconds(run.measureUntil),
                                        stoppedAt != 0 ? stoppedAt : nanoseconds(run.measureUntil));
    const double measuredSeconds =
        std::max(0.0, static_cast<double>(until - nanoseconds(run.measureFrom)) / 1e9);
    const double rate =
        measuredSeconds > 0 ? static_cast<double>(total.measured) / measuredSeconds : 0;
    const double p50 = percentile(latencies, 0.50);
    const double p99 = percentile(latencies, 0.99);
    const double worst =
        latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()) / 1000.0;

    std::printf(
        "load_generator: %s:%d, %d socket(s), %d in flight each%s, %d-byte datagrams, "
        "clients %s\n",
        o.host.c_str(), o.port, o.sockets, o.inFlight, o.inFlight == 1 ? " (ping-pong)" : "",
        o.payload, o.spin ? "spinning" : "blocking in the receive");
    std::printf("  sent %" PRIu64 ", answered %" PRIu64 ", wrong %" PRIu64 ", lost %" PRIu64
                ", late %" PRIu64 "\n",
                total.sent, total.answered, total.wrong, total.lost, total.late);
    std::printf(
        "  %.2f s measured after %.2f s of warm-up: %.0f round trips per second; latency "
        "p50 %.1f us, p99 %.1f us, max %.1f us\n",
        measuredSeconds, o.warmup, rate, p50, p99, worst);
    if (error != 0) std::printf("  a socket call failed: %s\n", std::strerror(error));
    std::printf("result sent=%" PRIu64 " answered=%" PRIu64 " wrong=%" PRIu64 " lost=%" PRIu64
                " late=%" PRIu64
                " measured_seconds=%.3f round_trips_per_second=%.1f p50_us=%.2f"
                " p99_us=%.2f max_us=%.2f wait=%s\n",
                total.sent, total.answered, total.wrong, total.lost, total.late, measuredSeconds,
                rate, p50, p99, worst, o.spin ? "spin" : "block");
    if (error != 0) return 2;
    if (total.wrong != 0 || (o.inFlight == 1 && total.lost != 0)) {
        std::printf("load_generator: FAILED: %" PRIu64 " wrong, %" PRIu64 " lost\n", total.wrong,
                    total.lost);
        return 1;
    }
    return 0;
}
