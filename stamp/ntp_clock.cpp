// The NTP clock: the platform's precise time of day, converted.
#include "stamp/ntp_clock.h"

#include "toolkit/platform/platform.h"

namespace stamp {

NtpTimestamp ntpNow() {
    platform::PreciseTime now;
    platform::preciseTimeOfDay(&now);
    return ntpFromTime(now);
}

std::uint32_t ntpClockResolution() { return platform::preciseTimeResolution(); }

ErrorEstimate ntpClockErrorEstimate(bool synchronised) {
    return ErrorEstimate::forResolution(ntpClockResolution(), synchronised);
}

}  // namespace stamp
