// The probe's datagrams and the check of their replies.
#include "probe/payload.h"

#include <cstring>

namespace {

// The longest text of a reply; a text of up to kTextWithLineFeed bytes keeps its line feed.
constexpr std::int32_t kLongestText =
    ProbePayload::MORVANE_REPLY_SIZE - 1 - ECHO_REPLY_PREFIX_LENGTH;
constexpr std::int32_t kTextWithLineFeed = kLongestText - 1;
constexpr char kDigits[] = "0123456789abcdef";

// Fills out from its last digit back, four bits at a time, so a small value keeps its leading
// zeros: 0x2a gives "0000002a".
void writeHex(std::uint32_t value, char* out) {
    for (int i = 7; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0xf];
}

// Reads exactly eight characters, so the caller must have checked the length. Upper-case digits
// are refused, as writeHex writes none, and *value is set only when all eight are good.
bool readHex(const char* text, std::uint32_t* value) {
    std::uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return false;
        v = v << 4 | digit;
    }
    *value = v;
    return true;
}

}  // namespace

// size must be at least HEADER_LENGTH, since writeHeader fills 27 bytes without a check. With size
// 30 the padding is '-' at index 27, 'a' at 28 and 'b' at 29.
ProbePayload::ProbePayload(std::uint32_t runId, std::int32_t size)
    : run(runId), text(static_cast<std::size_t>(size)) {
    // Padding: a dash after the header, then the alphabet over and over, so that a cut or a
    // shifted byte shows where it falls.
    for (std::int32_t i = HEADER_LENGTH; i < size; ++i)
        text[static_cast<std::size_t>(i)] =
            i == HEADER_LENGTH ? '-' : static_cast<char>('a' + (i - HEADER_LENGTH - 1) % 26);
    writeHeader(PayloadTag{run, 0, 0}, text.data());
}

void ProbePayload::writeHeader(const PayloadTag& tag, char* out) {
    out[0] = 'R';
    writeHex(tag.run, out + 1);
    out[9] = 'S';
    writeHex(tag.sequence, out + 10);
    out[18] = 'T';
    writeHex(tag.sendMicros, out + 19);
}

// A failure can leave *tag half filled, for instance with the run stored before a bad digit in the
// sequence; readAnyReply therefore reads into a local tag and copies it only on success.
bool ProbePayload::readHeader(const char* header, std::int32_t length, PayloadTag* tag) {
    if (length < HEADER_LENGTH) return false;
    if (header[0] != 'R' || header[9] != 'S' || header[18] != 'T') return false;
    return readHex(header + 1, &tag->run) && readHex(header + 10, &tag->sequence) &&
           readHex(header + 19, &tag->sendMicros);
}

const char* ProbePayload::datagram(std::uint32_t sequence, std::uint32_t sendMicros) {
    writeHeader(PayloadTag{run, sequence, sendMicros}, text.data());
    return text.data();
}

// A datagram starts with 'R' and the prefix with 'S', so an echoed datagram is not taken for the
// morvane form. echo is merely the fallback and says nothing about whether the reply is well
// formed.
ReplyForm ProbePayload::formOf(const char* reply, std::int32_t length) {
    if (length >= ECHO_REPLY_PREFIX_LENGTH &&
        std::memcmp(reply, ECHO_REPLY_PREFIX, ECHO_REPLY_PREFIX_LENGTH) == 0)
        return ReplyForm::morvane;
    return ReplyForm::echo;
}

bool ProbePayload::readReply(ReplyForm form, const char* reply, std::int32_t length,
                             PayloadTag* tag) const {
    PayloadTag found;
    if (!readAnyReply(form, reply, length, &found) || found.run != run) return false;
    *tag = found;
    return true;
}

bool ProbePayload::readAnyReply(ReplyForm form, const char* reply, std::int32_t length,
                                PayloadTag* tag) {
    PayloadTag found;
    if (form == ReplyForm::morvane) {
        // Besides checking the prefix, this ensures that the length left for readHeader is not
        // negative.
        if (formOf(reply, length) != ReplyForm::morvane) return false;
        if (!readHeader(reply + ECHO_REPLY_PREFIX_LENGTH, length - ECHO_REPLY_PREFIX_LENGTH,
                        &found))
            return false;
    } else if (form == ReplyForm::echo) {
        if (!readHeader(reply, length, &found)) return false;
    } else {
        return false;
    }
    *tag = found;
    return true;
}

bool ProbePayload::replyMatches(ReplyForm form, const PayloadTag& tag, const char* reply,
                                std::int32_t length) const {
    char header[HEADER_LENGTH];
    // Rebuilt from tag, because text may by now hold the header of a later datagram; only its
    // padding is common to all of them.
    writeHeader(tag, header);
    const std::int32_t n = size();
    if (form == ReplyForm::echo) {
        return length == n && std::memcmp(reply, header, HEADER_LENGTH) == 0 &&
               std::memcmp(reply + HEADER_LENGTH, text.data() + HEADER_LENGTH,
                           static_cast<std::size_t>(n - HEADER_LENGTH)) == 0;
    }
    // With the length fixed at 512, the offsets used below stay inside the reply.
    if (form != ReplyForm::morvane || length != MORVANE_REPLY_SIZE) return false;
    const std::int32_t textLength = n < kLongestText ? n : kLongestText;
    const char* at = reply;
    if (std::memcmp(at, ECHO_REPLY_PREFIX, ECHO_REPLY_PREFIX_LENGTH) != 0) return false;
    at += ECHO_REPLY_PREFIX_LENGTH;
    if (std::memcmp(at, header, HEADER_LENGTH) != 0) return false;
    if (std::memcmp(at + HEADER_LENGTH, text.data() + HEADER_LENGTH,
                    static_cast<std::size_t>(textLength - HEADER_LENGTH)) != 0)
        return false;
    at += textLength;
    // at moves past the line feed only when one is owed. For n = 100 the line feed is at 117 and
    // zeros fill 118 to 511; for n = 494 the text ends at 510 and a single zero follows.
    if (n <= kTextWithLineFeed && *at++ != '\n') return false;
    static const char zeros[MORVANE_REPLY_SIZE] = {};
    return std::memcmp(at, zeros, static_cast<std::size_t>(reply + MORVANE_REPLY_SIZE - at)) == 0;
}
