// Where a run's foreign replies came from.
#include "probe/foreign_sources.h"

// Searches the slots in use first, so a known source still counts once all slots are taken. Slots
// are never freed or moved, which keeps them in first-seen order.
void ForeignSources::add(const NAVRILnet_address_c& source) {
    for (std::size_t i = 0; i < kept; ++i) {
        if (sources[i].address == source) {
            ++sources[i].count;
            return;
        }
    }
    if (kept == MAX_SOURCES) {
        ++otherCount;
        return;
    }
    sources[kept].address = source;
    sources[kept].count = 1;
    ++kept;
}

std::string ForeignSources::addressText(const NAVRILnet_address_c& address) {
    char text[NAVRILnet_address_c::TEXT_SIZE];
    // Text that cannot be written becomes a placeholder.
    if (!address.writeText(text, sizeof text)) return "0.0.0.0:0";
    return text;
}
