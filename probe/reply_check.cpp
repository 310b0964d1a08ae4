// The path of a datagram from the socket to the account.
#include "probe/reply_check.h"

ReplyCheck::ReplyCheck(const ProbePayload& p, std::uint32_t ip, std::uint16_t port, double s)
    : payload(p), targetIP(ip), targetPort(port), start(s) {}

ProbeAccounting::Reply ReplyCheck::sort(ProbeAccounting& account, ReplyForm* form,
                                        const char* reply, std::int32_t length,
                                        std::uint32_t fromIP, std::uint16_t fromPort,
                                        double now) const {
    const ProbeAccounting::Reply foreign;
    if (fromIP != targetIP || fromPort != targetPort) return foreign;
    // The tag where the expected form puts it; failing that where the other form does, so that
    // a reply of the other form still names its datagram (and counts wrong).
    PayloadTag tag;
    ReplyForm expected = *form;
    if (expected == ReplyForm::automatic) expected = ProbePayload::formOf(reply, length);
    const ReplyForm other = expected == ReplyForm::morvane ? ReplyForm::echo : ReplyForm::morvane;
    if (!payload.readReply(expected, reply, length, &tag) &&
        !payload.readReply(other, reply, length, &tag))
        return foreign;
    std::uint64_t sequence = 0;
    if (!account.sequenceOf(tag.sequence, &sequence)) return foreign;
    // The first reply of this run decides the form, when the command line did not.
    if (*form == ReplyForm::automatic) *form = expected;
    const bool intact = payload.replyMatches(*form, tag, reply, length) &&
                        tag.sendMicros == microsSince(start, account.sendTimeOf(sequence));
    // sequenceOf names only datagrams sent, so the account never finds this one foreign.
    return account.reply(sequence, intact, now);
}
