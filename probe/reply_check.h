// The path of a datagram that comes to the probe, from the socket to the account: its source,
// the tag it carries, the datagram that tag names, and whether it is exactly the reply owed.
#pragma once

#include "probe/accounting.h"
#include "probe/payload.h"
#include "toolkit/net/address.h"

#include <cmath>
#include <cstdint>

// Microseconds from start to at, modulo 2^32, as a datagram's tag carries its send time.
inline std::uint32_t microsSince(double start, double at) {
    const double micros = std::fmod(std::floor((at - start) * 1e6), 4294967296.0);
    return micros < 0 ? 0 : static_cast<std::uint32_t>(micros);
}

class ReplyCheck {
public:
    // Replies owed by the target at target (address and port) to the datagrams of payload, whose
    // send times are counted from start.
    ReplyCheck(const ProbePayload& payload, const NAVRILnet_address_c& target, double start);

    // Sorts a datagram of length bytes at reply, from the address from, received at now, into
    // the account, and gives back what it was. The verdict is foreign, and nothing is counted,
    // for a datagram from another source or one that names no datagram of this run: the caller
    // counts it. form is the reply form expected; automatic until the first reply that names a
    // datagram sets it. Reads no byte past length.
    //
    // With otherRun, a foreign datagram from the target that carries a tag of another run (of
    // another target of the probe's) sets *otherRun to that run's number; else it is set to 0.
    // crossed: the datagram came from another target carrying this run's tag; it is sorted
    // as altered (wrong for the datagram it names, unless that one is concluded already).
    ProbeAccounting::Reply sort(ProbeAccounting& account, ReplyForm* form, const char* reply,
                                std::int32_t length, const NAVRILnet_address_c& from, double now,
                                std::uint32_t* otherRun = nullptr, bool crossed = false) const;

private:
    const ProbePayload& payload;
    NAVRILnet_address_c target;
    double start;
};
