// The toolkit's clock: wall-clock time in seconds and microseconds, from the performance counter
// where there is one and from the millisecond time of day where there is not.
#pragma once

#include "toolkit/platform/platform.h"

#include <cstdint>

// The time base, fixed at start-up. useFtime is 1 when there is no performance counter.
extern std::int32_t useFtime;
extern std::int64_t counterFrequency;
extern std::int64_t baseCounter;
extern std::int32_t baseSeconds;       // low 32 bits of the seconds since 1970 at start-up
extern std::int32_t baseMicroseconds;  // the milliseconds of that moment, times 1000

// Fixes the time base: the counter's frequency, then one counter reading and one time-of-day
// reading taken as the same moment. Without a counter it prints a message and selects the time
// of day. Called by NAVRILstartup.
void NAVRILstartClock();

// Fills now with the current time. The pair is not normalised: tv_usec may exceed 999,999 (up to
// 1,998,999 in counter mode), and the time is always tv_sec + tv_usec / 1,000,000. The second
// argument is ignored. Returns 0. Takes no lock; any thread may call it after start-up.
std::int32_t NAVRILtimeOfDay(platform::timeval* now, void* unused);
