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
    const std::uint64_t sequence = tally.sent++;
    std::uint8_t& state = states[sequence & mask];
    if (sequence >= history && state == pending) {
        // The datagram a history back is still owed and has not been given up.
        --flying;
        ++tally.lost;
    }
    sendTimes[sequence & mask] = sendTime;
    state = pending;
    ++flying;
    if (oldest + history < tally.sent) oldest = tally.sent - history;
    return sequence;
}

bool ProbeAccounting::sequenceOf(std::uint32_t low, std::uint64_t* sequence) const {
    if (tally.sent == 0) return false;
    const std::uint64_t latest = tally.sent - 1;
    const std::uint32_t back = static_cast<std::uint32_t>(latest) - low;  // modulo 2^32
    if (back > latest) return false;  // would be before the first datagram
    *sequence = latest - back;
    return true;
}

ProbeAccounting::Reply ProbeAccounting::reply(std::uint64_t sequence, bool intact, double now) {
    Reply r;
    r.sequence = sequence;
    if (sequence >= tally.sent) {
        ++tally.foreign;
        return r;
    }
    // Too far back to remember: it was concluded long ago, lost or answered; a reply now is
    // after its limit either way.
    if (tally.sent - sequence > history) {
        r.verdict = Verdict::late;
        ++tally.late;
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
                ++tally.wrong;
                break;
            }
            state = isAnswered;
            r.verdict = Verdict::answered;
            r.roundTrip = now - r.sendTime;
            ++tally.answered;
            if (anyAnswered && sequence < highestAnswered) {
                r.reordered = true;
                ++tally.reordered;
            }
            if (!anyAnswered || sequence > highestAnswered) highestAnswered = sequence;
            anyAnswered = true;
            break;
        case isLost:
            r.verdict = Verdict::late;
            ++tally.late;
            break;
        default:  // answered, or answered wrongly
            r.verdict = Verdict::duplicated;
            ++tally.duplicated;
            break;
    }
    return r;
}

double ProbeAccounting::sendTimeOf(std::uint64_t sequence) const {
    if (sequence >= tally.sent || tally.sent - sequence > history) return 0;
    return sendTimes[sequence & mask];
}

void ProbeAccounting::skipConcluded() {
    while (oldest < tally.sent && states[oldest & mask] != pending) ++oldest;
}

bool ProbeAccounting::takeLost(double now, std::uint64_t* sequence, double* sendTime) {
    skipConcluded();
    if (oldest >= tally.sent) return false;
    const double at = sendTimes[oldest & mask];
    // The next datagram sent takes this one's place in the history: it is given up now.
    const bool displaced = tally.sent - oldest >= history;
    if (!displaced && now - at < timeoutSeconds) return false;
    states[oldest & mask] = isLost;
    --flying;
    ++tally.lost;
    *sequence = oldest;
    *sendTime = at;
    ++oldest;
    return true;
}

double ProbeAccounting::nextDeadline() {
    skipConcluded();
    if (oldest >= tally.sent) return -1;
    return sendTimes[oldest & mask] + timeoutSeconds;
}
