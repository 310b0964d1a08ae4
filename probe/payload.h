// The probe's datagrams and the replies they are owed: a text without zero bytes that names the
// run, the datagram and its send time at its start, padded with letters to the requested size.
#pragma once

#include "common/service_constants.h"

#include <cstdint>
#include <vector>

// The reply form a target gives.
enum class ReplyForm {
    automatic,   // not known yet: decided by the first reply
    morvane,     // 512 bytes: "SERVER RECEIVED: ", the text, a line feed, zero bytes
    echo,        // the datagram itself, byte for byte
    stamp,       // STAMP Session-Reflector test packets (stamp_form.h), with --stamp
    twampLight,  // the same, shaped as a TWAMP-Light reflector's (41 octets and its own padding)
};

// What a datagram's text names at its start: "R<run>S<sequence>T<send time>", each as eight
// lower-case hexadecimal digits.
struct PayloadTag {
    std::uint32_t run = 0;
    std::uint32_t sequence = 0;    // low 32 bits of the datagram's sequence number
    std::uint32_t sendMicros = 0;  // microseconds from the start of the run, modulo 2^32
};

class ProbePayload {
public:
    static constexpr std::int32_t HEADER_LENGTH = 27;
    static constexpr std::int32_t MAX_SIZE = 65507;  // the largest IPv4 UDP datagram
    static constexpr std::int32_t MORVANE_REPLY_SIZE = ECHO_REPLY_SIZE;

    // Datagrams of size bytes (HEADER_LENGTH to MAX_SIZE) for the run called run.
    ProbePayload(std::uint32_t run, std::int32_t size);

    std::int32_t size() const { return static_cast<std::int32_t>(text.size()); }

    // The datagram with this sequence number and send time: size() bytes, valid until the next
    // call. Writes only the header; the padding is the same for every datagram.
    const char* datagram(std::uint32_t sequence, std::uint32_t sendMicros);

    // The form of a reply: morvane when it begins with the service's prefix, else echo.
    static ReplyForm formOf(const char* reply, std::int32_t length);

    // Reads the tag of a reply of the given form (morvane or echo) into tag. False when the reply
    // carries no tag at the place the form puts it, or a tag of another run.
    bool readReply(ReplyForm form, const char* reply, std::int32_t length, PayloadTag* tag) const;
    // The same for a tag of any run: false only when there is no tag at the form's place.
    static bool readAnyReply(ReplyForm form, const char* reply, std::int32_t length,
                             PayloadTag* tag);
    std::uint32_t runNumber() const { return run; }

    // True when reply is exactly what the form owes the datagram that tag names: in the echo form
    // the datagram byte for byte; in the morvane form the 512 bytes that the service builds from
    // it (the text cut to 494 bytes, the line feed only for a text of 493 bytes or fewer).
    bool replyMatches(ReplyForm form, const PayloadTag& tag, const char* reply,
                      std::int32_t length) const;

    // Writes the header of tag into out (HEADER_LENGTH bytes, no terminating zero).
    static void writeHeader(const PayloadTag& tag, char* out);
    // Reads a header from HEADER_LENGTH bytes at text; false when they are not one.
    static bool readHeader(const char* text, std::int32_t length, PayloadTag* tag);

private:
    std::uint32_t run;
    std::vector<char> text;  // the current datagram: header, then padding
};
