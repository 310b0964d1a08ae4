// What a STAMP reflector's own sequence numbers tell of it: whether it copies the sender's
// (stateless) or counts the test packets it has received from this sender, from 0 (stateful);
// and, from a stateful one's count, how many datagrams were lost on the way to it and how many
// on the way back.
#pragma once

#include <cstdint>

class StampReflector {
public:
    enum class Kind {
        unknown,    // no reply yet
        stateless,  // every reply's sequence number is the sender's
        stateful,   // a reply's sequence number is not the sender's
    };

    // A reply of the reflector that names datagram sequence (the first reply to it, answered or
    // wrong, or a late one; never a duplicate) and carries the reflector's own sequence number.
    //
    // The rule. A stateless reflector copies the sender's sequence number: its number equals
    // ours (the low 32 bits of it) in every reply. A stateful one counts the packets it received,
    // from 0: its number for datagram s is s less the datagrams before s that never reached it,
    // so d = s - its number (modulo 2^32) is the count of forward losses before s. Until the
    // first forward loss the two answer alike; the first reply whose number is not ours shows a
    // stateful reflector. From then on the counts must agree with one another: d is never above
    // s, and between two datagrams a and b (a < b) both replied to, d grows by at most the
    // datagrams strictly between them and never falls (a reflector received both, so only the
    // ones between can have been lost). Each reply is held against the reply to the highest
    // datagram so far. A reply that breaks this (a count that began elsewhere, as a reflector
    // that counted an earlier session from the same port; a datagram the network duplicated on
    // its way there, counted twice) shows numbers that do not count this session's packets: the
    // reflector is stateful, but the loss is not split.
    void observe(std::uint64_t sequence, std::uint32_t reflectorSequence);

    Kind kind() const;

    // At the end of a run of sent datagrams of which lost were lost (every one concluded): the
    // forward and backward losses of a stateful reflector whose counts agree; false (nothing
    // written) for any other. Forward: the forward losses before the highest datagram replied
    // to, as its d says, and every datagram after it, which no reply shows to have arrived;
    // backward: the rest of the lost ones. False too when the forward losses would be more than
    // lost, which a reflector that counts right cannot make.
    bool split(std::uint64_t sent, std::uint64_t lost, std::uint64_t* forward,
               std::uint64_t* backward) const;

private:
    bool any = false;
    bool allCopied = true;      // every number so far was the sender's
    bool agrees = true;         // the numbers count this session's packets
    std::uint64_t highest = 0;  // the highest datagram replied to
    std::uint64_t missing = 0;  // its d: the forward losses before it
};
