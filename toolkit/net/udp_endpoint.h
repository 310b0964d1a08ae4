// The toolkit's UDP endpoint: one datagram socket bound to a local port on every local address
// (IPv4), or on one address of either family, with a destination for sends and the sender of the
// last datagram received.
#pragma once

#include "toolkit/net/address.h"
#include "toolkit/net/socket_base.h"
#include "toolkit/platform/platform.h"

#include <cstddef>
#include <cstdint>

class NAVRILnet_iovec_c;

// Transfers try their transfer call first and wait for the socket in the platform's select only
// when the call would have blocked, then make the call once more; the results are in every case
// those of a wait followed by one call. A BLOCKING transfer without a time limit makes its call at
// once (on a socket in blocking operation the call itself waits); the others try without waiting
// where the platform can (the POSIX stand-in) and wait first where it cannot (Windows). No retry
// of a failed call, no loop, no allocation. After a transfer that found the endpoint open, errno
// is 0 exactly when the result is a byte count, TIMED_OUT, NO_DATA or NOT_READY_TO_SEND;
// otherwise it holds the platform's socket error code.
//
// Copies share the socket: neither destruction nor copying closes it, only close() does, once
// for an endpoint and all its copies. One endpoint is used by one thread at a time.
//
// An endpoint is of the IPv4 family (init, initBound, or initAddress with an IPv4 address) or of
// the IPv6 family (initAddress with an IPv6 address). The transfers, their modes, time limits and
// results are the same on both. The operations that speak in IPv4 numbers and dotted texts are
// IPv4's: on an IPv6 endpoint the IP numbers they report are 0 and the texts empty ("no
// address"), as for an IPv4 endpoint that has none yet; the ports are reported on both. The
// address values (NAVRILnet_address_c) speak both families.
class NAVRILnet_udp_c : public NAVRILnet_socketbase_c {
public:
    // Modes of a transfer.
    static constexpr std::int32_t BLOCKING = 1;      // wait at most timeoutSeconds (-1: no limit)
    static constexpr std::int32_t NON_BLOCKING = 2;  // look once, do not wait
    static constexpr std::int32_t DEFAULT_MODE = 3;  // the endpoint's defaultMode
    // Results of a transfer, beside byte counts and positive socket error codes.
    static constexpr std::int32_t OK = 1;  // vectored transfers: data moved
    static constexpr std::int32_t FAILED = -1;
    static constexpr std::int32_t TIMED_OUT = -4;
    static constexpr std::int32_t NOT_READY_TO_SEND = -5;
    static constexpr std::int32_t NO_DATA = -6;

    // Not open, of the IPv4 family; defaultMode BLOCKING, timeoutSeconds -1; timedOut and the
    // three addresses zero; no receive details (destination 0, TTL -1).
    NAVRILnet_udp_c();
    // Copies the base part and every field, the socket descriptor included: both then use one
    // socket.
    NAVRILnet_udp_c(const NAVRILnet_udp_c& other) = default;
    NAVRILnet_udp_c& operator=(const NAVRILnet_udp_c& other) = default;
    // Leaves the socket open.
    ~NAVRILnet_udp_c() override;

    // A new endpoint on the heap, copied from this one; the caller owns it and deletes it through
    // the virtual destructor. Allocation failure surfaces as std::bad_alloc.
    NAVRILnet_udp_c* clone() const;

    // Creates a datagram socket and binds it to port (host byte order; 0 lets the platform pick)
    // on every local address. Returns 1 when bound. Returns 0 when the socket cannot be created
    // (the endpoint is then not open) or cannot be bound (the socket is kept: the endpoint is open
    // but unbound); each prints its message. A socket held before is left open, not closed.
    std::int32_t init(std::uint16_t port);
    // As init, but binds port on the one local address ipNumber (network byte order; INADDR_ANY
    // binds every address, exactly as init). Returns 1 when bound; 0 when the socket cannot be
    // created or bound, with init's messages and the same state afterwards: an address that is
    // not one of this host's fails at the bind ("Cannot bind local address."), and the endpoint is
    // then open, unbound.
    std::int32_t initBound(std::uint16_t port, std::uint32_t ipNumber);
    // As initBound, on the family of local, bound to its address and port (0 lets the platform
    // pick; the any-address of its family binds every address of that family). On an IPv6
    // endpoint the socket is made IPv6-only (IPV6_V6ONLY) before the bind, on every system, so
    // that an IPv4 endpoint can take the same port; should the platform refuse that, the bind is
    // not made ("Cannot bind local address.", open, unbound). An address of family NONE opens no
    // socket ("cannot open datagram socket."). Returns 1 when bound, else 0, with init's messages
    // and states. A scope (IPv6 link-local) goes with the address.
    std::int32_t initAddress(const NAVRILnet_address_c& local);
    // The endpoint's family: NAVRILnet_address_c::IPV4 or IPV6.
    std::int32_t family() const;

    // Switches the socket (if one is open) to non-blocking operation, without checking the
    // platform's result, and makes NON_BLOCKING the default mode. There is no way back.
    void setNonBlocking();

