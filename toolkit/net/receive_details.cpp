// The endpoint's transfers that know the addresses of a datagram beyond its sender: the
// destination it was sent to (and its TTL) on the way in, the local address it leaves from on
// the way out. Through the platform's messages with control data (WSARecvMsg, WSASendMsg and
// IP_PKTINFO; IPV6_PKTINFO on an IPv6 endpoint), tried first and waited for as every transfer of
// the endpoint is.
#include "toolkit/net/udp_endpoint.h"

#include "toolkit/net/udp_endpoint_internal.h"
#include "toolkit/platform/socket_constants.h"

#include <cerrno>
#include <cstring>

using navril::asRecord;
using navril::asSocket;
using navril::recordLength;
using navril::senderRoom;

namespace {

// Room for the control messages of one datagram, an IP_PKTINFO and an IP_TTL (or their IPv6
// forms), with some to spare; aligned as the control messages in it.
struct ControlBuffer {
    alignas(platform::WSACMSGHDR) char bytes[128];
};

// Reads the destination and the TTL (hop limit) out of a received message's control data:
// family NONE and -1 for what it does not hold.
void readDetails(platform::WSAMSG* msg, NAVRILnet_address_c* destination, std::int32_t* ttl) {
    *destination = NAVRILnet_address_c();
    *ttl = -1;
    for (platform::WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(msg); c != nullptr;
         c = WSA_CMSG_NXTHDR(msg, c)) {
        const bool ipv4 = c->cmsg_level == IPPROTO_IP;
        const bool ipv6 = c->cmsg_level == IPPROTO_IPV6;
        int value = -1;
        if (ipv4 && c->cmsg_type == IP_PKTINFO &&
            c->cmsg_len >= WSA_CMSG_LEN(sizeof(platform::IN_PKTINFO))) {
            platform::IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            *destination = NAVRILnet_address_c::ipv4(info.ipi_addr.s_addr, 0);
        } else if (ipv6 && c->cmsg_type == IPV6_PKTINFO &&
                   c->cmsg_len >= WSA_CMSG_LEN(sizeof(platform::IN6_PKTINFO))) {
            platform::IN6_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            *destination = NAVRILnet_address_c::ipv6(info.ipi6_addr.u.Byte, 0);
        } else if (((ipv4 && c->cmsg_type == IP_TTL) || (ipv6 && c->cmsg_type == IPV6_HOPLIMIT)) &&
                   c->cmsg_len >= WSA_CMSG_LEN(sizeof(int))) {
            std::memcpy(&value, WSA_CMSG_DATA(c), sizeof value);
            if (value >= 0 && value <= 255) *ttl = value;
        }
    }
}

}  // namespace

std::int32_t NAVRILnet_udp_c::enableReceiveDetails() { return enableDetails(true); }

std::int32_t NAVRILnet_udp_c::enableReceiveDestination() { return enableDetails(false); }

