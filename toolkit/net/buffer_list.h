// The buffer list of the vectored transfers: a growable array of the platform's own buffer
// descriptors (WSABUF), handed to the platform's vectored calls as it is.
#pragma once

#include "toolkit/platform/platform.h"

#include <cstdint>

// The list owns its array of descriptors, never the bytes they name: the caller keeps those alive
// and unchanged in size while a transfer may use them. It is not copyable (a copy would release
// the array a second time). One thread at a time, and no add, remove or clear while a transfer
// uses the list.
class NAVRILnet_iovec_c {
public:
    // An empty list without storage; room for initialCapacity descriptors is allocated at the
    // first add. Capacity 0 gets room for one then. A negative capacity, or one whose byte size
    // does not fit in 32 bits, makes every add fail.
    explicit NAVRILnet_iovec_c(std::int32_t initialCapacity);
    // Releases the array, not the bytes it names.
    ~NAVRILnet_iovec_c();

    NAVRILnet_iovec_c(const NAVRILnet_iovec_c&) = delete;
    NAVRILnet_iovec_c& operator=(const NAVRILnet_iovec_c&) = delete;

    // Appends a descriptor of length bytes at buffer, doubling the array when it is full. True when
    // appended. False when no storage could be had: "NAVRILnet_iovec_c :: add() :: malloc - out of
    // memory" (first allocation) or "NAVRILnet_iovec_c :: add() :: realloc - out of memory"
    // (growth) is printed to standard output, without a line feed, and the list is exactly as it
    // was; a later add tries again.
    bool add(char* buffer, std::uint32_t length);

    // Removes the descriptor at index; the later ones move down one place and the storage is kept.
    // False, with nothing changed, when index is outside 0 .. bufferCount() - 1.
    bool remove(std::int32_t index);

    // Releases the storage and empties the list; the grown capacity is kept for the next add.
    void clear();

    // The number of descriptors in the list.
    std::int32_t bufferCount() const { return count; }
    // The first descriptor of the array, the others following in the order added; null while the
    // list has no storage (before the first add, after clear).
    platform::WSABUF* buffers() { return entries; }

private:
    std::int32_t count;
    std::int32_t capacity;
    platform::WSABUF* entries;
};
