// Where a run's foreign replies came from.
#include "probe/foreign_sources.h"

#include "toolkit/net/socket_base.h"

void ForeignSources::add(std::uint32_t ip, std::uint16_t port) {
    for (std::size_t i = 0; i < kept; ++i) {
        if (sources[i].ip == ip && sources[i].port == port) {
            ++sources[i].count;
            return;
        }
    }
    if (kept == MAX_SOURCES) {
        ++otherCount;
        return;
    }
    sources[kept].ip = ip;
    sources[kept].port = port;
    sources[kept].count = 1;
    ++kept;
}

std::string ForeignSources::addressText(std::uint32_t ip, std::uint16_t port) {
    char text[16];
    NAVRILnet_socketbase_c::ipNumToText(ip, text);
    // A datagram always has a source; the empty text of address 0 would read as none.
    return std::string(ip == 0 ? "0.0.0.0" : text) + ":" + std::to_string(port);
}
