#pragma once
// What the workload and present queues share: a ring of slots whose cursors
// move under the ring's mutex, and the wake-up that cannot be missed.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Plix {

// Takes and drops the mutex before waking, so that a waiter between its
// predicate and its sleep cannot miss the wake-up.
inline void wakeAll(std::mutex& mutex, std::condition_variable& condition) {
    { std::lock_guard<std::mutex> lock(mutex); }
    condition.notify_all();
}

// Publishes the slot at `writeCursor` by moving it on. Spins while the next
// slot is the one the consumer has not released: with one slot always held
// back, the consumer frees it soon.
inline void advanceRingCursor(std::mutex& mutex, std::condition_variable& condition, std::uint32_t& writeCursor,
                              const std::uint32_t& doneCursor, std::uint32_t slotCount) {
    const std::uint32_t next = (writeCursor + 1) % slotCount;
    for (;;) {
        std::lock_guard<std::mutex> lock(mutex);
        if (doneCursor != next) break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        writeCursor = next;
    }
    condition.notify_all();
}

} // namespace Plix