std::int32_t NAVRILnet_udp_c::enableDetails(bool withTTL) {
    if (socketFd < 0) return 0;
    const int on = 1;
    const bool ipv6 = addressFamily == NAVRILnet_address_c::IPV6;
    const int level = ipv6 ? IPPROTO_IPV6 : IPPROTO_IP;
    if (platform::setsockopt(asSocket(socketFd), level, ipv6 ? IPV6_RECVPKTINFO : IP_PKTINFO,
                             reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return 0;
    // Not every Winsock gives the TTL; without it the TTL stays unknown. Asked for only where it
    // is read (and turned off otherwise, also after an earlier enableReceiveDetails): each
    // datagram then brings a second control message, which costs the system a copy and the
    // receive a look.
    const int ttl = withTTL ? 1 : 0;
    platform::setsockopt(asSocket(socketFd), level, ipv6 ? IPV6_RECVHOPLIMIT : IP_RECVTTL,
                         reinterpret_cast<const char*>(&ttl), sizeof ttl);
    // On Windows the receive of messages is an extension, reached through the socket.
    platform::GUID id = WSAID_WSARECVMSG;
    platform::LPFN_WSARECVMSG found = nullptr;
    platform::DWORD length = 0;
    if (platform::WSAIoctl(asSocket(socketFd), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id,
                           &found, sizeof found, &length, nullptr, nullptr) != 0 ||
        found == nullptr)
        return 0;
    receiveMessage = found;
    return 1;
}

std::uint32_t NAVRILnet_udp_c::receiveDestinationIPNumber() const {
    return receiveDestination.ipv4Number();
}

NAVRILnet_address_c NAVRILnet_udp_c::receiveDestinationAddress() const {
    return receiveDestination;
}

std::int32_t NAVRILnet_udp_c::receiveTTL() const { return receivedTTL; }

std::int32_t NAVRILnet_udp_c::receiveWithDetails(char* buffer, std::int32_t length,
                                                 std::int32_t mode) {
    // Without the receive of messages, and for a length that no buffer record can carry (receive
    // refuses it), this is receive itself; what it takes has no details.
    if (receiveMessage == nullptr || length < 0) {
        const std::int32_t n = receive(buffer, length, mode);
        if (n >= 0 && errno == 0) {
            receiveDestination = NAVRILnet_address_c();
            receivedTTL = -1;
        }
        return n;
    }
    if (!beginTransfer(&mode, "NAVRILnet_udp_c::receive: This connection is not open.\n"))
        return FAILED;
    platform::WSABUF data;
    data.len = static_cast<platform::u_long>(length);
    data.buf = buffer;
    ControlBuffer control;
    platform::WSAMSG msg;
    platform::DWORD noOfBytesRecvd = 0;
    int received = 0;
    const std::int32_t waited = transfer(
        WaitFor::reading, mode,
        [&](int flags) {
            // Every call fills in the message anew: a call writes its lengths and flags.
            std::memset(&msg, 0, sizeof msg);
            msg.name = asRecord(&receiveAddress);
            msg.namelen = senderRoom(addressFamily);
            msg.lpBuffers = &data;
            msg.dwBufferCount = 1;
            msg.Control.buf = control.bytes;
            msg.Control.len = sizeof control.bytes;
            msg.dwFlags = static_cast<platform::DWORD>(flags);
            noOfBytesRecvd = 0;
            return receiveMessage(asSocket(socketFd), &msg, &noOfBytesRecvd, nullptr, nullptr) == 0
                       ? static_cast<int>(noOfBytesRecvd)
                       : SOCKET_ERROR;
        },
        &received);
    if (waited != READY) return waited;
    if (received != SOCKET_ERROR) {
        readDetails(&msg, &receiveDestination, &receivedTTL);
        return received;
    }
    // The buffer holds the datagram's first length bytes; the rest is gone.
    if (navril::socketError() == WSAEMSGSIZE) {
        readDetails(&msg, &receiveDestination, &receivedTTL);
        return length;
    }
    navril::socketErrorInErrno();
    return FAILED;
}

std::int32_t NAVRILnet_udp_c::sendFrom(const char* buffer, std::int32_t length, std::int32_t mode,
                                       std::uint32_t sourceIPNumber) {
    // No source to set: as send, also on an IPv6 endpoint; and a length that no buffer record
    // can carry (send refuses it).
    if (sourceIPNumber == 0 || length < 0) return send(buffer, length, mode);
    platform::IN_PKTINFO info;
    std::memset(&info, 0, sizeof info);
    info.ipi_addr.s_addr = sourceIPNumber;
    return sendWithSource(buffer, length, mode, IPPROTO_IP, IP_PKTINFO, &info, sizeof info);
}

std::int32_t NAVRILnet_udp_c::sendFrom(const char* buffer, std::int32_t length, std::int32_t mode,
                                       const NAVRILnet_address_c& source) {
    // No source to set (none, or the any-address), or a length that no buffer record can carry
    // (send refuses it).
    if (source.family() == NAVRILnet_address_c::NONE || source.isAny() || length < 0)
        return send(buffer, length, mode);
    if (source.family() != NAVRILnet_address_c::IPV6)
        return sendFrom(buffer, length, mode, source.ipv4Number());
    platform::IN6_PKTINFO info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.ipi6_addr.u.Byte, source.bytes(), sizeof info.ipi6_addr.u.Byte);
    info.ipi6_ifindex = source.scopeId();
    return sendWithSource(buffer, length, mode, IPPROTO_IPV6, IPV6_PKTINFO, &info, sizeof info);
}

std::int32_t NAVRILnet_udp_c::sendWithSource(const char* buffer, std::int32_t length,
                                             std::int32_t mode, int level, int type,
                                             const void* info, std::size_t infoLength) {
    if (!beginTransfer(&mode, "NAVRILnet_udp_c::send: This connection is not open.\n"))
        return FAILED;
    platform::WSABUF data;
    data.len = static_cast<platform::u_long>(length);
    data.buf = const_cast<char*>(buffer);
    // One control message, its padding zero: only the room it takes is cleared and filled.
    ControlBuffer control;
    platform::WSAMSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.name = asRecord(&sendAddress);
    msg.namelen = recordLength(sendAddress);
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control.buf = control.bytes;
    msg.Control.len = static_cast<platform::u_long>(WSA_CMSG_SPACE(infoLength));
    std::memset(control.bytes, 0, msg.Control.len);
    platform::WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&msg);
    header->cmsg_len = WSA_CMSG_LEN(infoLength);
    header->cmsg_level = level;
    header->cmsg_type = type;
    std::memcpy(WSA_CMSG_DATA(header), info, infoLength);

    platform::DWORD noOfBytesSent = 0;
    int sent = 0;
    const std::int32_t waited = transfer(
        WaitFor::writing, mode,
        [&](int flags) {
            return platform::WSASendMsg(asSocket(socketFd), &msg,
                                        static_cast<platform::DWORD>(flags), &noOfBytesSent,
                                        nullptr, nullptr) == 0
                       ? static_cast<int>(noOfBytesSent)
                       : SOCKET_ERROR;
        },
        &sent);
    if (waited != READY) return waited;
    if (sent == SOCKET_ERROR) {
        navril::socketErrorInErrno();
        return FAILED;
    }
    return sent;
}
