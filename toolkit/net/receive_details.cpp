// The endpoint's transfers that know the addresses of a datagram beyond its sender: the
// destination it was sent to (and its TTL) on the way in, the local address it leaves from on
// the way out. Through the platform's messages with control data (WSARecvMsg, WSASendMsg and
// IP_PKTINFO), tried first and waited for as every transfer of the endpoint is.
#include "toolkit/net/udp_endpoint.h"

#include "toolkit/net/udp_endpoint_internal.h"
#include "toolkit/platform/socket_constants.h"

#include <cerrno>
#include <cstring>

using navril::asSocket;
using navril::kAddressLength;

namespace {

// Room for the control messages of one datagram, an IP_PKTINFO and an IP_TTL, with some to
// spare; aligned as the control messages in it.
struct ControlBuffer {
    alignas(platform::WSACMSGHDR) char bytes[128];
};

// Reads the destination and the TTL out of a received message's control data: 0 and -1 for what
// it does not hold.
void readDetails(platform::WSAMSG* msg, std::uint32_t* destination, std::int32_t* ttl) {
    *destination = 0;
    *ttl = -1;
    for (platform::WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(msg); c != nullptr;
         c = WSA_CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != IPPROTO_IP) continue;
        if (c->cmsg_type == IP_PKTINFO &&
            c->cmsg_len >= WSA_CMSG_LEN(sizeof(platform::IN_PKTINFO))) {
            platform::IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            *destination = info.ipi_addr.s_addr;
        } else if (c->cmsg_type == IP_TTL && c->cmsg_len >= WSA_CMSG_LEN(sizeof(int))) {
            int value;
            std::memcpy(&value, WSA_CMSG_DATA(c), sizeof value);
            if (value >= 0 && value <= 255) *ttl = value;
        }
    }
}

}  // namespace

std::int32_t NAVRILnet_udp_c::enableReceiveDetails() {
    if (socketFd < 0) return 0;
    const int on = 1;
    if (platform::setsockopt(asSocket(socketFd), IPPROTO_IP, IP_PKTINFO,
                             reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return 0;
    // Not every Winsock gives the TTL; without it the TTL stays unknown.
    platform::setsockopt(asSocket(socketFd), IPPROTO_IP, IP_RECVTTL,
                         reinterpret_cast<const char*>(&on), sizeof on);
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

std::uint32_t NAVRILnet_udp_c::receiveDestinationIPNumber() const { return receiveDestination; }

std::int32_t NAVRILnet_udp_c::receiveTTL() const { return receivedTTL; }

std::int32_t NAVRILnet_udp_c::receiveWithDetails(char* buffer, std::int32_t length,
                                                 std::int32_t mode) {
    // Without the receive of messages, and for a length that no buffer record can carry (receive
    // refuses it), this is receive itself; what it takes has no details.
    if (receiveMessage == nullptr || length < 0) {
        const std::int32_t n = receive(buffer, length, mode);
        if (n >= 0 && errno == 0) {
            receiveDestination = 0;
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
            msg.name = reinterpret_cast<platform::sockaddr*>(&receiveAddress);
            msg.namelen = kAddressLength;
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
    // No source to set, or a length that no buffer record can carry (send refuses it).
    if (sourceIPNumber == 0 || length < 0) return send(buffer, length, mode);
    if (!beginTransfer(&mode, "NAVRILnet_udp_c::send: This connection is not open.\n"))
        return FAILED;
    platform::WSABUF data;
    data.len = static_cast<platform::u_long>(length);
    data.buf = const_cast<char*>(buffer);
    ControlBuffer control;
    std::memset(control.bytes, 0, sizeof control.bytes);
    platform::WSAMSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.name = reinterpret_cast<platform::sockaddr*>(&sendAddress);
    msg.namelen = kAddressLength;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control.buf = control.bytes;
    msg.Control.len = WSA_CMSG_SPACE(sizeof(platform::IN_PKTINFO));
    platform::WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&msg);
    header->cmsg_len = WSA_CMSG_LEN(sizeof(platform::IN_PKTINFO));
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    platform::IN_PKTINFO source;
    std::memset(&source, 0, sizeof source);
    source.ipi_addr.s_addr = sourceIPNumber;
    std::memcpy(WSA_CMSG_DATA(header), &source, sizeof source);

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
