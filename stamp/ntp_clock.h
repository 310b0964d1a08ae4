// The clock of the test packets: the system's time of day as NTP timestamps, at the best
// resolution the system gives, and the Error Estimate that states that resolution.
#pragma once

#include "stamp/error_estimate.h"
#include "stamp/ntp_timestamp.h"

#include <cstdint>

namespace stamp {

// The time of day now (platform::preciseTimeOfDay) as an NTP timestamp. Takes no lock; needs no
// start-up; any thread may call it.
NtpTimestamp ntpNow();

// The step of ntpNow's readings in nanoseconds, at least 1.
std::uint32_t ntpClockResolution();

// The Error Estimate of ntpNow's timestamps: its resolution, NTP format, and S as the caller
// says (only the caller can know that the host's clock is kept to UTC from outside).
ErrorEstimate ntpClockErrorEstimate(bool synchronised);

}  // namespace stamp
