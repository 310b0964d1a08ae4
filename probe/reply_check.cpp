// The path of a datagram from the socket to the account.
#include "probe/reply_check.h"

ReplyCheck::ReplyCheck(const ProbePayload& p, const NAVRILnet_address_c& t, double s)
    : payload(p), target(t), start(s) {}

ProbeAccounting::Reply ReplyCheck::sort(ProbeAccounting& account, ReplyForm* form,
                                        const char* reply, std::int32_t length,
                                        const NAVRILnet_address_c& from, double now,
                                        std::uint32_t* otherRun, bool crossed) const {
    const ProbeAccounting::Reply foreign;
    if (otherRun) *otherRun = 0;
    if (!crossed && from != target) return foreign;
    // The tag where the expected form puts it; failing that where the other form does, so that
    // a reply of the other form still names its datagram (and counts wrong).
    PayloadTag tag;
    ReplyForm expected = *form;
    if (expected == ReplyForm::automatic) expected = ProbePayload::formOf(reply, length);
    const ReplyForm other = expected == ReplyForm::morvane ? ReplyForm::echo : ReplyForm::morvane;
    if (!payload.readReply(expected, reply, length, &tag) &&
        !payload.readReply(other, reply, length, &tag)) {
        if (otherRun && (ProbePayload::readAnyReply(expected, reply, length, &tag) ||
                         ProbePayload::readAnyReply(other, reply, length, &tag)))
            *otherRun = tag.run;
        return foreign;
    }
    std::uint64_t sequence = 0;
    if (!account.sequenceOf(tag.sequence, &sequence)) return foreign;
    // The first reply of this run decides the form, when the command line did not.
    if (*form == ReplyForm::automatic) *form = expected;
    const bool intact = !crossed && payload.replyMatches(*form, tag, reply, length) &&
                        tag.sendMicros == microsSince(start, account.sendTimeOf(sequence));
    // sequenceOf names only datagrams sent, so the account never finds this one foreign.
    return account.reply(sequence, intact, now);
}
