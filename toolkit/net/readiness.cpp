// The readiness wait over several endpoints: one platform select for reading over their
// descriptors, the endpoints asked only for those.
#include "toolkit/net/socket_base.h"

#include "toolkit/platform/platform.h"

std::int32_t NAVRILnet_socketbase_c::waitForReadable(const NAVRILnet_socketbase_c* const* endpoints,
                                                     std::int32_t* readyFlags,
                                                     std::int32_t endpointCount,
                                                     const platform::timeval* timeout) {
    platform::fd_set rset;
    platform::fdZero(&rset);
    std::int32_t highestDescriptor = 0;
    for (std::int32_t i = 0; i < endpointCount; ++i) {
        if (endpoints[i] == nullptr) continue;
        const std::int32_t descriptor = endpoints[i]->socketDescriptor();
        // Not open: the platform's wait would fail on it, so do not wait at all.
        if (descriptor < 0) return 0;
        // A duplicate is not added twice; past the 64th a descriptor is left out, but still counts
        // for the highest.
        platform::fdSet(static_cast<platform::SOCKET>(descriptor), &rset);
        if (descriptor > highestDescriptor) highestDescriptor = descriptor;
    }
    // Winsock ignores the count. The limit is only read; some Winsock headers declare it writable.
    if (platform::select(highestDescriptor + 1, &rset, nullptr, nullptr,
                         const_cast<platform::timeval*>(timeout)) <= 0)
        return 0;
    for (std::int32_t i = 0; i < endpointCount; ++i) {
        if (endpoints[i] == nullptr) continue;
        const platform::SOCKET s = static_cast<platform::SOCKET>(endpoints[i]->socketDescriptor());
        readyFlags[i] = platform::fdIsSet(s, &rset) ? 1 : 0;
    }
    return 1;
}
