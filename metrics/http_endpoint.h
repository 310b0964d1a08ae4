// The small HTTP endpoint from which a scraper reads the metrics: GET /metrics, served on a
// thread of its own with the text that the program's callback writes.
//
// The endpoint's header names no HTTP or socket library, so that a program that includes it sees
// none of their names beside the toolkit's.
#pragma once

#include "metrics/exposition_writer.h"
#include "metrics/listen_address.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct MetricsEndpointState;

// What one scraper may take of the endpoint.
struct EndpointLimits {
    std::size_t requestBytes = 8192;        // a request's head, and its body, each at most this
    std::uint32_t connections = 16;         // open at once; a connection beyond is closed at once
    std::uint32_t requestTimeoutMs = 5000;  // for a whole request to arrive, and for the reply
};

// Writes the program's metrics into the writer (already started in the format asked for). Called
// on the endpoint's thread, once for each GET /metrics, never twice at once; it reads the
// program's state (atomics, or a lock that it holds only while it reads) and returns promptly.
// No scraper's behaviour reaches it: it runs only for a request that has arrived whole, and no
// network transfer waits while it runs.
using ExpositionSource = std::function<void(ExpositionWriter& writer)>;

// Answers, on every connection (HTTP/1.1 keep-alive or HTTP/1.0):
//   GET /metrics  200, the exposition in the format that the Accept header asks for
//                 (formatForAccept), with that format's Content-Type;
//   GET /         200, one line of text that points to /metrics;
//   GET other     404; any other method 405 (Allow: GET), then the connection is closed;
//   a request whose head or body exceeds requestBytes: 431 or 413, then the connection is
//   closed; a malformed one: 400, then closed. A query string is ignored.
// A connection on which no whole request arrives within requestTimeoutMs (from its opening, or
// from the previous reply) is closed, and so is one whose reply cannot be delivered in that time.
class MetricsEndpoint {
public:
    MetricsEndpoint(ExpositionSource source, EndpointLimits limits = {});
    // Stops the endpoint (as stop()).
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Listens on address and starts the endpoint's thread; returns at once. False when it cannot
    // listen there (the address is no local one, the port is taken, ...) or was started already,
    // with *error saying why in one phrase; then nothing is left open.
    bool start(const ListenAddress& address, std::string* error);
    // The TCP port listened on, the system's choice when the address gave 0; 0 when not started.
    std::uint16_t port() const;
    // Closes the listener and every connection and joins the thread; the source is not called
    // after it returns. Nothing when not started; safe to call twice.
    void stop();

private:
    ExpositionSource source_;
    EndpointLimits limits_;
    std::unique_ptr<MetricsEndpointState> state;
};
