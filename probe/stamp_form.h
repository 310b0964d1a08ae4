// The probe's STAMP form (--stamp): its datagrams are Session-Sender test packets (sequence
// number, T1 from the NTP clock, Error Estimate, zero to their size), and each reply is read as
// a Session-Reflector test packet (or a TWAMP-Light-shaped one): matched to its datagram by the
// sender's sequence number it copies, checked by the T1 and the Error Estimate it copies, and
// turned into the round trip without the reflector's residence, (T4 - T1) - (T3 - T2), and the
// figures of stamp_figures.h.
#pragma once

#include "probe/accounting.h"
#include "probe/payload.h"
#include "probe/stamp_figures.h"
#include "stamp/error_estimate.h"
#include "stamp/ntp_timestamp.h"
#include "toolkit/net/address.h"

#include <cstdint>
#include <vector>

class StampForm {
public:
    // The CSV columns that follow the round trip's in this form: T1 as sent (the 64 bits of the
    // NTP timestamp, 16 hexadecimal digits) and the Error Estimate sent (4), then for an answered
    // datagram the residence, the TTL at the reflector and the one-way delays (empty unless both
    // sides set S).
    static constexpr const char* CSV_COLUMNS =
        "t1,error_estimate,residence_ms,reflector_ttl,forward_ms,backward_ms";

    // Test packets of size bytes (stamp::SENDER_PACKET_SIZE or more), S set when the host's clock
    // is synchronised, to target (address and port); the T1 of the last
    // history datagrams is kept (the account's history, so that every datagram the account can
    // still match has its own).
    StampForm(std::int32_t size, bool clockSynchronised, const NAVRILnet_address_c& target,
              std::uint32_t history);

    std::int32_t size() const { return static_cast<std::int32_t>(packet.size()); }
    stamp::ErrorEstimate errorEstimate() const { return estimate; }

    // The test packet of datagram sequence, its T1 read now: size() bytes, valid until the next
    // call. Call it just before the send.
    const char* datagram(std::uint64_t sequence);

    // Sorts a datagram as ReplyCheck::sort does (the same verdicts; foreign, nothing counted, for
    // one from another source, one that is no reflector packet, or one whose copied sequence
    // number names no datagram sent). A reply whose copied T1 or Error Estimate is not what was
    // sent counts wrong. T4 is read here. *form, stamp until then, becomes twampLight when the
    // first reply read has that shape. *roundTripMs is (T4 - T1) - (T3 - T2) in milliseconds
    // for a reply to a datagram whose T1 is still kept, else -1.
    ProbeAccounting::Reply sort(ProbeAccounting& account, ReplyForm* form, const char* reply,
                                std::int32_t length, const NAVRILnet_address_c& from, double now,
                                double* roundTripMs);

    // The CSV_COLUMNS of datagram sequence's row, written at its outcome: after sort for an
    // answered or wrong one, or when it is given up lost. Valid until the next call.
    const char* columns(std::uint64_t sequence);

    // The figures of the run, at its end.
    StampFigures figures(const ProbeAccounting& account) {
        return record.figures(account.counts().sent, account.counts().lost);
    }

private:
    std::vector<std::uint8_t> packet;
    stamp::ErrorEstimate estimate;
    NAVRILnet_address_c target;
    std::uint64_t mask;                     // history - 1
    std::vector<stamp::NtpTimestamp> sent;  // T1 by sequence modulo history
    StampRecord record;

    bool formRead = false;  // a reply has shown the form

    // The last datagram answered, for its CSV row; times in seconds.
    bool lastAnswered = false;
    std::uint64_t lastSequence = 0;
    double lastResidence = 0;
    std::uint8_t lastTtl = 0;
    bool lastOneWay = false;
    double lastForward = 0, lastBackward = 0;
    char row[160] = "";
};
