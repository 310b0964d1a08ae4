// The buffer list: its storage grows by doubling through the platform's malloc and realloc and is
// released with free; a failed allocation leaves the list as it was.
#include "toolkit/net/buffer_list.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// The byte size of room for n descriptors, computed unsigned: false when it does not fit in
// 32 bits, which every negative n counts as.
bool storageSize(std::int64_t descriptors, std::size_t* bytes) {
    if (descriptors < 0) return false;
    const std::uint64_t size = static_cast<std::uint64_t>(descriptors) * sizeof(platform::WSABUF);
    if (size > 0xFFFFFFFFu) return false;
    *bytes = static_cast<std::size_t>(size);
    return true;
}

}  // namespace

NAVRILnet_iovec_c::NAVRILnet_iovec_c(std::int32_t initialCapacity)
    : count(0), capacity(initialCapacity), entries(nullptr) {}

NAVRILnet_iovec_c::~NAVRILnet_iovec_c() {
    if (entries != nullptr) std::free(entries);
}

bool NAVRILnet_iovec_c::add(char* buffer, std::uint32_t length) {
    std::size_t bytes = 0;
    if (entries == nullptr) {
        // count is 0 here. A list made with capacity 0 starts with room for one descriptor.
        const std::int32_t room = capacity == 0 ? 1 : capacity;
        void* storage = storageSize(room, &bytes) ? platform::allocate(bytes) : nullptr;
        if (storage == nullptr) {
            std::printf("NAVRILnet_iovec_c :: add() :: malloc - out of memory");
            return false;
        }
        entries = static_cast<platform::WSABUF*>(storage);
        capacity = room;
    } else if (count >= capacity) {
        // Doubled in 64 bits: the size rule then refuses what the signed field could not hold.
        const std::int64_t room = 2 * static_cast<std::int64_t>(capacity);
        void* storage = storageSize(room, &bytes) ? platform::reallocate(entries, bytes) : nullptr;
        if (storage == nullptr) {
            // realloc has left the old block, and so the list, as it was.
            std::printf("NAVRILnet_iovec_c :: add() :: realloc - out of memory");
            return false;
        }
        entries = static_cast<platform::WSABUF*>(storage);
        capacity = static_cast<std::int32_t>(room);
    }
    entries[count].len = length;
    entries[count].buf = buffer;
    ++count;
    return true;
}

bool NAVRILnet_iovec_c::remove(std::int32_t index) {
    if (index < 0 || index >= count) return false;
    --count;
    for (std::int32_t i = index; i < count; ++i) entries[i] = entries[i + 1];
    return true;
}

void NAVRILnet_iovec_c::clear() {
    if (entries != nullptr) std::free(entries);
    entries = nullptr;
    count = 0;
}
