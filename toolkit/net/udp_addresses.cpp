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
    sendAddress.sin_family = AF_INET;
    sendAddress.sin_addr.s_addr = platform::inet_addr(destHostIP);
    sendAddress.sin_port = platform::htons(port);
    return 1;
}

std::uint16_t NAVRILnet_udp_c::selfPort() const {
    // From the platform, not from selfAddress: after init(0) the platform chose the port.
    platform::sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    int length = static_cast<int>(sizeof address);
    if (platform::getsockname(static_cast<platform::SOCKET>(socketFd),
                              reinterpret_cast<platform::sockaddr*>(&address), &length) != 0)
        return 0;  // not open, or not bound
    return platform::ntohs(address.sin_port);
}

std::uint32_t NAVRILnet_udp_c::sendIPNumber() const { return sendAddress.sin_addr.s_addr; }

void NAVRILnet_udp_c::sendIP(char* text) const { ipNumToText(sendAddress.sin_addr.s_addr, text); }

std::uint16_t NAVRILnet_udp_c::sendPort() const { return platform::ntohs(sendAddress.sin_port); }

std::uint32_t NAVRILnet_udp_c::receiveIPNumber() const { return receiveAddress.sin_addr.s_addr; }

void NAVRILnet_udp_c::receiveIP(char* text) const {
    ipNumToText(receiveAddress.sin_addr.s_addr, text);
}

std::uint16_t NAVRILnet_udp_c::receivePort() const {
    return platform::ntohs(receiveAddress.sin_port);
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
