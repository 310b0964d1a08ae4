// Fuzzes the probe's reply path: a stream of sends, replies and clock steps, read from the input,
// goes through the reply check and the account as the run drives them (losses taken before each
// send), with a history of 64 datagrams so that a stream crosses it many times. Replies are the
// exact ones owed, altered ones, ones with tags near and far, of this run or another, and any
// bytes at all, of any length, from the target and from three other sources; each sits in a
// block of exactly its length, so that reading past it is caught. After every step it holds:
// every datagram sent is at most one of answered, lost or wrong, and at the end exactly one;
// answered only for exactly the bytes owed, from the target; the counts add up and agree with
// the verdicts handed out. The first input bytes choose the reply form and the datagram size.
#include "app/echo_server.h"
#include "probe/accounting.h"
#include "probe/payload.h"
#include "probe/reply_check.h"
#include "toolkit/net/address.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kHistory = 64;
constexpr double kTimeout = 0.5;
constexpr double kStart = 1000;
constexpr std::uint32_t kRun = 0x5eed1234;
constexpr std::uint32_t kTargetIP = 0x0100007f;  // 127.0.0.1 in network byte order
constexpr std::uint16_t kTargetPort = 8001;

struct Source {
    std::uint32_t ip;
    std::uint16_t port;
} const kSources[] = {
    {kTargetIP, kTargetPort},   // the target
    {kTargetIP, 8002},          // its address, another port
    {0x0200007f, kTargetPort},  // another address, its port
    {0x0a00000a, 9},
};

void check(bool holds) {
    if (!holds) std::abort();
}

