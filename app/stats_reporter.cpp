// The statistics line's thread.
#include "app/stats_reporter.h"

#include "app/service_status.h"
#include "toolkit/net/socket_base.h"
#include "toolkit/platform/platform.h"
#include "toolkit/runtime/print.h"

namespace {

constexpr platform::DWORD kMillisecondsPerSecond = 1000;

}  // namespace

// The rate spans a little more than one period, so that it always has the previous line's
// reading to go by.
StatsReporter::StatsReporter(const ServiceSnapshotExchange* from, std::int32_t everySeconds)
    : exchange(from), seconds(everySeconds), rate(everySeconds * 1.5) {}

void StatsReporter::run() {
    rate.add(NAVRILnet_socketbase_c::timeInSeconds(), exchange->read().repliesSent);
    for (;;) {
        platform::Sleep(static_cast<platform::DWORD>(seconds) * kMillisecondsPerSecond);
        report(NAVRILnet_socketbase_c::timeInSeconds());
    }
}

void StatsReporter::report(double now) {
    const ServiceSnapshot s = exchange->read();
    rate.add(now, s.repliesSent);
    // Room for the echo service's counts and the reflector's, at their largest.
    char line[512];
    formatStatsLine(s, rate.perSecond(), line, sizeof line);
    NAVRILrawPrint("%s\n", line);
}
