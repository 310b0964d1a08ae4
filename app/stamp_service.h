// The echo service with the Session-Reflector beside it: one thread serving both endpoints
// through the toolkit's readiness wait.
#pragma once

#include "app/echo_server.h"
#include "app/reply_limiter.h"
#include "app/service_snapshot.h"
#include "app/stamp_reflector.h"
#include "toolkit/net/udp_endpoint.h"

#include <cstdint>

// The most a UDP datagram over IPv4 carries is 65,507 bytes: the reflector's buffers take any
// packet whole, so that its reply always has the packet's size.
constexpr std::int32_t kReflectorBufferSize = 65536;

// The reflector's endpoint between two packets: what the loop keeps. Large (two buffers of
// kReflectorBufferSize): made with new.
struct ReflectorLoop {
    NAVRILnet_udp_c* endpoint;
    StampReflector* reflector;
    ReplyLimiter* limiter;              // null: every packet of 44 octets or more answered
    ServiceSnapshot* counts;            // the service's counts, shared with the echo loop
    ServiceSnapshotExchange* snapshot;  // null: nothing counted
    std::int32_t failuresInARow;
    char buffer[kReflectorBufferSize];
    char reply[kReflectorBufferSize];
};

// Makes the reflector's endpoint and binds it on settings' stampPort and address (init's
// messages when it cannot: a port taken or forbidden is reported as the echo port's is), its own
// reply limiter and the reflector (stateful as settings say); fills loop. Returns init's result:
// 1 when bound, else 0.
std::int32_t openReflector(const EchoSettings& settings, ServiceSnapshot* counts,
                           ReflectorLoop* loop);

// One pass of the reflector: receives one packet (BLOCKING, without a time limit), takes T2 as
// soon as it is read, and answers a packet of 44 octets or more, within the reply limit, with a
// reply of its size from the port it came to; a shorter one is counted and dropped. Returns as
// serveEchoDatagram does: false when the loop should pause before the next pass.
bool serveReflectorPacket(ReflectorLoop* loop);

// Opens both endpoints and serves them for ever on this thread: waits until either has a
// datagram, then serves one datagram of each that has (neither can hold up the other for longer
// than a datagram). An endpoint that could not be bound is left out of the wait, so the other
// still runs; with neither, or when a pass asks for it, the loop rests about a second, as the
// echo loop does. Does not return.
void runEchoAndReflector(const EchoSettings& settings);