class Input {
public:
    Input(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }
    // Up to n bytes of the input, fewer at its end.
    std::vector<char> bytes(std::size_t n) {
        if (n > size - at) n = size - at;
        std::vector<char> out(data + at, data + at + n);
        at += n;
        return out;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// What the harness knows of each datagram, by sequence number.
enum class Fate : std::uint8_t { pending, answered, lost, wrong };

class Stream {
public:
    Stream(std::int32_t size, ReplyForm expected)
        : payload(kRun, size),
          owed(kRun, size),
          check_(payload, NAVRILnet_address_c::ipv4(kTargetIP, kTargetPort), kStart),
          account(kTimeout, kHistory),
          form(expected) {}

    void send(double step) {
        now += step;
        takeLosses();
        const std::uint64_t sequence = account.counts().sent;
        const std::uint32_t micros = microsSince(kStart, now);
        payload.datagram(static_cast<std::uint32_t>(sequence), micros);
        check(account.sent(now) == sequence);
        fates.push_back(Fate::pending);
        sendMicros.push_back(micros);
        holds();
    }

    void step(double seconds) {
        now += seconds;
        takeLosses();
        holds();
    }

    // The reply owed to the datagram back datagrams before the latest, in the given form (the
    // echo form: the datagram; the morvane form: the service's 512 bytes).
    std::vector<char> owedReply(std::uint32_t back, ReplyForm in) {
        if (fates.empty()) return {};
        const std::uint64_t sequence = back >= fates.size() ? 0 : fates.size() - 1 - back;
        const char* datagram = owed.datagram(static_cast<std::uint32_t>(sequence),
                                             sendMicros[static_cast<std::size_t>(sequence)]);
        if (in != ReplyForm::morvane) return std::vector<char>(datagram, datagram + owed.size());
        std::vector<char> reply(echoBufferSize);
        formatEchoReply(datagram, owed.size(), reply.data());
        return reply;
    }

    // A datagram of these bytes from source, received after step seconds. When exactBack is not
    // negative, the bytes are the exact reply in exactForm to the datagram that many back.
    void reply(const std::vector<char>& bytes, const Source& source, double stepSeconds,
               std::int64_t exactBack = -1, ReplyForm exactForm = ReplyForm::automatic) {
        now += stepSeconds;
        // A block of exactly the reply's length: a read past it is a heap overflow.
        const std::size_t length = bytes.size();
        std::unique_ptr<char[]> block(new char[length]);
        if (length != 0) std::memcpy(block.get(), bytes.data(), length);
        const bool fromTarget = source.ip == kTargetIP && source.port == kTargetPort;
        const ReplyForm formBefore = form;

        takeLosses();
        bool exactForPending = false;
        if (exactBack >= 0 && !fates.empty()) {
            const std::size_t back = static_cast<std::size_t>(exactBack);
            const std::size_t sequence = back >= fates.size() ? 0 : fates.size() - 1 - back;
            exactForPending = fates[sequence] == Fate::pending;
        }
        const ProbeAccounting::Reply r =
            check_.sort(account, &form, block.get(), static_cast<std::int32_t>(length),
                        NAVRILnet_address_c::ipv4(source.ip, source.port), now);
        check(formBefore == ReplyForm::automatic || form == formBefore);
        switch (r.verdict) {
            case ProbeAccounting::Verdict::foreign:
                account.foreign();
                ++foreign;
                break;
            case ProbeAccounting::Verdict::answered:
            case ProbeAccounting::Verdict::wrong: {
                check(fromTarget && r.sequence < fates.size());
                Fate& fate = fates[static_cast<std::size_t>(r.sequence)];
                check(fate == Fate::pending);  // concluded once only
                const bool answered = r.verdict == ProbeAccounting::Verdict::answered;
                fate = answered ? Fate::answered : Fate::wrong;
                if (answered) {
                    // Exactly the bytes owed, in the form of the run.
                    const std::vector<char> exact =
                        owedReply(static_cast<std::uint32_t>(fates.size() - 1 - r.sequence), form);
                    check(exact == bytes);
                    check(r.roundTrip >= 0);
                }
                answered ? ++answeredCount : ++wrongCount;
                break;
            }
            case ProbeAccounting::Verdict::late:
                check(fromTarget && r.sequence < fates.size());
                check(fates[static_cast<std::size_t>(r.sequence)] == Fate::lost ||
                      fates.size() - r.sequence > kHistory);
                ++late;
                break;
            case ProbeAccounting::Verdict::duplicated: {
                check(fromTarget && r.sequence < fates.size());
                const Fate fate = fates[static_cast<std::size_t>(r.sequence)];
                check(fate == Fate::answered || fate == Fate::wrong);
                ++duplicated;
                break;
            }
        }
        // The exact reply owed to a datagram still in flight, from the target, is answered in the
        // run's form, and wrong in the other one once the run's form is known.
        if (exactForPending && fromTarget) {
            if (form == exactForm)
                check(r.verdict == ProbeAccounting::Verdict::answered);
            else if (formBefore != ReplyForm::automatic)
                check(r.verdict == ProbeAccounting::Verdict::wrong);
        }
        holds();
    }

    void finish() {
        now = HUGE_VAL;
        takeLosses();
        holds();
        check(account.inFlight() == 0);
        for (Fate fate : fates) check(fate != Fate::pending);
    }

    std::size_t sent() const { return fates.size(); }
    ReplyForm replyForm() const { return form; }

private:
    void takeLosses() {
        std::uint64_t sequence = 0;
        double sendTime = 0;
        while (account.takeLost(now, &sequence, &sendTime)) {
            check(sequence < fates.size());
            Fate& fate = fates[static_cast<std::size_t>(sequence)];
            check(fate == Fate::pending);
            // Lost only past its limit, or when the next send takes its place.
            check(now - sendTime >= kTimeout || fates.size() - sequence >= kHistory);
            fate = Fate::lost;
            ++lostCount;
        }
    }

    void holds() const {
        check(account.counts().sent == fates.size());
        check(account.counts().answered == answeredCount && account.counts().lost == lostCount &&
              account.counts().wrong == wrongCount && account.counts().late == late &&
              account.counts().duplicated == duplicated && account.counts().foreign == foreign);
        check(account.counts().sent == account.counts().answered + account.counts().lost +
                                           account.counts().wrong + account.inFlight());
    }

    ProbePayload payload;
    ProbePayload owed;  // builds the replies owed, apart from the one that checks them
    ReplyCheck check_;
    ProbeAccounting account;
    ReplyForm form;
    double now = kStart;
    std::vector<Fate> fates;
    std::vector<std::uint32_t> sendMicros;
    std::uint64_t answeredCount = 0, lostCount = 0, wrongCount = 0, late = 0, duplicated = 0,
                  foreign = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const ReplyForm forms[] = {ReplyForm::automatic, ReplyForm::morvane, ReplyForm::echo,
                               ReplyForm::automatic};
    const ReplyForm form = forms[in.byte() & 3];
    // Sizes from the shortest datagram across the service's cut at 493 and 494 bytes.
    const std::int32_t high = in.byte();
    const std::int32_t datagramSize =
        ProbePayload::HEADER_LENGTH + ((high << 8) | in.byte()) % 1000;
    Stream stream(datagramSize, form);
    std::size_t source = 0;
    while (in.more()) {
        const std::uint8_t op = in.byte();
        const double step = (op >> 4) * 0.01;  // 0 to 0.15 s
        switch (op & 7) {
            case 0:
            case 1: stream.send(step); break;
            case 2: {  // an owed reply, in either form
                const std::uint8_t how = in.byte();
                const ReplyForm asForm = (how & 1) ? ReplyForm::morvane : ReplyForm::echo;
                stream.reply(stream.owedReply(how >> 1, asForm), kSources[source], step, how >> 1,
                             asForm);
                break;
            }
            case 3: {  // an owed reply, altered: bytes changed, cut short or made longer
                std::vector<char> reply = stream.owedReply(
                    in.byte(), in.byte() & 1 ? ReplyForm::morvane : ReplyForm::echo);
                const std::uint8_t changes = in.byte() & 7;
                for (std::uint8_t i = 0; i < changes && !reply.empty(); ++i) {
                    const std::uint32_t at = in.word() % reply.size();
                    reply[at] = static_cast<char>(reply[at] ^ (in.byte() | 1));
                }
                const std::uint8_t cut = in.byte();
                if (cut & 1) reply.resize(reply.size() > cut ? reply.size() - cut : 0);
                if (cut & 2) reply.insert(reply.end(), cut, 'x');
                stream.reply(reply, kSources[source], step);
                break;
            }
            case 4: {  // any bytes, of any length the input has
                const std::size_t length = (static_cast<std::size_t>(in.byte()) << 8) | in.byte();
                stream.reply(in.bytes(length), kSources[source], step);
                break;
            }
            case 5: {  // a header of this run or another, with any sequence and time
                PayloadTag tag;
                tag.run = (in.byte() & 1) ? kRun : in.word();
                tag.sequence = in.word();
                tag.sendMicros = in.word();
                std::vector<char> reply(ProbePayload::HEADER_LENGTH);
                ProbePayload::writeHeader(tag, reply.data());
                static const char prefix[] = "SERVER RECEIVED: ";
                if (in.byte() & 1) reply.insert(reply.begin(), prefix, prefix + sizeof prefix - 1);
                const std::vector<char> rest = in.bytes(in.byte());
                reply.insert(reply.end(), rest.begin(), rest.end());
                stream.reply(reply, kSources[source], step);
                break;
            }
            case 6: source = in.byte() % 4; break;
            case 7: stream.step(step * 10); break;
        }
    }
    stream.finish();
    return 0;
}