    // Closes the socket and marks the endpoint not open, so that later transfers fail with the
    // not-open message. Does nothing on an endpoint that is not open. Copies keep the old
    // descriptor and must not be used after it is closed.
    void close();

    // The socket descriptor; negative when the endpoint is not open.
    std::int32_t socketDescriptor() const override;

    // The time limit of a BLOCKING wait in whole seconds, 0 and up; -1 waits without limit.
    void setTimeout(std::int32_t seconds);
    // 1 when the last transfer that found the endpoint open ran out of time in a BLOCKING wait,
    // else 0.
    std::int32_t getTimedOut() const;

    // Looks at the next datagram without taking it, and records its sender as the receive
    // address. No wait of its own: on a blocking socket it blocks until a datagram arrives; after
    // setNonBlocking it returns -1 at once when none is queued. Returns the bytes copied, length
    // when the datagram is longer than the buffer, or -1 on failure. No not-open test; errno and
    // the time-out flag are left alone.
    std::int32_t peek(char* buffer, std::int32_t length);

    // Takes one datagram into buffer and records its sender as the receive address. Returns the
    // bytes received (0 for an empty datagram); length when the datagram was longer (the rest is
    // lost, errno 0); TIMED_OUT when a BLOCKING wait ran out; NO_DATA when a NON_BLOCKING look
    // found nothing; FAILED when the endpoint is not open (with a message) or recvfrom failed; a
    // positive socket error code when select failed.
    std::int32_t receive(char* buffer, std::int32_t length, std::int32_t mode);

    // Sends length bytes of buffer as one datagram to the send address. Returns the bytes sent;
    // TIMED_OUT when a BLOCKING wait ran out; NOT_READY_TO_SEND when a NON_BLOCKING look found the
    // socket not writable; FAILED when the endpoint is not open (with a message) or sendto failed;
    // a positive socket error code when select failed.
    std::int32_t send(const char* buffer, std::int32_t length, std::int32_t mode);

    // Aims the next send at the sender of the last datagram received or looked at.
    void useReceiveAddressAsSendAddress();

    // Asks the system for a receive buffer of bytes (SO_RCVBUF), for a user that takes replies
    // from many peers at once and would lose them to a full buffer while it is busy. The system
    // may grant less (its own maximum). Returns 1 when the system took the request, else 0 (also
    // when the endpoint is not open, or bytes is not positive).
    std::int32_t askReceiveBuffer(std::int32_t bytes);

    // Where a datagram went and where its answer leaves from, for an endpoint bound to every
    // address on a host with several: a reply from another address than the one the client wrote
    // to is not taken by a client with a connected socket.
    //
    // Asks the socket for each datagram's destination address (IP_PKTINFO) and, where the
    // platform gives it, its TTL (IP_RECVTTL), and obtains the platform's receive of messages.
    // Returns 1 when the destination can be had, else 0 (also when the endpoint is not open);
    // receiveWithDetails then receives as receive does and knows no details.
    std::int32_t enableReceiveDetails();
    // The same without the TTL: each datagram's destination alone (receiveTTL stays -1), for a
    // user that only answers from the address reached. The system then writes one control
    // message a datagram, not two.
    std::int32_t enableReceiveDestination();
    // On an IPv6 endpoint the same through IPV6_RECVPKTINFO and IPV6_RECVHOPLIMIT (on Windows
    // IPV6_PKTINFO and IPV6_HOPLIMIT): the destination, and the hop limit in place of the TTL.
    //
    // Exactly receive: its results, modes, errno and receive address. Also records, for the
    // datagram taken (a long one included), its destination and TTL (hop limit); a call that takes
    // none leaves them as they were.
    std::int32_t receiveWithDetails(char* buffer, std::int32_t length, std::int32_t mode);
    // The destination address of the last datagram that receiveWithDetails took, network byte
    // order; 0 when not known, and on an IPv6 endpoint.
    std::uint32_t receiveDestinationIPNumber() const;
    // The same of either family, port 0 (the endpoint's own); family NONE when not known.
    NAVRILnet_address_c receiveDestinationAddress() const;
    // Its TTL (IPv6: its hop limit), 0 to 255; -1 when not known.
    std::int32_t receiveTTL() const;
    // Exactly send (results, modes, errno), the datagram leaving from the local address
    // sourceIPNumber (network byte order), which must be one of this host's: a send from
    // another fails (FAILED, with the platform's error in errno). 0 sends as send does.
    std::int32_t sendFrom(const char* buffer, std::int32_t length, std::int32_t mode,
                          std::uint32_t sourceIPNumber);
    // The same from a source of either family (IP_PKTINFO or IPV6_PKTINFO; its port is not read):
    // family NONE or the any-address of its family sends as send does.
    std::int32_t sendFrom(const char* buffer, std::int32_t length, std::int32_t mode,
                          const NAVRILnet_address_c& source);

