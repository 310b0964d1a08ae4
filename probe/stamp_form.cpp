// The probe's STAMP form: Session-Sender test packets, and the replies read as Session-Reflector
// test packets.
#include "probe/stamp_form.h"

#include "stamp/ntp_clock.h"
#include "stamp/reflector_packet.h"
#include "stamp/sender_packet.h"

#include <cinttypes>
#include <cstdio>

// Writes each test packet, remembers its T1, and measures a reply against that T1. For one
// datagram the calls go datagram, sort, columns: datagram stores T1 in the ring sent, sort looks
// it up by the sequence number the reply copied and leaves the figures of an answered reply in the
// last fields, and columns prints both. The ring is indexed with sequence & mask, so history must
// be a power of two; with 8, mask is 7 and datagram 19 takes slot 3.
StampForm::StampForm(std::int32_t size, bool clockSynchronised, const NAVRILnet_address_c& t,
                     std::uint32_t history)
    : packet(static_cast<std::size_t>(size)),
      estimate(stamp::ntpClockErrorEstimate(clockSynchronised)),
      target(t),
      mask(history - 1),
      sent(history) {}

const char* StampForm::datagram(std::uint64_t sequence) {
    // Only the low 32 bits go out; sort gets the full number back through the account's
    // sequenceOf.
    const stamp::SenderPacket p{static_cast<std::uint32_t>(sequence), stamp::ntpNow(), estimate, 0};
    // The fixed part only: the padding stays zero from the start, however long the packet.
    stamp::writeSenderPacket(p, packet.data(), stamp::SENDER_PACKET_SIZE);
    sent[sequence & mask] = p.timestamp;
    return reinterpret_cast<const char*>(packet.data());
}

ProbeAccounting::Reply StampForm::sort(ProbeAccounting& account, ReplyForm* form, const char* reply,
                                       std::int32_t length, const NAVRILnet_address_c& from,
                                       double now, double* roundTripMs) {
    // T4 first, before any work on the reply.
    const stamp::NtpTimestamp t4 = stamp::ntpNow();
    *roundTripMs = -1;
    lastAnswered = false;
    const ProbeAccounting::Reply foreign;
    if (from != target || length < 0) return foreign;
    stamp::ReflectorPacket p;
    const stamp::ReflectorForm shape = stamp::readReflectorPacket(
        reinterpret_cast<const std::uint8_t*>(reply), static_cast<std::size_t>(length), &p);
    if (shape == stamp::ReflectorForm::none) return foreign;
    std::uint64_t sequence = 0;
    if (!account.sequenceOf(p.senderSequence, &sequence)) return foreign;
    if (!formRead && shape == stamp::ReflectorForm::twampLight) *form = ReplyForm::twampLight;
    formRead = true;

    // The T1 sent is kept as long as the account remembers the datagram.
    const bool kept = account.counts().sent - sequence <= mask + 1;
    // With a history of 8 and 20 sent, datagrams 12 to 19 are kept; slot 3 of datagram 11 now
    // holds the T1 of 19, so t1 means nothing unless kept is true.
    const stamp::NtpTimestamp t1 = sent[sequence & mask];
    const bool intact = kept && p.senderTimestamp == t1 && p.senderErrorEstimate == estimate;
    const ProbeAccounting::Reply r = account.reply(sequence, intact, now);

    using V = ProbeAccounting::Verdict;
    // Wrong and late replies count here too, since their sequence numbers still tell of the
    // reflector; duplicates stay out, as observe requires.
    if (r.verdict == V::answered || r.verdict == V::wrong || r.verdict == V::late)
        record.reflector().observe(sequence, p.sequence);
    const std::int64_t residence = stamp::ntpUnitsBetween(p.receiveTimestamp, p.timestamp);
    // Each difference is taken on one host's clock, so the offset between the clocks drops out: T4
    // - T1 of 1.5 ms less a residence of 0.5 ms gives 1 ms.
    if (kept)
        *roundTripMs = stamp::ntpUnitsToSeconds(stamp::ntpUnitsBetween(t1, t4) - residence) * 1000;
    if (r.verdict != V::answered) return r;

    lastAnswered = true;
    lastSequence = sequence;
    lastResidence = stamp::ntpUnitsToSeconds(residence);
    lastTtl = p.senderTtl;
    // A one-way delay subtracts one host's clock from the other's, so it holds only when both are
    // synchronised.
    lastOneWay = estimate.synchronised && p.errorEstimate.synchronised;
    lastForward = stamp::ntpSecondsBetween(t1, p.receiveTimestamp);
    lastBackward = stamp::ntpSecondsBetween(p.timestamp, t4);
    record.answered(lastResidence, lastTtl, lastOneWay, lastForward, lastBackward);
    return r;
}

const char* StampForm::columns(std::uint64_t sequence) {
    const stamp::NtpTimestamp t1 = sent[sequence & mask];
    int n = std::snprintf(row, sizeof row, "%08" PRIx32 "%08" PRIx32 ",%04x", t1.seconds,
                          t1.fraction, static_cast<unsigned>(estimate.encode()));
    // Four commas leave the last four columns empty, so that the row still has the six of
    // CSV_COLUMNS.
    if (!lastAnswered || sequence != lastSequence) {
        std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ",,,,");
        return row;
    }
    n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ",%.6f,%u",
                       lastResidence * 1000, static_cast<unsigned>(lastTtl));
    if (lastOneWay)
        std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ",%.6f,%.6f",
                      lastForward * 1000, lastBackward * 1000);
    else
        std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ",,");
    return row;
}
