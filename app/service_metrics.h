// The service's counters for Prometheus: their exposition, and the endpoint that serves it.
#pragma once

#include "app/service_snapshot.h"
#include "metrics/exposition_writer.h"
#include "metrics/listen_address.h"

// Writes the counters of one snapshot into writer (started in the format asked for), each family
// once, every sample present from the start with its count so far:
//   morvane_answered_total                      datagrams answered with a whole reply
//   morvane_dropped_total{reason="reply_limit"} left unanswered by the reply limit
//   morvane_dropped_total{reason="empty"}       datagrams of no bytes, which get no reply
//   morvane_dropped_total{reason="send_failed"} whose reply did not go out whole
//   morvane_received_bytes_total                bytes taken, at most 512 of each datagram
//   morvane_sent_bytes_total                    bytes of the replies sent
//   morvane_receive_errors_total                receives that took no datagram
// Every datagram taken is answered or dropped for one reason. While the Session-Reflector runs
// (stampServed), its counters follow:
//   morvane_stamp_received_total                test packets of any size
//   morvane_stamp_answered_total                answered with a whole reply
//   morvane_stamp_dropped_total{reason="short"} shorter than 44 octets, never answered
//   morvane_stamp_dropped_total{reason="reply_limit"}
//   morvane_stamp_received_bytes_total, morvane_stamp_sent_bytes_total
void writeServiceMetrics(const ServiceSnapshot& snapshot, ExpositionWriter& writer);

// Starts serving GET /metrics at address with the latest snapshot from exchange, read on the
// endpoint's own thread: the service's loop never waits for a scraper. The endpoint lives until
// the process ends, as the exchange must. Prints through the toolkit's printer (after
// NAVRILstartup) one line: "morvane: metrics at http://ADDR:PORT/metrics" with the port listened
// on, or, when it cannot listen there, "morvane: --metrics: cannot listen on ADDR:PORT: <why>";
// the service runs either way, as it does when its UDP port cannot be bound. True when serving.
bool startServiceMetrics(const ServiceSnapshotExchange* exchange, const ListenAddress& address);
