// Copies of framebuffer RAM taken while a frame is recorded, looked up by the
// framebuffer pair index they were taken at and the bytes they must hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/ram_snapshot_buffer.h"

namespace {

using Plix::RAMSnapshotBuffer;
using Plix::RAMSnapshotEntry;

constexpr std::uint32_t key = 0x100000;
constexpr int none = -1;

struct Append {
    std::uint32_t step, addressKey, length;
};
struct Lookup {
    std::uint32_t step;
    std::uint64_t address, length; // the bytes that must all be held
    int entry;                     // index into entries(), or none
};

// Bytes that tell appends apart, so a lookup proves it found the right copy.
std::vector<std::uint8_t> sourceBytes(std::size_t appendIndex, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; i++)
        bytes[i] = static_cast<std::uint8_t>(appendIndex * 37 + i);
    return bytes;
}

TEST(ram_snapshot, appends_and_lookups) {
    const struct {
        const char* name;
        std::vector<Append> before;
        bool resetBetween;
        std::vector<Append> after; // the entries looked up are these when reset
        std::vector<Lookup> lookups;
        std::vector<std::uint64_t> offsets;
        std::uint64_t usedBytes, storedBytes;
    } cases[] = {
        {"fresh buffer",
         {},
         false,
         {},
         {{0, 0, 0, none}, {7, key, 64, none}, {UINT32_MAX, UINT32_MAX, 1, none}},
         {},
         0,
         0},
        {"first append grows to one and a half times",
         {{0, key, 1200}},
         false,
         {},
         {{0, key, 1200, 0}},
         {0},
         1200,
         1800},
        {"latest copy at or before the step",
         {{1, key, 64}, {3, key, 64}, {3, key + 64, 16}},
         false,
         {},
         {{2, key, 64, 0},
          {3, key, 64, 1},
          {7, key, 64, 1},
          {0, key, 64, none},
          {2, key + 64, 16, none},
          {3, key + 64, 16, 2}},
         {0, 64, 128},
         144,
         192},
        {"same step and key: the later copy",
         {{5, key, 8}, {5, key, 8}},
         false,
         {},
         {{5, key, 8, 1}, {9, key, 8, 1}},
         {0, 8},
         16,
         24},
        {"reset keeps the storage and starts over",
         {{0, key, 1200}},
         true,
         {{2, key + 4, 1000}},
         {{0, key, 1200, none}, {2, key + 4, 1000, 0}},
         {0},
         1000,
         1800},
        // Rows further into a framebuffer are found in the copy of the whole.
        {"a copy holds every range inside it",
         {{0, key, 64}},
         false,
         {},
         {{0, key + 16, 32, 0},
          {0, key + 32, 32, 0},
          {0, key + 33, 32, none},
          {0, key - 4, 8, none},
          {0, key, 65, none}},
         {0},
         64,
         96},
        {"the newest copy that holds the range, wherever it starts",
         {{1, key, 64}, {2, key - 64, 192}, {3, key + 32, 8}},
         false,
         {},
         {{1, key + 8, 8, 0}, {2, key + 8, 8, 1}, {3, key + 8, 8, 1}, {3, key + 32, 8, 2}, {3, key - 64, 192, 1}},
         {0, 64, 256},
         264,
         384},
        {"two adjacent copies do not make one",
         {{0, key, 64}, {0, key + 64, 64}},
         false,
         {},
         {{0, key + 48, 32, none}, {0, key + 64, 64, 1}},
         {0, 64},
         128,
         192},
        // In 32 bits the end of the asked range would wrap to 8 and seem held.
        {"a range past the top of the address space is not held",
         {{0, 0xFFFFFFF0u, 16}},
         false,
         {},
         {{0, 0xFFFFFFF8u, 8, 0}, {0, 0xFFFFFFF8u, 16, none}},
         {0},
         16,
         24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RAMSnapshotBuffer buffer;
        std::vector<std::vector<std::uint8_t>> sources;
        auto appendAll = [&](const std::vector<Append>& appends) {
            for (const Append& a : appends) {
                sources.push_back(sourceBytes(sources.size(), a.length));
                ASSERT_TRUE(buffer.append(a.step, a.addressKey, sources.back().data(), a.length));
            }
        };
        appendAll(c.before);
        if (c.resetBetween) {
            buffer.reset();
            sources.clear();
        }
        appendAll(c.after);

        ASSERT_EQ(c.offsets.size(), buffer.entries().size());
        for (std::size_t i = 0; i < c.offsets.size(); i++)
            EXPECT_EQ(c.offsets[i], buffer.entries()[i].offset) << "entry " << i;
        EXPECT_EQ(c.usedBytes, buffer.usedBytes());
        EXPECT_EQ(c.storedBytes, buffer.storedBytes());
        for (const Lookup& l : c.lookups) {
            SCOPED_TRACE(testing::Message()
                         << "findEntry(" << l.step << ", 0x" << std::hex << l.address << ", 0x" << l.length << ")");
            const RAMSnapshotEntry* found = buffer.findEntry(l.step, l.address, l.length);
            if (l.entry == none) {
                EXPECT_EQ(nullptr, found);
                continue;
            }
            ASSERT_EQ(&buffer.entries()[l.entry], found);
            const std::vector<std::uint8_t>& source = sources[l.entry];
            EXPECT_EQ(source,
                      std::vector<std::uint8_t>(buffer.entryData(*found), buffer.entryData(*found) + found->length));
        }
    }
}

TEST(ram_snapshot, zero_length_still_records_an_entry) {
    RAMSnapshotBuffer buffer;
    const std::uint8_t byte = 0xAB;
    ASSERT_TRUE(buffer.append(0, key, &byte, 1));
    ASSERT_TRUE(buffer.append(1, key, nullptr, 0));
    const RAMSnapshotEntry* found = buffer.findEntry(1, key, 0);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(1u, found->step);
    EXPECT_EQ(1u, found->offset);
    EXPECT_EQ(0u, found->length);
    EXPECT_EQ(1u, buffer.usedBytes());
}

// The storage grows to (n × 3) / 2 for n bytes needed. In 32-bit arithmetic,
// as the buffer once grew, n × 3 wraps above 2^32 / 3 and the storage came out
// smaller than the bytes then copied into it.
TEST(ram_snapshot, growth_is_exact_past_32_bits_and_stops_at_the_limit) {
    constexpr std::uint64_t noLimit = UINT64_MAX;
    const struct {
        std::uint64_t needed, limit;
        std::optional<std::uint64_t> grown;
    } cases[] = {
        {0, noLimit, 0},
        {1, noLimit, 1},
        {1200, noLimit, 1800},
        {0x55555555, noLimit, 0x7FFFFFFF},  // the last size whose 32-bit product did not wrap
        {0x55555556, noLimit, 0x80000001},  // 32 bits: (0x55555556 × 3) mod 2^32 / 2 = 1
        {0xAAAAAAAB, noLimit, 0x100000000}, // past 2^32
        {0xFFFFFFFF, noLimit, 0x17FFFFFFE},
        {0x100000000, noLimit, 0x180000000},
        {0x300000001, noLimit, 0x480000001},
        {0xAAAAAAAAAAAAAAAA, noLimit, 0xFFFFFFFFFFFFFFFF},
        {0xAAAAAAAAAAAAAAAB, noLimit, noLimit}, // 64 bits would wrap: capped instead
        {noLimit, noLimit, noLimit},
        {3000, 4096, 4096}, // capped at the limit
        {4096, 4096, 4096}, // still fits exactly
        {4097, 4096, std::nullopt},
        {0x200000000, 0x100000000, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.grown, Plix::ramSnapshotGrownSize(c.needed, c.limit))
            << std::hex << "needed 0x" << c.needed << ", limit 0x" << c.limit;
    }
}

TEST(ram_snapshot, an_append_that_cannot_fit_changes_nothing) {
    RAMSnapshotBuffer buffer(4096);
    const std::vector<std::uint8_t> first = sourceBytes(0, 3000);
    const std::vector<std::uint8_t> second = sourceBytes(1, 1000);
    const std::vector<std::uint8_t> third = sourceBytes(2, 200);
    ASSERT_TRUE(buffer.append(0, key, first.data(), 3000));
    EXPECT_EQ(4096u, buffer.storedBytes()); // 4500 capped
    ASSERT_TRUE(buffer.append(1, key, second.data(), 1000));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(buffer.append(2, key, third.data(), 200));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ("[plix] RAM snapshot of 0x00100000 at step 2 not taken: 200 more bytes do not fit beside the 4000 in "
              "use\n",
              message);

    EXPECT_EQ(4000u, buffer.usedBytes());
    EXPECT_EQ(4096u, buffer.storedBytes());
    ASSERT_EQ(2u, buffer.entries().size());
    // The lookup at the failed step finds the older copy, whose bytes are intact.
    const RAMSnapshotEntry* found = buffer.findEntry(2, key, 1000);
    ASSERT_EQ(&buffer.entries()[1], found);
    EXPECT_EQ(second, std::vector<std::uint8_t>(buffer.entryData(*found), buffer.entryData(*found) + 1000));
    EXPECT_EQ(first, std::vector<std::uint8_t>(buffer.entryData(buffer.entries()[0]),
                                               buffer.entryData(buffer.entries()[0]) + 3000));

    // A later append that fits is taken.
    EXPECT_TRUE(buffer.append(3, key, third.data(), 96));
    EXPECT_EQ(4096u, buffer.usedBytes());
}

} // namespace
