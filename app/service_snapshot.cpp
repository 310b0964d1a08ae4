// The snapshot exchange: a sequence number around a record stored as atomic words.
#include "app/service_snapshot.h"

#include <cstring>
#include <thread>

ServiceSnapshotExchange::ServiceSnapshotExchange() : sequence(0) {
    for (std::atomic<std::uint32_t>& w : words) w.store(0, std::memory_order_relaxed);
}

void ServiceSnapshotExchange::publish(const ServiceSnapshot& snapshot) {
    std::uint32_t copy[kWords] = {};
    std::memcpy(copy, &snapshot, sizeof snapshot);
    const std::uint32_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    // Release stores: the odd number is visible before any word of the new record.
    for (unsigned i = 0; i < kWords; ++i) words[i].store(copy[i], std::memory_order_release);
    sequence.store(s + 2, std::memory_order_release);
}

ServiceSnapshot ServiceSnapshotExchange::read() const {
    std::uint32_t copy[kWords];
    for (;;) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if (before & 1u) {
            // A publish is under way; on one processor its thread needs this one's turn.
            std::this_thread::yield();
            continue;
        }
        // Acquire loads: the second look at the number comes after every word was read, and a
        // word of a newer record makes that look see the newer number.
        for (unsigned i = 0; i < kWords; ++i) copy[i] = words[i].load(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before) break;
        std::this_thread::yield();
    }
    ServiceSnapshot snapshot;
    std::memcpy(&snapshot, copy, sizeof snapshot);
    return snapshot;
}
