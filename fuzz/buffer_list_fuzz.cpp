// Fuzzes the buffer list with any sequence of add, remove and clear, against a plain model, with
// allocations that the input may refuse. It holds that the list always holds the model's
// descriptors in order, asks for the room the growth rule gives, and is unchanged by a refused
// allocation.
#include "toolkit/net/buffer_list.h"
#include "toolkit/platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool refuseNext = false;
std::size_t askedBytes = 0;

void* testMalloc(std::size_t size) {
    askedBytes = size;
    return refuseNext ? nullptr : std::malloc(size);
}

void* testRealloc(void* block, std::size_t size) {
    askedBytes = size;
    return refuseNext ? nullptr : std::realloc(block, size);
}

// Reads the input a byte at a time; zeros once it is used up.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t next() { return size > 0 ? (--size, *data++) : 0; }
    bool done() const { return size == 0; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused allocations print their message; the fuzzer does not need to see them.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    platform::testHooks.malloc = testMalloc;
    platform::testHooks.realloc = testRealloc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    // Capacities from 0 to 7, and now and then one that no allocation can serve.
    const std::uint8_t first = in.next();
    const std::int32_t initial = first >= 250 ? (first == 255 ? -1 : 0x7fffffff) : first % 8;

    char bytes[64];
    NAVRILnet_iovec_c list(initial);
    std::vector<platform::WSABUF> model;
    std::int64_t capacity = initial;  // what the next allocation is sized on
    bool storage = false;
    const std::size_t descriptor = sizeof(platform::WSABUF);

    while (!in.done()) {
        const std::uint8_t op = in.next();
        refuseNext = (op & 0x80) != 0;
        switch (op % 3) {
            case 0: {  // add
                char* buffer = bytes + in.next() % sizeof bytes;
                const std::uint32_t length = in.next();
                askedBytes = 0;
                const bool added = list.add(buffer, length);
                std::int64_t room = capacity;
                bool allocates = false;
                if (!storage) {
                    room = capacity == 0 ? 1 : capacity;
                    allocates = true;
                } else if (static_cast<std::int64_t>(model.size()) >= capacity) {
                    room = 2 * capacity;
                    allocates = true;
                }
                const bool fits =
                    room >= 0 && static_cast<std::uint64_t>(room) * descriptor <= 0xffffffffu;
                const bool expected = !allocates || (fits && !refuseNext);
                if (added != expected) std::abort();
                if (allocates && fits && askedBytes != static_cast<std::size_t>(room) * descriptor)
                    std::abort();
                if (added) {
                    if (allocates) {
                        capacity = room;
                        storage = true;
                    }
                    model.push_back(platform::WSABUF{length, buffer});
                }
                break;
            }
            case 1: {  // remove, also outside the list
                const std::int32_t index = static_cast<std::int32_t>(in.next()) - 128;
                const bool inside = index >= 0 && index < static_cast<std::int32_t>(model.size());
                if (list.remove(index) != inside) std::abort();
                if (inside) model.erase(model.begin() + index);
                break;
            }
            default:  // clear: the storage goes, the grown capacity stays
                list.clear();
                model.clear();
                storage = false;
                break;
        }
        if (list.bufferCount() != static_cast<std::int32_t>(model.size())) std::abort();
        if ((list.buffers() != nullptr) != storage) std::abort();
        for (std::size_t i = 0; i < model.size(); ++i)
            if (list.buffers()[i].buf != model[i].buf || list.buffers()[i].len != model[i].len)
                std::abort();
    }
    refuseNext = false;
    return 0;
}
