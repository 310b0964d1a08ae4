// The echo service on UDP port 8001: every datagram is answered, at its sender's address, with 512
// bytes holding "SERVER RECEIVED: ", the received text, a line feed and zero bytes.
#pragma once

#include "app/service_snapshot.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/thread/thread.h"

#include <cstdint>

// The service's UDP port; read once by startServer.
extern std::int32_t serverPort;
// The service's one endpoint, made by runEchoServer; it lives on the heap until the process ends.
extern NAVRILnet_udp_c* serverEndpoint;

// Size of the receive buffer and of every reply datagram.
constexpr std::int32_t echoBufferSize = 512;

// Starts the toolkit and runs the echo service on serverPort. Does not return.
void startServer();

// What the service does beyond answering every datagram on every address; the defaults are
// the service as startServer runs it.
struct EchoSettings {
    std::int32_t port = 8001;
    // The local address to bind, network byte order; 0: every address (init(port)).
    std::uint32_t bindIPNumber = 0;
    // At most this many replies per second to one source address (ReplyLimiter); 0: no limit.
    std::int32_t replyLimit = 0;
    // Where the counters are published after every datagram and every receive that took none;
    // null: nowhere, nothing counted.
    ServiceSnapshotExchange* snapshot = nullptr;
    // Whether every datagram is also recorded in the endpoint's traffic statistics (receive
    // bandwidths, burstiness), which then go into the snapshot. Costs clock readings and two
    // passes over 100 values per datagram.
    bool feedStatistics = false;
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
// that cannot work neither spins a processor nor floods its output. Does not return.
void runEchoServer(std::int32_t port);
// The same, with the settings' address, reply limit, snapshot and statistics.
void runEchoServer(const EchoSettings& settings);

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
