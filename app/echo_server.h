// The echo service on UDP port 8001: every datagram is answered, at its sender's address, with 512
// bytes holding "SERVER RECEIVED: ", the received text, a line feed and zero bytes.
#pragma once

#include "toolkit/net/udp_endpoint.h"

#include <cstdint>

// The service's UDP port; read once by startServer.
extern std::int32_t serverPort;
// The service's one endpoint, made by runEchoServer; it lives on the heap until the process ends.
extern NAVRILnet_udp_c* serverEndpoint;

// Size of the receive buffer and of every reply datagram.
constexpr std::int32_t echoBufferSize = 512;

// Starts the toolkit and runs the echo service on serverPort. Does not return.
void startServer();

// Opens and binds an endpoint on port and serves it for ever, one datagram at a time. The loop
// runs whether or not the port could be bound. A datagram of one byte or more is answered; an
// empty one is not. A failed receive on an open endpoint is retried at once (one client's bad
// datagram or closed port must not slow the others); when the endpoint is not open or the wait
// for a datagram failed, the loop pauses about a second before it tries again, so that a service
// that cannot work neither spins a processor nor floods its output. Does not return.
void runEchoServer(std::int32_t port);

// Writes into all echoBufferSize bytes of reply the answer to a datagram of length bytes at
// received: "SERVER RECEIVED: ", the received text, a line feed, then zero bytes. The text is
// the datagram's bytes up to its first zero byte, at most length and at most echoBufferSize of
// them (a negative length counts as 0). The formatted line is cut to echoBufferSize - 1
// characters, so a text longer than 493 characters loses its end and the line feed; the last
// byte is always zero. Reads nothing past received[length - 1].
void formatEchoReply(const char* received, std::int32_t length, char reply[echoBufferSize]);
