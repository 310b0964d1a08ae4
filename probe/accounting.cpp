// The exact account of a run.
#include "probe/accounting.h"

namespace {

constexpr std::uint64_t kMask = ProbeAccounting::HISTORY - 1;
static_assert((ProbeAccounting::HISTORY & kMask) == 0, "the history is a power of two");

}  // namespace

ProbeAccounting::ProbeAccounting(double timeout)
    : timeoutSeconds(timeout), sendTimes(HISTORY), states(HISTORY) {}

std::uint64_t ProbeAccounting::sent(double sendTime) {
    const std::uint64_t sequence = next++;
    sendTimes[sequence & kMask] = sendTime;
    states[sequence & kMask] = pending;
    ++flying;
    return sequence;
}

bool ProbeAccounting::sequenceOf(std::uint32_t low, std::uint64_t* sequence) const {
    if (next == 0) return false;
    const std::uint64_t latest = next - 1;
    const std::uint32_t back = static_cast<std::uint32_t>(latest) - low;  // modulo 2^32
    if (back > latest) return false;  // would be before the first datagram
    *sequence = latest - back;
    return true;
}

ProbeAccounting::Reply ProbeAccounting::reply(std::uint64_t sequence, bool intact, double now) {
    Reply r;
    r.sequence = sequence;
    if (sequence >= next) {
        ++foreignCount;
        return r;
    }
    // Too far back to remember: it was concluded long ago, lost or answered; a reply now is
    // after its limit either way.
    if (next - sequence > HISTORY) {
        r.verdict = Verdict::late;
        ++lateCount;
        return r;
    }
    std::uint8_t& state = states[sequence & kMask];
    r.sendTime = sendTimes[sequence & kMask];
    switch (state) {
        case pending:
            --flying;
            if (!intact) {
                state = isWrong;
                r.verdict = Verdict::wrong;
                ++wrongCount;
                break;
            }
            state = isAnswered;
            r.verdict = Verdict::answered;
            r.roundTrip = now - r.sendTime;
            ++answeredCount;
            if (anyAnswered && sequence < highestAnswered) {
                r.reordered = true;
                ++reorderedCount;
            }
            if (!anyAnswered || sequence > highestAnswered) highestAnswered = sequence;
            anyAnswered = true;
            break;
        case isLost:
            r.verdict = Verdict::late;
            ++lateCount;
            break;
        default:  // answered, or answered wrongly
            r.verdict = Verdict::duplicated;
            ++duplicatedCount;
            break;
    }
    return r;
}

double ProbeAccounting::sendTimeOf(std::uint64_t sequence) const {
    if (sequence >= next || next - sequence > HISTORY) return 0;
    return sendTimes[sequence & kMask];
}

void ProbeAccounting::skipConcluded() {
    while (oldest < next && states[oldest & kMask] != pending) ++oldest;
}

bool ProbeAccounting::takeLost(double now, std::uint64_t* sequence, double* sendTime) {
    skipConcluded();
    if (oldest >= next) return false;
    const double at = sendTimes[oldest & kMask];
    // The next datagram sent takes this one's place in the history: it is given up now.
    const bool displaced = next - oldest >= HISTORY;
    if (!displaced && now - at < timeoutSeconds) return false;
    states[oldest & kMask] = isLost;
    --flying;
    ++lostCount;
    *sequence = oldest;
    *sendTime = at;
    ++oldest;
    return true;
}

double ProbeAccounting::nextDeadline() {
    skipConcluded();
    if (oldest >= next) return -1;
    return sendTimes[oldest & kMask] + timeoutSeconds;
}
