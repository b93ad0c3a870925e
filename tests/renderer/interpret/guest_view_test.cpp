// The renderer's checked view of guest memory: a range is handed out, and a
// value read or written, only when it lies wholly inside the read-write
// window. Values are laid out in console byte order and swapped into the
// image by rdram_image.h, never by the view's own rule.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "interpret/guest_memory_view.h"
#include "rdram_image.h"

namespace {

using Plix::GuestMemoryView;

// A window of 2^33 bytes is larger than any 32-bit address can reach, so rows that use it can only
// be refused because address plus size runs past the 32-bit address space, never because the
// window ends first.
constexpr std::uint64_t beyondAddressSpace = std::uint64_t(1) << 33;

// One row drives both range and writableRange; yields tells whether both of them must hand out a
// span.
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
    {"end that wraps 32 bits", beyondAddressSpace, 0xFFFFFFF0, 0x20, false},
    {"word that wraps 32 bits", beyondAddressSpace, 0xFFFFFFFE, 4, false},
    {"no window at all", 0, 0, 1, false},
};

// For example, "last byte" gives 255 + 1 = 256, which equals the window end and is given, while
// "one byte past the end" gives 255 + 2 = 257 and is refused. An empty range is given at any
// address, even 0xFFFFFFFF.
TEST(guest_view, range_is_given_only_inside_the_window) {
    std::vector<std::uint8_t> memory(256);
    for (const RangeCase& row : rangeCases) {
        SCOPED_TRACE(row.name);
        const GuestMemoryView view(memory.data(), row.windowSize);
        const auto bytes = view.range(row.address, row.size);
        const auto writable = view.writableRange(row.address, row.size);
        ASSERT_EQ(row.yields, bytes.has_value());
        ASSERT_EQ(row.yields, writable.has_value());
        // The assert above already showed that writable matches bytes, so one check covers both.
        if (!bytes) continue;
        EXPECT_EQ(row.size, bytes->size());
        EXPECT_EQ(row.size, writable->size());
        // The pointer is compared only for non-empty ranges, since an empty range past the end is
        // still handed out.
        if (row.size > 0) {
            EXPECT_EQ(memory.data() + row.address, bytes->data());
            EXPECT_EQ(memory.data() + row.address, writable->data());
        }
    }
}

// A default view behaves as a zero-size window: only the empty range is given, and every value
// read or write is refused.
TEST(guest_view, default_view_holds_nothing) {
    const GuestMemoryView view;
    EXPECT_FALSE(view.range(0, 1).has_value());
    EXPECT_TRUE(view.range(0, 0).has_value());
    EXPECT_FALSE(view.word(0).has_value());
    EXPECT_FALSE(view.writeByte(0, 1));
}

// A 64-byte window whose console bytes count up from 0x00, between guard
// bytes that no read or write may reach.
class guest_view_values : public ::testing::Test {
protected:
    // Sixteen guard bytes sit on each side of the 64-byte window, so the buffer holds 96 bytes in
    // all.
    static constexpr std::uint32_t guard = 16;
    static constexpr std::uint32_t windowSize = 64;
    // The window's console bytes count from 0x00 to 0x3F, so the guard byte 0xA5 differs from
    // every byte inside the window.
    static constexpr std::uint8_t guardByte = 0xA5;

    // rdram_image::place lays the counting console bytes into the host image after the front
    // guard. The snapshot in initial lets a test detect any byte that changed, guards included.
    void SetUp() override {
        buffer.fill(guardByte);
        std::vector<std::uint8_t> console(windowSize);
        for (std::uint32_t k = 0; k < windowSize; k++) {
            console[k] = static_cast<std::uint8_t>(k);
        }
        rdram_image::place(buffer, guard, console);
        initial = buffer;
    }

    // The size can be shorter than 64 (62 or 61) or as large as 2^33. The refusals expected for
    // the short windows show that the view checks where a value's bytes sit in the host image, not
    // just the console address plus width.
    GuestMemoryView view(std::uint64_t size = windowSize) { return GuestMemoryView(buffer.data() + guard, size); }

