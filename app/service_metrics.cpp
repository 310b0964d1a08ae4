// The service's exposition, one table of counters, and its endpoint.
#include "app/service_metrics.h"

#include "metrics/http_endpoint.h"
#include "toolkit/runtime/print.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// One sample of a counter family: rows of one family follow one another, the first row giving
// the family's help. A counter of the snapshot joins the exposition as one row here.
struct CounterRow {
    const char* family;  // without "_total"
    const char* help;
    Label label;  // an empty name: no label
    std::uint64_t ServiceSnapshot::*count;
    bool reflector;  // the Session-Reflector's: written only while it runs
};

constexpr CounterRow COUNTER_ROWS[] = {
    {"morvane_answered",
     "Datagrams answered with a whole 512-byte reply.",
     {},
     &ServiceSnapshot::repliesSent,
     false},
    {"morvane_dropped",
     "Datagrams left unanswered, by reason.",
     {"reason", "reply_limit"},
     &ServiceSnapshot::repliesDropped,
     false},
    {"morvane_dropped", "", {"reason", "empty"}, &ServiceSnapshot::emptyDatagrams, false},
    {"morvane_dropped", "", {"reason", "send_failed"}, &ServiceSnapshot::sendFailures, false},
    {"morvane_received_bytes",
     "Bytes of the datagrams received, at most 512 of each.",
     {},
     &ServiceSnapshot::bytesReceived,
     false},
    {"morvane_sent_bytes", "Bytes of the replies sent.", {}, &ServiceSnapshot::bytesSent, false},
    {"morvane_receive_errors",
     "Receives that took no datagram: refused, or the wait failed.",
     {},
     &ServiceSnapshot::receiveErrors,
     false},
    {"morvane_stamp_received",
     "STAMP test packets received, of any size.",
     {},
     &ServiceSnapshot::stampReceived,
     true},
    {"morvane_stamp_answered",
     "STAMP test packets answered with a whole reply.",
     {},
     &ServiceSnapshot::stampAnswered,
     true},
    {"morvane_stamp_dropped",
     "STAMP test packets left unanswered, by reason.",
     {"reason", "short"},
     &ServiceSnapshot::stampShort,
     true},
    {"morvane_stamp_dropped", "", {"reason", "reply_limit"}, &ServiceSnapshot::stampDropped, true},
    {"morvane_stamp_received_bytes",
     "Bytes of the STAMP test packets received.",
     {},
     &ServiceSnapshot::stampBytesReceived,
     true},
    {"morvane_stamp_sent_bytes",
     "Bytes of the STAMP replies sent.",
     {},
     &ServiceSnapshot::stampBytesSent,
     true},
};

}  // namespace

void writeServiceMetrics(const ServiceSnapshot& snapshot, ExpositionWriter& writer) {
    const char* family = nullptr;
    for (const CounterRow& row : COUNTER_ROWS) {
        if (row.reflector && snapshot.stampServed == 0) continue;
        if (family == nullptr || std::strcmp(family, row.family) != 0) {
            family = row.family;
            writer.counterFamily(row.family, row.help);
        }
        const std::size_t labels = row.label.name.empty() ? 0 : 1;
        writer.counter(&row.label, labels, snapshot.*row.count);
    }
}

bool startServiceMetrics(const ServiceSnapshotExchange* exchange, const ListenAddress& address) {
    // Made once and never deleted: it serves until the process ends.
    auto* endpoint = new MetricsEndpoint(
        [exchange](ExpositionWriter& writer) { writeServiceMetrics(exchange->read(), writer); });
    std::string error;
    if (!endpoint->start(address, &error)) {
        NAVRILrawPrint("morvane: --metrics: %s\n", error.c_str());
        delete endpoint;
        return false;
    }
    ListenAddress served = address;
    served.port = endpoint->port();
    NAVRILrawPrint("morvane: metrics at http://%s/metrics\n", served.text().c_str());
    return true;
}
