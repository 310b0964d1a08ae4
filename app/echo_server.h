// The echo service on UDP port 8001: every datagram is answered, at its sender's address, with 512
// bytes holding "SERVER RECEIVED: ", the received text, a line feed and zero bytes.
#pragma once

#include "app/service_snapshot.h"
#include "common/service_constants.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/thread/thread.h"

#include <cstdint>

class ReplyLimiter;

// The service's UDP port; read once by startServer.
extern std::int32_t serverPort;
// The service's one endpoint, made by runEchoServer; it lives on the heap until the process ends.
extern NAVRILnet_udp_c* serverEndpoint;

// Size of the receive buffer and of every reply datagram.
constexpr std::int32_t echoBufferSize = ECHO_REPLY_SIZE;

// How long the loop rests after a pass that could not have received anything.
constexpr platform::DWORD kRetryPauseMilliseconds = 1000;

// Starts the toolkit and runs the echo service on serverPort. Does not return.
void startServer();

// What the service does beyond answering every datagram on every address; the defaults are
// the service as startServer runs it.
struct EchoSettings {
    std::int32_t port = ECHO_PORT;
    // The local address to bind, network byte order; 0: every address (init(port)).
    std::uint32_t bindIPNumber = 0;
    // Whether the IPv4 endpoint is served: false when the one address to serve is an IPv6 one.
    bool serveIPv4 = true;
    // The IPv6 endpoint's local address (its port unread: port and stampPort are used); the
    // any-address :: is every IPv6 address. Family NONE: no IPv6 endpoint.
    NAVRILnet_address_c ipv6Address;
    // At most this many replies per second to one source address (ReplyLimiter); 0: no limit.
    std::int32_t replyLimit = 0;
    // Where the counters are published after every datagram and every receive that took none;
    // null: nowhere, nothing counted.
    ServiceSnapshotExchange* snapshot = nullptr;
    // Whether every datagram is also recorded in the endpoint's traffic statistics (receive
    // bandwidths, burstiness), which then go into the snapshot. Costs clock readings and two
    // passes over 100 values per datagram.
    bool feedStatistics = false;
    // The Session-Reflector's UDP port beside the echo service; 0: no reflector, the echo loop
    // alone, exactly as without it.
    std::int32_t stampPort = 0;
    // The reflector keeps a sequence per sender rather than copying the sender's.
    bool stampStateful = false;
};

// How many failed receives in a row, with no datagram between them, the loop retries at once
// before it takes them for a fault of the endpoint and pauses as for one that is not open.
constexpr std::int32_t kFailedReceivesBeforePause = 64;

// Opens and binds an endpoint on port and serves it for ever, one datagram at a time. The loop
// runs whether or not the port could be bound. A datagram of one byte or more is answered; an
// empty one is not. A failed receive on an open endpoint is retried at once (one client's bad
// datagram or closed port must not slow the others), until kFailedReceivesBeforePause of them
// come in a row with no datagram between: then, and when the endpoint is not open or the wait
// for a datagram failed, the loop pauses about a second before it tries again, so that a service
// that cannot work neither spins a processor nor floods its output. Bound to every address, each
// reply leaves from the address its datagram was sent to (where the platform lets it choose),
// so that a client with a connected socket takes it; bound to one, from that one. Does not
// return.
void runEchoServer(std::int32_t port);
// The same, with the settings' address (IPv4, or an IPv6 one served alone), reply limit, snapshot
// and statistics; with a stampPort or an IPv6 endpoint beside the IPv4 one, runServiceEndpoints
// (app/stamp_service.h).
void runEchoServer(const EchoSettings& settings);

// One endpoint of the echo service between two datagrams: what the loop keeps.
struct EchoLoop {
    NAVRILnet_udp_c* endpoint;
    ReplyLimiter* limiter;              // null: every datagram answered
    ServiceSnapshot* counts;            // the service's counts, published after every datagram
    ServiceSnapshotExchange* snapshot;  // null: nothing counted
    bool feedStatistics;
    // Bound to every address: datagrams are taken with their destination, and each reply leaves
    // from it.
    bool replyFromDestination;
    // An IPv6 endpoint: senders and destinations are taken as address values, the reply limit
    // counts per /64.
    bool ipv6;
    std::int32_t failuresInARow;
    char buffer[echoBufferSize];
    char temp[echoBufferSize];
};

// Makes serverEndpoint and binds it on settings' port and address (init's messages when it
// cannot), makes the reply limiter, and fills loop; counts is the record the loop counts in.
// Returns init's result: 1 when bound, else 0 (the loop runs all the same).
std::int32_t openEchoService(const EchoSettings& settings, ServiceSnapshot* counts, EchoLoop* loop);
// The same for the IPv6 endpoint, on settings' ipv6Address and port (IPv6-only, so that it shares
// the port with the IPv4 one); its endpoint is not serverEndpoint but one of its own.
std::int32_t openEchoServiceIPv6(const EchoSettings& settings, ServiceSnapshot* counts,
                                 EchoLoop* loop);
// One pass of the echo loop: receives one datagram (BLOCKING, without a time limit) and answers
// it as runEchoServer does. Returns true when the next pass may follow at once; false when it
// should pause first (the endpoint is not open, the wait failed, or kFailedReceivesBeforePause
// receives failed in a row).
bool serveEchoDatagram(EchoLoop* loop);

// A reply limiter for replyLimit replies per second, placed by a seed that differs from run to
// run; null for 0. Lives until the process ends.
ReplyLimiter* newReplyLimiter(std::int32_t replyLimit);

// The echo service on a thread of the toolkit's thread wrapper (made with new, started with
// create): run() is runEchoServer(settings) and does not return.
class EchoServiceThread : public NAVRILts_thread_c {
public:
    explicit EchoServiceThread(const EchoSettings& settings);
    void run() override;

private:
    EchoSettings settings;
};

// Writes into all echoBufferSize bytes of reply the answer to a datagram of length bytes at
// received: "SERVER RECEIVED: ", the received text, a line feed, then zero bytes. The text is
// the datagram's bytes up to its first zero byte, at most length and at most echoBufferSize of
// them (a negative length counts as 0). The formatted line is cut to echoBufferSize - 1
// characters, so a text longer than 493 characters loses its end and the line feed; the last
// byte is always zero. Reads nothing past received[length - 1].
void formatEchoReply(const char* received, std::int32_t length, char reply[echoBufferSize]);