    // Checks the 16 bytes on each side of the window and reports the offset of any that moved.
    void expectGuardsUnchanged() {
        for (std::uint32_t k = 0; k < guard; k++) {
            EXPECT_EQ(buffer[k], guardByte) << "guard byte before the window at " << k;
            EXPECT_EQ(buffer[guard + windowSize + k], guardByte) << "guard byte after the window at " << k;
        }
    }

    // The window as console bytes.
    std::vector<std::uint8_t> console() { return rdram_image::read_console(buffer, guard, windowSize); }

    std::array<std::uint8_t, guard + windowSize + guard> buffer{};
    std::array<std::uint8_t, guard + windowSize + guard> initial{};
};

// Selects which reader or writer a value row drives.
enum class Width { Word, Halfword, Byte };

struct ValueCase {
    const char* name;
    Width width;
    std::uint64_t windowSize;
    std::uint32_t address;
    std::optional<std::uint32_t> expected; // none: refused
};

// Matches the fixture's windowSize, so rows that use it see the full window.
constexpr std::uint64_t inWindow = 64;
// Because console byte k holds k, a word at 0x3C reads 0x3C3D3E3F with its most significant byte
// first. Words must be 4-aligned and halfwords 2-aligned, so 0x02 and 0x05 are refused; bytes have
// no alignment rule.
constexpr ValueCase valueCases[] = {
    {"first word", Width::Word, inWindow, 0x00, 0x00010203},
    {"last word", Width::Word, inWindow, 0x3C, 0x3C3D3E3F},
    {"word at the end", Width::Word, inWindow, 0x40, std::nullopt},
    {"word far past the end", Width::Word, inWindow, 0x80000000, std::nullopt},
    {"word across the end of a short window", Width::Word, 62, 0x3C, std::nullopt},
    {"misaligned word", Width::Word, inWindow, 0x02, std::nullopt},
    {"word that wraps 32 bits", Width::Word, beyondAddressSpace, 0xFFFFFFFE, std::nullopt},
    {"first halfword", Width::Halfword, inWindow, 0x00, 0x0001},
    {"second halfword of a word", Width::Halfword, inWindow, 0x06, 0x0607},
    {"last halfword", Width::Halfword, inWindow, 0x3E, 0x3E3F},
    {"halfword at the end", Width::Halfword, inWindow, 0x40, std::nullopt},
    {"halfword whose host bytes leave a short window", Width::Halfword, 62, 0x3C, std::nullopt},
    {"misaligned halfword", Width::Halfword, inWindow, 0x05, std::nullopt},
    {"halfword that wraps 32 bits", Width::Halfword, beyondAddressSpace, 0xFFFFFFFF, std::nullopt},
    {"first byte", Width::Byte, inWindow, 0x00, 0x00},
    {"third byte of a word", Width::Byte, inWindow, 0x0A, 0x0A},
    {"last byte", Width::Byte, inWindow, 0x3F, 0x3F},
    {"byte at the end", Width::Byte, inWindow, 0x40, std::nullopt},
    {"byte whose host byte leaves a short window", Width::Byte, 61, 0x3C, std::nullopt},
    {"byte far past the end", Width::Byte, inWindow, 0xFFFFFFFF, std::nullopt},
    {"byte of an empty window", Width::Byte, 0, 0x03, std::nullopt},
};

// The final nullopt is reached only by a Width outside the three enumerators.
std::optional<std::uint32_t> read(const GuestMemoryView& view, Width width, std::uint32_t address) {
    switch (width) {
    case Width::Word:
        return view.word(address);
    case Width::Halfword:
        return view.halfword(address);
    case Width::Byte:
        return view.byte(address);
    }
    return std::nullopt;
}

// The fallback is a value that no row expects, so one comparison checks both the value and its
// absence. The last check proves that reading changes no byte.
TEST_F(guest_view_values, readers_refuse_what_leaves_the_window_and_the_fallback_is_taken) {
    constexpr std::uint32_t fallback = 0xFA11BAC4;
    for (const ValueCase& row : valueCases) {
        SCOPED_TRACE(row.name);
        const std::optional<std::uint32_t> got = read(view(row.windowSize), row.width, row.address);
        EXPECT_EQ(got.has_value(), row.expected.has_value());
        EXPECT_EQ(got.value_or(fallback), row.expected.value_or(fallback));
    }
    EXPECT_EQ(buffer, initial);
}

