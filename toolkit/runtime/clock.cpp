// The toolkit clock: a time base fixed once, then one counter reading per call.
#include "toolkit/runtime/clock.h"

#include <cmath>
#include <cstdio>

std::int32_t useFtime = 0;
std::int64_t counterFrequency = 0;
std::int64_t baseCounter = 0;
std::int32_t baseSeconds = 0;
std::int32_t baseMicroseconds = 0;

namespace {

// The low 32 bits of a count of seconds, as a signed number; wraps rather than overflows.
std::int32_t low32(std::int64_t seconds) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
}

std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// floor(x) as an integer. The counter only runs forward, so x is almost always from 0 up, where
// truncation toward zero is the floor; that saves the library's general floor on every reading.
std::int64_t floorToInteger(double x) {
    if (x >= 0.0 && x < 9.0e15) return static_cast<std::int64_t>(x);
    return static_cast<std::int64_t>(std::floor(x));
}

}  // namespace

void NAVRILstartClock() {
    if (platform::QueryPerformanceFrequency(&counterFrequency) && counterFrequency != 0) {
        useFtime = 0;
        // Counter first, then the time of day: the two are taken as one moment.
        platform::QueryPerformanceCounter(&baseCounter);
        platform::timeb64 timeSec;
        platform::_ftime64(&timeSec);
        baseSeconds = low32(timeSec.time);
        baseMicroseconds = static_cast<std::int32_t>(timeSec.millitm) * 1000;
    } else {
        counterFrequency = 0;
        std::printf(
            "High performance counter is not available. ftime function will be used "
            "instead to calculate performance.\n");
        useFtime = 1;
    }
}

std::int32_t NAVRILtimeOfDay(platform::timeval* now, void* /*unused*/) {
    if (useFtime) {
        platform::timeb64 t;
        platform::_ftime64(&t);
        now->tv_sec = low32(t.time);
        now->tv_usec = static_cast<std::int32_t>(t.millitm) * 1000;
        return 0;
    }
    std::int64_t endCounter;
    platform::QueryPerformanceCounter(&endCounter);
    const double elapsed =
        static_cast<double>(endCounter - baseCounter) / static_cast<double>(counterFrequency);
    const std::int64_t whole = floorToInteger(elapsed);
    // The fraction adds 0 to 999,999 to the base's 0 to 999,000; there is no carry into tv_sec.
    // The fraction's microseconds are from 0 up, so truncation is their floor.
    now->tv_sec = wrappingAdd(static_cast<std::int32_t>(whole), baseSeconds);
    const double micro = (elapsed - static_cast<double>(whole)) * 1000000.0;
    now->tv_usec = static_cast<std::int32_t>(micro) + baseMicroseconds;
    return 0;
}
