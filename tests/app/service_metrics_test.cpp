// The service's counters as the metrics endpoint serves them: every counter of the snapshot under
// its own name and label, in both formats, against exact texts; the reflector's only while it
// runs.
#include "app/service_metrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Each count different, so that a counter under the wrong name shows.
ServiceSnapshot counted() {
    // Value-initialisation zeroes whatever is not set below, the reflector's fields among them.
    // With stampServed at 0, the expected texts hold no line of the reflector.
    ServiceSnapshot s = {};
    // 16 is 10 answered, 4 dropped and 2 failed sends; the 3 empty datagrams are not in that sum.
    // Neither expected text has a sample for this count, so writing one would break the exact
    // comparison.
    s.datagramsReceived = 16;
    s.repliesSent = 10;
    s.repliesDropped = 4;
    s.emptyDatagrams = 3;
    s.sendFailures = 2;
    s.bytesReceived = 1234;
    // Ten whole replies make 5120 bytes. The extra 100 keep the sum from being a multiple of 512,
    // so a value worked out as repliesSent * 512 would not match the expected 5220.
    s.bytesSent = 5120 + 100;
    s.receiveErrors = 7;
    // Set although it is not a counter: the exact texts have no line for it, so a time that leaked
    // into the exposition would show.
    s.lastSenderTime = 1.7e9;
    return s;
}

// In this format the HELP and TYPE lines carry the full sample name, _total included. The three
// drop reasons are one family, so its HELP and TYPE stand once, before the first labelled sample.
constexpr const char* PROMETHEUS_TEXT =
    "# HELP morvane_answered_total Datagrams answered with a whole 512-byte reply.\n"
    "# TYPE morvane_answered_total counter\n"
    "morvane_answered_total 10\n"
    "# HELP morvane_dropped_total Datagrams left unanswered, by reason.\n"
    "# TYPE morvane_dropped_total counter\n"
    "morvane_dropped_total{reason=\"reply_limit\"} 4\n"
    "morvane_dropped_total{reason=\"empty\"} 3\n"
    "morvane_dropped_total{reason=\"send_failed\"} 2\n"
    "# HELP morvane_received_bytes_total Bytes of the datagrams received, at most 512 of each.\n"
    "# TYPE morvane_received_bytes_total counter\n"
    "morvane_received_bytes_total 1234\n"
    "# HELP morvane_sent_bytes_total Bytes of the replies sent.\n"
    "# TYPE morvane_sent_bytes_total counter\n"
    "morvane_sent_bytes_total 5220\n"
    "# HELP morvane_receive_errors_total Receives that took no datagram: refused, or the wait "
    "failed.\n"
    "# TYPE morvane_receive_errors_total counter\n"
    "morvane_receive_errors_total 7\n";

// OpenMetrics names the family without _total in HELP and TYPE, while the samples keep the suffix.
// The text must end with the EOF line, which the Prometheus text does not have.
constexpr const char* OPENMETRICS_TEXT =
    "# HELP morvane_answered Datagrams answered with a whole 512-byte reply.\n"
    "# TYPE morvane_answered counter\n"
    "morvane_answered_total 10\n"
    "# HELP morvane_dropped Datagrams left unanswered, by reason.\n"
    "# TYPE morvane_dropped counter\n"
    "morvane_dropped_total{reason=\"reply_limit\"} 4\n"
    "morvane_dropped_total{reason=\"empty\"} 3\n"
    "morvane_dropped_total{reason=\"send_failed\"} 2\n"
    "# HELP morvane_received_bytes Bytes of the datagrams received, at most 512 of each.\n"
    "# TYPE morvane_received_bytes counter\n"
    "morvane_received_bytes_total 1234\n"
    "# HELP morvane_sent_bytes Bytes of the replies sent.\n"
    "# TYPE morvane_sent_bytes counter\n"
    "morvane_sent_bytes_total 5220\n"
    "# HELP morvane_receive_errors Receives that took no datagram: refused, or the wait failed.\n"
    "# TYPE morvane_receive_errors counter\n"
    "morvane_receive_errors_total 7\n"
    "# EOF\n";

