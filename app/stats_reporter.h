// The statistics line: a thread that prints the service's counters every few seconds.
#pragma once

#include "app/rate_meter.h"
#include "app/service_snapshot.h"
#include "toolkit/thread/thread.h"

#include <cstdint>

// Made with new and started with create(); it runs for the life of the process. Every seconds
// seconds it reads the snapshot and prints one line (formatStatsLine) through the toolkit's raw
// printer, which holds the printers' lock and flushes. The exchange must outlive the process's
// threads (the service's lives until the process ends).
class StatsReporter : public NAVRILts_thread_c {
public:
    StatsReporter(const ServiceSnapshotExchange* exchange, std::int32_t seconds);
    void run() override;

    // One line's work: reads the snapshot at time now and prints its line.
    void report(double now);

private:
    const ServiceSnapshotExchange* exchange;
    std::int32_t seconds;
    RateMeter rate;
};