// Each width writes a fixed value, and the test below spells out its bytes one by one.
bool write(const GuestMemoryView& view, Width width, std::uint32_t address) {
    switch (width) {
    case Width::Word:
        return view.writeWord(address, 0xC0DEFACE);
    case Width::Halfword:
        return view.writeHalfword(address, 0xBEEF);
    case Width::Byte:
        return view.writeByte(address, 0x77);
    }
    return false;
}

TEST_F(guest_view_values, writers_touch_only_their_value_inside_the_window) {
    for (const ValueCase& row : valueCases) {
        SCOPED_TRACE(row.name);
        // Restoring the image before each row means each check sees only that row's write.
        buffer = initial;
        const bool written = write(view(row.windowSize), row.width, row.address);
        EXPECT_EQ(written, row.expected.has_value());
        expectGuardsUnchanged();
        // A refused write must leave the whole buffer as it was, window and guards alike.
        if (!written) {
            EXPECT_EQ(buffer, initial);
            continue;
        }
        // The value lands in console order at its address, nothing else moves.
        std::vector<std::uint8_t> expected = rdram_image::read_console(initial, guard, windowSize);
        // The expected bytes are the written value, most significant byte first, starting at the
        // console address.
        switch (row.width) {
        case Width::Word:
            expected[row.address] = 0xC0;
            expected[row.address + 1] = 0xDE;
            expected[row.address + 2] = 0xFA;
            expected[row.address + 3] = 0xCE;
            break;
        case Width::Halfword:
            expected[row.address] = 0xBE;
            expected[row.address + 1] = 0xEF;
            break;
        case Width::Byte:
            expected[row.address] = 0x77;
            break;
        }
        EXPECT_EQ(console(), expected);
    }
}

// Console bytes 0x10 to 0x13 hold 10 11 12 13. Writing halfword 0x1234 at 0x12 makes the word
// 0x10111234, and then byte 0xAB at 0x11 makes it 0x10AB1234, so reads and writes agree on one
// byte order.
TEST_F(guest_view_values, a_write_reads_back) {
    const GuestMemoryView memory = view();
    ASSERT_TRUE(memory.writeHalfword(0x12, 0x1234));
    EXPECT_EQ(memory.halfword(0x12), 0x1234);
    EXPECT_EQ(memory.word(0x10), 0x10111234u);
    ASSERT_TRUE(memory.writeByte(0x11, 0xAB));
    EXPECT_EQ(memory.word(0x10), 0x10AB1234u);
}

// hostAddress and addressOf map between host pointers and guest addresses in both directions.
// addressOf gives nullopt for pointers below the base or 2^32 or more bytes above it.
TEST_F(guest_view_values, host_pointers_and_addresses) {
    const GuestMemoryView memory = view();
    const std::uint8_t* base = buffer.data() + guard;
    EXPECT_EQ(memory.hostAddress(0x24), base + 0x24);
    EXPECT_EQ(memory.addressOf(base + 0x24), 0x24u);
    EXPECT_EQ(memory.addressOf(base), 0u);
    EXPECT_EQ(memory.addressOf(buffer.data()), std::nullopt); // below the base
    // Past the window but inside 32 bits: an address, which range refuses.
    const std::optional<std::uint32_t> far = memory.addressOf(memory.hostAddress(0xFFFFFFF8));
    EXPECT_EQ(far, 0xFFFFFFF8u);
    // Here the pointer is used only to compute an address, and range still refuses 8 bytes at
    // 0xFFFFFFF8.
    EXPECT_FALSE(memory.range(*far, 8).has_value());
    // Beyond the 32-bit address space: no address at all.
    const auto* beyond =
        reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base) + (std::uint64_t(1) << 32));
    EXPECT_EQ(memory.addressOf(beyond), std::nullopt);
    // None of the calls above writes, so the image is unchanged.
    EXPECT_EQ(buffer, initial);
}

} // namespace
