// The UDP endpoint's address operations: aiming it at a host given by name or dotted text, and
// reporting its own port and its send and receive addresses.
#include "toolkit/net/udp_endpoint.h"

#include "toolkit/platform/socket_constants.h"

#include <cstdio>
#include <cstring>

std::int32_t NAVRILnet_udp_c::setSendAddress(const char* host, std::uint16_t port) {
    // Always through the dotted text, also for a host given as one.
    char destHostIP[32];
    if (hostnameToIPText(host, destHostIP) == 0) return 0;  // the earlier address stays
    std::memset(&sendAddress, 0, sizeof sendAddress);
    sendAddress.v4.sin_family = AF_INET;
    sendAddress.v4.sin_addr.s_addr = platform::inet_addr(destHostIP);
    sendAddress.v4.sin_port = platform::htons(port);
    return 1;
}

std::int32_t NAVRILnet_udp_c::setSendAddress(const NAVRILnet_address_c& address) {
    platform::sockaddr_storage record;
    const std::int32_t length = address.toSockaddr(&record);
    if (length == 0) return 0;  // no address: the earlier one stays
    std::memset(&sendAddress, 0, sizeof sendAddress);
    std::memcpy(&sendAddress, &record, static_cast<std::size_t>(length));
    return 1;
}

namespace {

// The value of a record of the endpoint's; family NONE for one that holds no address yet.
NAVRILnet_address_c valueOf(const NAVRILnet_udp_c::SocketAddress& a) {
    NAVRILnet_address_c value;
    if (a.v6.sin6_family == AF_INET6)
        value.fromSockaddr(a.v6);
    else if (a.v4.sin_family == AF_INET)
        value.fromSockaddr(a.v4);
    return value;
}

// The IPv4 number of a record; 0 for one of another family.
std::uint32_t ipv4NumberOf(const NAVRILnet_udp_c::SocketAddress& a) {
    return a.v4.sin_family == AF_INET ? a.v4.sin_addr.s_addr : 0;
}

}  // namespace

NAVRILnet_address_c NAVRILnet_udp_c::sendAddressValue() const { return valueOf(sendAddress); }

NAVRILnet_address_c NAVRILnet_udp_c::receiveAddressValue() const { return valueOf(receiveAddress); }

NAVRILnet_address_c NAVRILnet_udp_c::selfAddressValue() const {
    SocketAddress address;
    std::memset(&address, 0, sizeof address);
    int length = static_cast<int>(sizeof address);
    if (platform::getsockname(static_cast<platform::SOCKET>(socketFd),
                              reinterpret_cast<platform::sockaddr*>(&address), &length) != 0)
        return NAVRILnet_address_c();  // not open, or not bound
    return valueOf(address);
}

std::uint16_t NAVRILnet_udp_c::selfPort() const {
    // From the platform, not from selfAddress: after init(0) the platform chose the port. The
    // port is in the same place in the records of both families.
    SocketAddress address;
    std::memset(&address, 0, sizeof address);
    int length = static_cast<int>(sizeof address);
    if (platform::getsockname(static_cast<platform::SOCKET>(socketFd),
                              reinterpret_cast<platform::sockaddr*>(&address), &length) != 0)
        return 0;  // not open, or not bound
    return platform::ntohs(address.v4.sin_port);
}

std::uint32_t NAVRILnet_udp_c::sendIPNumber() const { return ipv4NumberOf(sendAddress); }

void NAVRILnet_udp_c::sendIP(char* text) const { ipNumToText(ipv4NumberOf(sendAddress), text); }

std::uint16_t NAVRILnet_udp_c::sendPort() const { return platform::ntohs(sendAddress.v4.sin_port); }

std::uint32_t NAVRILnet_udp_c::receiveIPNumber() const { return ipv4NumberOf(receiveAddress); }

void NAVRILnet_udp_c::receiveIP(char* text) const {
    ipNumToText(ipv4NumberOf(receiveAddress), text);
}

std::uint16_t NAVRILnet_udp_c::receivePort() const {
    return platform::ntohs(receiveAddress.v4.sin_port);
}

void NAVRILnet_udp_c::printAddresses() const {
    char ip[256];
    selfIPText(ip);
    std::printf("NAVRILnet_udp_c: Self IP accepting connections on: %s Port: %u\n", ip,
                static_cast<unsigned>(selfPort()));
    sendIP(ip);
    std::printf("NAVRILnet_udp_c: Send IP: %s Port: %u\n", ip, static_cast<unsigned>(sendPort()));
    receiveIP(ip);
    std::printf("NAVRILnet_udp_c: Receive IP: %s Port: %u\n", ip,
                static_cast<unsigned>(receivePort()));
}