    // Addresses. Ports in host byte order; IP numbers in network byte order, as stored; texts
    // into buffers of at least 16 bytes.
    //
    // Aims sends at host (a name or a dotted text, always resolved to dotted text first) and
    // port: 1 when set; 0 when the host cannot be resolved, with the send address as it was.
    std::int32_t setSendAddress(const char* host, std::uint16_t port);
    // Aims sends at address, of either family (sends to an address of the other family than the
    // endpoint's fail with the platform's error). 1 when set; 0 for family NONE, the send address
    // then as it was.
    std::int32_t setSendAddress(const NAVRILnet_address_c& address);
    // The send address and the receive address (the sender of the last datagram received or
    // looked at) as values; family NONE while there is none.
    NAVRILnet_address_c sendAddressValue() const;
    NAVRILnet_address_c receiveAddressValue() const;
    // The socket's local address as the platform reports it; family NONE when the endpoint is
    // not open or not bound.
    NAVRILnet_address_c selfAddressValue() const;
    // The socket's local port as the platform reports it (after init(0), the port it chose);
    // 0 when the endpoint is not open or not bound.
    std::uint16_t selfPort() const;
    std::uint32_t sendIPNumber() const;
    void sendIP(char* text) const;
    std::uint16_t sendPort() const;
    std::uint32_t receiveIPNumber() const;
    void receiveIP(char* text) const;
    std::uint16_t receivePort() const;
    // Prints the local host's address with selfPort, then the send and the receive address, one
    // line each: "NAVRILnet_udp_c: Self IP accepting connections on: <ip> Port: <port>",
    // "NAVRILnet_udp_c: Send IP: <ip> Port: <port>", "NAVRILnet_udp_c: Receive IP: <ip> Port:
    // <port>".
    void printAddresses() const;

    // Vectored transfers: the wait, the modes, TIMED_OUT, NO_DATA, NOT_READY_TO_SEND and the
    // not-open FAILED (with a message of their own) are those of receive and send. A completed
    // transfer gives OK when bytes moved and 0 when none did, never a byte count; a failed
    // transfer call gives its positive socket error code (also left in errno), not FAILED. The
    // list is read, never changed, and stays the caller's.
    //
    // Takes one datagram, scattered over the list's buffers in list order, and records its sender
    // as the receive address. A datagram longer than the buffers together fills them with its
    // first bytes and the rest is lost: OK (0 when no byte was delivered), with WSAEMSGSIZE left
    // in errno.
    std::int32_t readv(NAVRILnet_iovec_c& list, std::int32_t mode);
    // Sends the list's buffers, in list order, as one datagram to the send address.
    std::int32_t writev(NAVRILnet_iovec_c& list, std::int32_t mode);

private:
    // Which readiness a transfer waits for.
    enum class WaitFor { reading, writing };
    // What the waits return when the transfer call's result is the transfer's; no result of a
    // transfer is 0 before its call.
    static constexpr std::int32_t READY = 0;

    // The start of every transfer (single-buffer and vectored): the not-open test (false, after
    // printing notOpenMessage), DEFAULT_MODE made the default mode in *mode, the time-out flag
    // and errno set to 0.
    bool beginTransfer(std::int32_t* mode, const char* notOpenMessage);
    // The prescribed wait, one select on this socket alone with the mode's limit. Returns READY
    // when the socket is ready; otherwise the transfer's result: TIMED_OUT (with the time-out
    // flag), NO_DATA or NOT_READY_TO_SEND, or the positive error code of a failed select.
    std::int32_t waitUntilReady(WaitFor what, std::int32_t mode);
    // The rest of a begun transfer: its transfer call call(flags), tried first (BLOCKING without
    // a limit: made at once, to wait in the call itself; otherwise with platform::msgNoWait where
    // the platform can), and the prescribed wait when the try would have blocked (or was refused
    // before it reached the socket, as the wait refuses first); no wait at all when the try moved
    // the datagram or met an error of the socket. Returns READY with the call's result in
    // *result (on SOCKET_ERROR its error is the last socket error), or the wait's result.
    // Defined in udp_endpoint_internal.h.
    template <typename Call>
    std::int32_t transfer(WaitFor what, std::int32_t mode, Call call, int* result);
    // enableReceiveDetails (withTTL) and enableReceiveDestination: asks for each datagram's
    // destination and, withTTL, its TTL, and finds the platform's receive of messages.
    std::int32_t enableDetails(bool withTTL);
    // The send of sendFrom: one datagram with one control message (level, type) holding
    // infoLength bytes of info, the source it leaves from.
    std::int32_t sendWithSource(const char* buffer, std::int32_t length, std::int32_t mode,
                                int level, int type, const void* info, std::size_t infoLength);

public:
    // A socket address of either family, as the platform's calls read and write it.
    union SocketAddress {
        platform::sockaddr_in6 v6;
        platform::sockaddr_in v4;
    };

private:
    std::int32_t socketFd;
    std::int32_t timedOut;
    std::int32_t timeoutSeconds;
    SocketAddress selfAddress;
    SocketAddress sendAddress;
    SocketAddress receiveAddress;
    std::int32_t defaultMode;
    // The platform's receive of messages once enableReceiveDetails has found it; null before.
    platform::LPFN_WSARECVMSG receiveMessage;
    NAVRILnet_address_c receiveDestination;
    std::int32_t receivedTTL;
    // NAVRILnet_address_c::IPV4 or IPV6.
    std::int32_t addressFamily;
};
