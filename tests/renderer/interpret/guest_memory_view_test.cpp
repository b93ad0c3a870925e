// The renderer's checked view of guest memory: a range is handed out only
// when it lies wholly inside the read-write window.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "interpret/guest_memory_view.h"

namespace {

using Plix::GuestMemoryView;

struct RangeCase {
    const char* name;
    std::uint64_t windowSize;
    std::uint32_t address;
    std::uint64_t size;
    bool yields;
};

// Windows beyond the test's buffer are never read: a range that leaves them
// yields nothing before any pointer is formed.
constexpr RangeCase rangeCases[] = {
    {"whole window", 256, 0, 256, true},
    {"last byte", 256, 255, 1, true},
    {"one byte past the end", 256, 255, 2, false},
    {"starting at the end", 256, 256, 1, false},
    {"starting far past the end", 256, 0x80000000, 16, false},
    {"empty range at the end", 256, 256, 0, true},
    {"empty range past the end", 256, 0xFFFFFFFF, 0, true},
    {"size larger than the window", 256, 0, 257, false},
    {"size that wraps 64 bits", 256, 16, UINT64_MAX, false},
    {"end that wraps 32 bits", std::uint64_t(1) << 33, 0xFFFFFFF0, 0x20, false},
    {"no window at all", 0, 0, 1, false},
};

TEST(guest_memory_view, range_is_given_only_inside_the_window) {
    std::vector<std::uint8_t> memory(256);
    for (const RangeCase& row : rangeCases) {
        SCOPED_TRACE(row.name);
        const GuestMemoryView view(memory.data(), row.windowSize);
        const auto bytes = view.range(row.address, row.size);
        ASSERT_EQ(row.yields, bytes.has_value());
        if (!bytes) continue;
        EXPECT_EQ(row.size, bytes->size());
        if (row.size > 0) {
            EXPECT_EQ(memory.data() + row.address, bytes->data());
        }
    }
}

TEST(guest_memory_view, default_view_holds_nothing) {
    const GuestMemoryView view;
    EXPECT_FALSE(view.range(0, 1).has_value());
    EXPECT_TRUE(view.range(0, 0).has_value());
}

} // namespace
