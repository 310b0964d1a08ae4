// What a STAMP reflector's sequence numbers tell of it.
#include "probe/stamp_reflector.h"

void StampReflector::observe(std::uint64_t sequence, std::uint32_t reflectorSequence) {
    // Modulo 2^32, as the numbers go on the wire: a number above ours comes out above sequence.
    const std::uint64_t d =
        static_cast<std::uint32_t>(static_cast<std::uint32_t>(sequence) - reflectorSequence);
    if (d != 0) allCopied = false;
    if (d > sequence) agrees = false;
    if (!any) {
        any = true;
        highest = sequence;
        missing = d;
        return;
    }
    if (sequence > highest) {
        if (d < missing || d - missing > sequence - highest - 1) agrees = false;
        highest = sequence;
        missing = d;
    } else if (sequence < highest) {
        if (d > missing || missing - d > highest - sequence - 1) agrees = false;
    } else if (d != missing) {
        // A second reply to the highest datagram, late after its first, with another number.
        agrees = false;
    }
}

StampReflector::Kind StampReflector::kind() const {
    if (!any) return Kind::unknown;
    return allCopied ? Kind::stateless : Kind::stateful;
}

bool StampReflector::split(std::uint64_t sent, std::uint64_t lost, std::uint64_t* forward,
                           std::uint64_t* backward) const {
    if (kind() != Kind::stateful || !agrees || highest >= sent) return false;
    const std::uint64_t f = missing + (sent - 1 - highest);
    if (f > lost) return false;
    *forward = f;
    *backward = lost - f;
    return true;
}
