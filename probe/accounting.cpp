// The exact account of a run.
#include "probe/accounting.h"

#include <cstdlib>

static_assert((ProbeAccounting::HISTORY & (ProbeAccounting::HISTORY - 1)) == 0,
              "the history is a power of two");

ProbeAccounting::ProbeAccounting(double timeout, std::uint32_t historyLength)
    : timeoutSeconds(timeout),
      history(historyLength),
      mask(historyLength - 1),
      sendTimes(historyLength),
      states(historyLength) {
    // The places are found by masking: any other length would mix up the datagrams.
    if (history < 2 || history > HISTORY || (history & mask) != 0) std::abort();
}

std::uint64_t ProbeAccounting::sent(double sendTime) {
    const std::uint64_t sequence = next++;
    std::uint8_t& state = states[sequence & mask];
    if (sequence >= history && state == pending) {
        // The datagram a history back is still owed and has not been given up.
        --flying;
        ++lostCount;
    }
    sendTimes[sequence & mask] = sendTime;
    state = pending;
    ++flying;
    if (oldest + history < next) oldest = next - history;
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
    if (next - sequence > history) {
        r.verdict = Verdict::late;
        ++lateCount;
        return r;
    }
    std::uint8_t& state = states[sequence & mask];
    r.sendTime = sendTimes[sequence & mask];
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
    if (sequence >= next || next - sequence > history) return 0;
    return sendTimes[sequence & mask];
}

void ProbeAccounting::skipConcluded() {
    while (oldest < next && states[oldest & mask] != pending) ++oldest;
}

bool ProbeAccounting::takeLost(double now, std::uint64_t* sequence, double* sendTime) {
    skipConcluded();
    if (oldest >= next) return false;
    const double at = sendTimes[oldest & mask];
    // The next datagram sent takes this one's place in the history: it is given up now.
    const bool displaced = next - oldest >= history;
    if (!displaced && now - at < timeoutSeconds) return false;
    states[oldest & mask] = isLost;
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
    return sendTimes[oldest & mask] + timeoutSeconds;
}
