// The echo service with the Session-Reflector and the IPv6 endpoints beside it: one thread serving
// every endpoint through the toolkit's readiness wait.
#pragma once

#include "app/echo_server.h"
#include "app/reply_limiter.h"
#include "app/service_snapshot.h"
#include "app/stamp_reflector.h"
#include "toolkit/net/udp_endpoint.h"

#include <cstdint>

// The most a UDP datagram over IPv4 carries is 65,507 bytes, over IPv6 65,527: the reflector's
// buffers take any packet whole, so that its reply always has the packet's size.
constexpr std::int32_t kReflectorBufferSize = 65536;

// The reflector's endpoint between two packets: what the loop keeps. Large (two buffers of
// kReflectorBufferSize): made with new.
struct ReflectorLoop {
    NAVRILnet_udp_c* endpoint;
    StampReflector* reflector;
    ReplyLimiter* limiter;              // null: every packet of 44 octets or more answered
    ServiceSnapshot* counts;            // the service's counts, shared with the echo loop
    ServiceSnapshotExchange* snapshot;  // null: nothing counted
    // Packets are taken with their destination and TTL (where the system gives them); bound to
    // every address, each reply leaves from the packet's destination.
    bool details;
    bool replyFromDestination;
    // An IPv6 endpoint: senders and destinations as address values, the hop limit for the TTL,
    // the reply limit per /64.
    bool ipv6;
    std::int32_t failuresInARow;
    char buffer[kReflectorBufferSize];
    char reply[kReflectorBufferSize];
};

// Makes the reflector's endpoint and binds it on settings' stampPort and address (init's
// messages when it cannot: a port taken or forbidden is reported as the echo port's is), its own
// reply limiter and the reflector (stateful as settings say); fills loop. Returns init's result:
// 1 when bound, else 0. With ipv6, the same on settings' ipv6Address (IPv6-only, beside the IPv4
// one on the same port).
std::int32_t openReflector(const EchoSettings& settings, ServiceSnapshot* counts,
                           ReflectorLoop* loop, bool ipv6 = false);

// One pass of the reflector: receives one packet (BLOCKING, without a time limit), takes T2 as
// soon as it is read, and answers a packet of 44 octets or more, within the reply limit, with a
// reply of its size from the port it came to; a shorter one is counted and dropped. Returns as
// serveEchoDatagram does: false when the loop should pause before the next pass.
bool serveReflectorPacket(ReflectorLoop* loop);

// Opens the endpoints that settings ask for (the echo service on IPv4 unless an IPv6 address is
// the one served, on IPv6 with an ipv6Address, and the reflector likewise with a stampPort) and
// serves them for ever on this thread: waits until any has a datagram, then serves one datagram
// of each that has (none can hold up another for longer than a datagram). An endpoint that could
// not be bound is left out of the wait, so the others still run; with none, or when a pass asks
// for it, the loop rests about a second, as the echo loop does. Does not return.
void runServiceEndpoints(const EchoSettings& settings);
