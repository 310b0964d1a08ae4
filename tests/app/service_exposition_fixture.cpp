// Prints the service's exposition of one snapshot, the reflector's counters included, in the
// format its argument names ("prometheus" or "openmetrics"), for promtool to check.
#include "app/service_metrics.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 ||
        (std::strcmp(argv[1], "prometheus") != 0 && std::strcmp(argv[1], "openmetrics") != 0)) {
        std::fprintf(stderr, "usage: service_exposition_fixture prometheus|openmetrics\n");
        return 2;
    }
    ServiceSnapshot s = {};
    s.datagramsReceived = 1000;
    s.repliesSent = 990;
    s.repliesDropped = 6;
    s.emptyDatagrams = 1;
    s.sendFailures = 4;
    s.bytesReceived = 123456;
    s.bytesSent = 506880;  // 990 replies of 512 bytes
    s.receiveErrors = 3;
    s.stampServed = 1;
    s.stampReceived = 120;
    s.stampAnswered = 100;
    s.stampShort = 15;
    s.stampDropped = 5;
    s.stampBytesReceived = 5900;
    s.stampBytesSent = 4400;
    ExpositionWriter w(std::strcmp(argv[1], "openmetrics") == 0 ? ExpositionFormat::openMetrics
                                                                : ExpositionFormat::prometheusText);
    writeServiceMetrics(s, w);
    const std::string& text = w.finish();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