TEST(ServiceMetrics, EveryCounterInBothFormats) {
    const ServiceSnapshot s = counted();
    ExpositionWriter writer(ExpositionFormat::prometheusText);
    writeServiceMetrics(s, writer);
    EXPECT_EQ(PROMETHEUS_TEXT, writer.finish());
    // The same writer goes on in the other format. The exact match below also proves that nothing
    // of the first text is left in front of the second.
    writer.start(ExpositionFormat::openMetrics);
    writeServiceMetrics(s, writer);
    EXPECT_EQ(OPENMETRICS_TEXT, writer.finish());
}

// With the Session-Reflector beside the echo service, its counters follow the echo service's.
TEST(ServiceMetrics, TheReflectorsCountersWhileItRuns) {
    // The echo service's counts stay those of the first test, so its expected text can serve here
    // as the unchanged beginning.
    ServiceSnapshot s = counted();
    s.stampServed = 1;
    // Each packet has one outcome: 5 answered + 3 short + 1 dropped = 9.
    s.stampReceived = 9;
    s.stampAnswered = 5;
    s.stampShort = 3;
    s.stampDropped = 1;
    s.stampBytesReceived = 284;  // the nine packets, short ones among them
    s.stampBytesSent = 220;      // five replies of 44 octets
    ExpositionWriter writer(ExpositionFormat::prometheusText);
    writeServiceMetrics(s, writer);
    // One side of the first + has to be a std::string, since two C strings cannot be added.
    EXPECT_EQ(std::string(PROMETHEUS_TEXT) +
                  "# HELP morvane_stamp_received_total STAMP test packets received, of any size.\n"
                  "# TYPE morvane_stamp_received_total counter\n"
                  "morvane_stamp_received_total 9\n"
                  "# HELP morvane_stamp_answered_total STAMP test packets answered with a whole "
                  "reply.\n"
                  "# TYPE morvane_stamp_answered_total counter\n"
                  "morvane_stamp_answered_total 5\n"
                  "# HELP morvane_stamp_dropped_total STAMP test packets left unanswered, by "
                  "reason.\n"
                  "# TYPE morvane_stamp_dropped_total counter\n"
                  "morvane_stamp_dropped_total{reason=\"short\"} 3\n"
                  "morvane_stamp_dropped_total{reason=\"reply_limit\"} 1\n"
                  "# HELP morvane_stamp_received_bytes_total Bytes of the STAMP test packets "
                  "received.\n"
                  "# TYPE morvane_stamp_received_bytes_total counter\n"
                  "morvane_stamp_received_bytes_total 284\n"
                  "# HELP morvane_stamp_sent_bytes_total Bytes of the STAMP replies sent.\n"
                  "# TYPE morvane_stamp_sent_bytes_total counter\n"
                  "morvane_stamp_sent_bytes_total 220\n",
              writer.finish());
}

// Counts past 2^53, where a double would round them, stay exact; zero counts are samples too, so
// that a rate over them starts from the service's start.
TEST(ServiceMetrics, CountsAreExactWholeNumbers) {
    ServiceSnapshot s = {};
    // A double would turn this into 9007199254740992, and the search for the number ending in 993
    // would fail.
    s.repliesSent = 9007199254740993ULL;  // 2^53 + 1
    // The largest count: passed through a signed 64-bit type it would come out as -1.
    s.receiveErrors = UINT64_MAX;
    ExpositionWriter writer(ExpositionFormat::prometheusText);
    writeServiceMetrics(s, writer);
    const std::string& text = writer.finish();
    // The newline in front ties the match to the start of a line, and the one behind it to the
    // number's last digit, so neither a HELP line nor a longer number can pass.
    EXPECT_NE(std::string::npos, text.find("\nmorvane_answered_total 9007199254740993\n"));
    EXPECT_NE(std::string::npos,
              text.find("\nmorvane_receive_errors_total 18446744073709551615\n"));
    // A labelled sample is written at zero too, not only the plain ones.
    EXPECT_NE(std::string::npos, text.find("\nmorvane_dropped_total{reason=\"empty\"} 0\n"));
    EXPECT_NE(std::string::npos, text.find("\nmorvane_sent_bytes_total 0\n"));
}

}  // namespace
