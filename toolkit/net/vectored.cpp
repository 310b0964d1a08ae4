// The endpoint's vectored transfers, readv and writev: one datagram scattered over, or gathered
// from, a buffer list, tried first and waited for as every transfer of the endpoint is.
#include "toolkit/net/udp_endpoint.h"

#include "toolkit/net/buffer_list.h"
#include "toolkit/net/udp_endpoint_internal.h"

#include <cerrno>

using navril::asRecord;
using navril::asSocket;
using navril::recordLength;
using navril::senderRoom;

namespace {

// Whether any buffer of the list has room for a byte.
bool hasRoom(NAVRILnet_iovec_c& list) {
    for (std::int32_t i = 0; i < list.bufferCount(); ++i)
        if (list.buffers()[i].len != 0) return true;
    return false;
}

}  // namespace

std::int32_t NAVRILnet_udp_c::readv(NAVRILnet_iovec_c& list, std::int32_t mode) {
    if (!beginTransfer(&mode, "NAVRILnet_udp_c::readv: This connection is not open.\n"))
        return FAILED;
    platform::DWORD noOfBytesRecvd = 0;
    int received = 0;
    const std::int32_t waited = transfer(
        WaitFor::reading, mode,
        [&](int flags) {
            platform::DWORD WSAflags = static_cast<platform::DWORD>(flags);
            int cliLen = senderRoom(addressFamily);
            return platform::WSARecvFrom(asSocket(socketFd), list.buffers(),
                                         static_cast<platform::DWORD>(list.bufferCount()),
                                         &noOfBytesRecvd, &WSAflags, asRecord(&receiveAddress),
                                         &cliLen, nullptr, nullptr);
        },
        &received);
    if (waited != READY) return waited;
    if (received == SOCKET_ERROR) {
        const int error = navril::socketErrorInErrno();
        if (error != WSAEMSGSIZE) return error;
        // Longer than the buffers together: they are full with its first bytes, and the code stays
        // in errno. Not every Winsock reports the count on this path (Wine leaves it alone), so
        // whether bytes arrived is read from the buffers' room.
        return hasRoom(list) ? OK : 0;
    }
    return noOfBytesRecvd != 0 ? OK : 0;
}

std::int32_t NAVRILnet_udp_c::writev(NAVRILnet_iovec_c& list, std::int32_t mode) {
    if (!beginTransfer(&mode, "NAVRILnet_udp_c::writev. This connection is not open.\n"))
        return FAILED;
    platform::DWORD noOfBytesSent = 0;
    int sent = 0;
    const std::int32_t waited = transfer(
        WaitFor::writing, mode,
        [&](int flags) {
            return platform::WSASendTo(asSocket(socketFd), list.buffers(),
                                       static_cast<platform::DWORD>(list.bufferCount()),
                                       &noOfBytesSent, static_cast<platform::DWORD>(flags),
                                       asRecord(&sendAddress), recordLength(sendAddress), nullptr,
                                       nullptr);
        },
        &sent);
    if (waited != READY) return waited;
    if (sent == SOCKET_ERROR) return navril::socketErrorInErrno();
    return noOfBytesSent != 0 ? OK : 0;
}
