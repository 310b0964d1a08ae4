// The Error Estimate's bits and its choice for a clock's resolution, in integer units of 2^-32 s.
#include "stamp/error_estimate.h"

#include <cmath>

namespace stamp {

namespace {

constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1000000000;
constexpr std::uint8_t MAX_SCALE = 63;
constexpr std::uint8_t MAX_MULTIPLIER = 255;

}  // namespace

std::uint16_t ErrorEstimate::encode() const {
    return static_cast<std::uint16_t>((synchronised ? 0x8000 : 0) | (ptpFormat ? 0x4000 : 0) |
                                      ((scale & 0x3F) << 8) | multiplier);
}

ErrorEstimate ErrorEstimate::decode(std::uint16_t bits) {
    return ErrorEstimate{(bits & 0x8000) != 0, (bits & 0x4000) != 0,
                         static_cast<std::uint8_t>((bits >> 8) & 0x3F),
                         static_cast<std::uint8_t>(bits & 0xFF)};
}

double ErrorEstimate::errorSeconds() const {
    return std::ldexp(static_cast<double>(multiplier), static_cast<int>(scale & 0x3F) - 32);
}

ErrorEstimate ErrorEstimate::forResolution(std::uint64_t resolutionNanoseconds, bool synchronised) {
    ErrorEstimate e{synchronised, false, MAX_SCALE, MAX_MULTIPLIER};
    // The step in units of 2^-32 s, rounded up so that the estimate covers it. Whole seconds and
    // the rest apart, so that nothing overflows below 2^32 s.
    const std::uint64_t wholeSeconds = resolutionNanoseconds / NANOSECONDS_PER_SECOND;
    if (wholeSeconds >= (std::uint64_t{1} << 32)) return e;
    const std::uint64_t rest = resolutionNanoseconds % NANOSECONDS_PER_SECOND;
    std::uint64_t units =
        (wholeSeconds << 32) + ((rest << 32) + NANOSECONDS_PER_SECOND - 1) / NANOSECONDS_PER_SECOND;
    if (units == 0) units = 1;
    // A finer Scale never needs a greater error to cover the step, so the first Scale whose
    // Multiplier fits is the least error.
    for (std::uint8_t scale = 0; scale <= MAX_SCALE; ++scale) {
        const std::uint64_t step = std::uint64_t{1} << scale;
        const std::uint64_t multiplier = (units >> scale) + ((units & (step - 1)) != 0 ? 1 : 0);
        if (multiplier <= MAX_MULTIPLIER) {
            e.scale = scale;
            e.multiplier = static_cast<std::uint8_t>(multiplier);
            return e;
        }
    }
    return e;
}

}  // namespace stamp
