/*
 * An in-memory FrameQueues for tests, with no thread consuming what it is given. Workloads rotate
 * through three slots: each publish logs the slot being finished, moves the cursor on, and hands
 * back the next slot to record into. Each present is logged with a copy of the RAM content and the
 * number of operations at that moment, and repeats and waits are logged as well. All fields are
 * public so a test can seed them and inspect them afterwards.
 */
#pragma once
// Stands for the workload and present queues: hands out workload slots in
// turn and keeps every present request published or repeated, with no
// thread on the other side.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/workload.h"
#include "interpret/frame_queues.h"

namespace frame_queues_double {

// A snapshot of one present, taken at publish time so that later changes to the shared buffers do
// not alter it.
struct PublishedPresent {
    Plix::PresentStamp stamp;
    std::vector<std::uint8_t> ramContent;
    std::size_t operationCount = 0;
};

struct Queues final : Plix::FrameQueues {
    std::uint32_t workloadWriteCursor() const override { return cursor; }
    // With the cursor at 2, this logs slots[2], wraps the cursor to 0 and returns slots[0]. The
    // caller is expected to have been recording into slots[cursor].
    Plix::Workload& publishWorkload() override {
        published.push_back(&slots[cursor]);
        cursor = (cursor + 1) % slots.size();
        return slots[cursor];
    }
    // This needs at least one earlier publishWorkload, because it dereferences the last logged
    // slot.
    Plix::Workload& lastWorkload() override { return *published.back(); }
    bool ramViewEnabled() const override { return ramView; }
    std::vector<std::uint8_t>& presentRAMContent() override { return ramContent; }
    std::vector<Plix::FramebufferOperation>& presentOperations() override { return operations; }
    Plix::FramebufferStoragePool& presentStoragePool() override { return pool; }
    std::mutex& presentStorageMutex() override { return mutex; }
    void publishPresent(const Plix::PresentStamp& stamp) override {
        // The RAM bytes are copied here, but only the size of the operation list is kept.
        presents.push_back({stamp, ramContent, operations.size()});
    }
    void waitForIds(std::uint64_t workloadId, std::uint64_t presentId) override {
        // The ids are only logged and nothing blocks, since no consumer thread exists.
        waits.push_back({workloadId, presentId});
    }
    void repeatLast(const Plix::PresentStamp& stamp) override { repeats.push_back(stamp); }

    std::array<Plix::Workload, 3> slots;
    std::uint32_t cursor = 0;
    std::vector<Plix::Workload*> published;
    bool ramView = false;
    std::vector<std::uint8_t> ramContent{0xEE}; // anything: the update empties it first
    std::vector<Plix::FramebufferOperation> operations;
    Plix::FramebufferStoragePool pool;
    std::mutex mutex;
    std::vector<PublishedPresent> presents;
    std::vector<std::array<std::uint64_t, 2>> waits;
    std::vector<Plix::PresentStamp> repeats;
};

} // namespace frame_queues_double
