// The guest address rule, the value layout of guest memory, the reservation
// and the calling-convention helpers.

#include "drummet/guest_call.h"
#include "drummet/guest_memory.h"
#include "drummet/guest_range.h"
#include "guest_bounds.h"
#include "recomp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reserves a fresh guest window for each test, and SetUp stops the test if the reservation failed.
struct GuestMemoryFixture : ::testing::Test {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    void SetUp() override { ASSERT_TRUE(memory); }
};

struct AddressCase {
    const char* name;
    gpr address;
    std::uint64_t offset;
};
// Each expected offset is the low 32 bits of the address minus 0x80000000, wrapped to 32 bits. So
// 0 gives 0x80000000, 0x7FFFFFFF gives 0xFFFFFFFF, and all ones gives 0x7FFFFFFF.
constexpr AddressCase address_cases[] = {
    {"kseg0 base", 0xFFFFFFFF80000000, 0x0},
    {"sign-extended register", 0xFFFFFFFF80001234, 0x1234},
    {"end of the 512 MB window", 0xFFFFFFFF9FFFFFFF, 0x1FFFFFFF},
    {"end of RDRAM", 0xFFFFFFFF807FFFFF, 0x7FFFFF},
    {"kuseg 0 lands 2 GB in", 0x0000000000000000, 0x80000000},
    {"top of kuseg", 0x000000007FFFFFFF, 0xFFFFFFFF},
    {"top of the sign-extended space", 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFF},
};

TEST(guest_memory, address_rule_table) {
    for (const AddressCase& c : address_cases) {
        EXPECT_EQ(guest_offset(c.address), c.offset) << c.name;
    }
}

// As these checks show, guest byte a lives at host offset a XOR 3, and halfword a at a XOR 2, in
// host byte order.
TEST_F(GuestMemoryFixture, word_halfword_and_byte_layout) {
    // A word stored at 0x80000000 reads back bytewise in big-endian order.
    mem_u32(rdram, 0xFFFFFFFF80000000) = 0x11223344;
    EXPECT_EQ(mem_u8(rdram, 0xFFFFFFFF80000000), 0x11);
    EXPECT_EQ(mem_u8(rdram, 0xFFFFFFFF80000001), 0x22);
    EXPECT_EQ(mem_u8(rdram, 0xFFFFFFFF80000002), 0x33);
    EXPECT_EQ(mem_u8(rdram, 0xFFFFFFFF80000003), 0x44);
    EXPECT_EQ(mem_u16(rdram, 0xFFFFFFFF80000000), 0x1122);
    EXPECT_EQ(mem_u16(rdram, 0xFFFFFFFF80000002), 0x3344);

    // A byte at the word's address lands at host offset 3, a halfword at 2.
    std::memset(rdram + 0x100, 0, 8);
    mem_u8(rdram, 0xFFFFFFFF80000100) = 0xAB;
    EXPECT_EQ(rdram[0x103], 0xAB);
    mem_u16(rdram, 0xFFFFFFFF80000104) = 0xBEEF;
    std::uint16_t host_half;
    std::memcpy(&host_half, rdram + 0x106, 2);
    EXPECT_EQ(host_half, 0xBEEF);
}

TEST_F(GuestMemoryFixture, signed_views_share_the_layout) {
    // -2 fills the word with 0xFFFFFFFE, so the high halfword reads 0xFFFF, while the low halfword
    // and low byte read -2 as signed values. The byte at the word's own address is the most
    // significant, so writing 0x7F there gives 0x7FFFFFFE.
    const gpr base = 0xFFFFFFFF80000210;
    mem_s32(rdram, base) = -2;
    EXPECT_EQ(mem_u32(rdram, base), 0xFFFFFFFEu);
    EXPECT_EQ(mem_u16(rdram, base), 0xFFFF);
    EXPECT_EQ(mem_s16(rdram, base + 2), -2);
    EXPECT_EQ(mem_u8(rdram, base + 3), 0xFE);
    EXPECT_EQ(mem_s8(rdram, base + 3), -2);
    mem_u8(rdram, base) = 0x7F;
    EXPECT_EQ(mem_u32(rdram, base), 0x7FFFFFFEu);
}

TEST_F(GuestMemoryFixture, doubleword_is_high_word_first) {
    // The high word goes to the lower guest address.
    store_doubleword(rdram, 0xFFFFFFFF80000300, 0x0102030405060708);
    EXPECT_EQ(mem_u32(rdram, 0xFFFFFFFF80000300), 0x01020304u);
    EXPECT_EQ(mem_u32(rdram, 0xFFFFFFFF80000304), 0x05060708u);
    EXPECT_EQ(load_doubleword(rdram, 0xFFFFFFFF80000300), 0x0102030405060708u);
}

TEST_F(GuestMemoryFixture, whole_window_is_writable_and_zeroed) {
    // Both ends of the window start zeroed. The last host byte is read back through guest
    // 0x9FFFFFFC, which the byte swap sends to offset 0x1FFFFFFF.
    EXPECT_EQ(rdram[0], 0);
    EXPECT_EQ(rdram[drummet::guest_read_write_size - 1], 0);
    rdram[drummet::guest_read_write_size - 1] = 1;
    EXPECT_EQ(mem_u8(rdram, 0xFFFFFFFF9FFFFFFC), 1);
}

TEST_F(GuestMemoryFixture, beyond_the_window_faults) {
    // Threadsafe death tests rerun the test in the child, where the fixture reserves its own
    // window.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The volatile store keeps the compiler from dropping the write.
    auto poke = [](std::uint8_t* host) { *static_cast<volatile std::uint8_t*>(host) = 1; };
    EXPECT_EXIT(poke(rdram + drummet::guest_read_write_size), ::testing::KilledBySignal(SIGSEGV), "");
    // All ones maps to offset 0x7FFFFFFF, 0x7FFFFFFC after the byte swap, far past the window.
    EXPECT_EXIT(poke(&mem_u8(rdram, 0xFFFFFFFFFFFFFFFF)), ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(guest_memory, release_gives_the_block_back) {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    // release reports success, and the object then converts to false.
    EXPECT_TRUE(memory.release());
    EXPECT_FALSE(memory);
    EXPECT_TRUE(memory.release()) << "a second release has nothing to give back";
}

TEST(guest_memory, fresh_context_is_zero_with_paired_float_registers) {
    GuestContext ctx;
    // Filling with 0xA5 first shows that init_guest_context itself clears the fields.
    std::memset(&ctx, 0xA5, sizeof ctx);
    init_guest_context(&ctx);
    EXPECT_EQ(ctx.r29, 0u);
    EXPECT_EQ(ctx.status, 0u);
    EXPECT_EQ(ctx.float_mode, 0);
    // odd_floats must sit at byte 260 of the context.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(ctx.odd_floats) - reinterpret_cast<std::uint8_t*>(&ctx), 260);
}

TEST_F(GuestMemoryFixture, calling_convention) {
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r4 = 0xFFFFFFFF80000001;
    ctx.r5 = 2;
    ctx.r6 = 0x12345678;
    ctx.r7 = 0xFFFFFFFF9ABCDEF0;
    ctx.r29 = 0xFFFFFFFF80001000;
    mem_u32(rdram, 0xFFFFFFFF80001010) = 5; // fifth argument at sp + 16
    mem_u32(rdram, 0xFFFFFFFF80001014) = 6;
    // Index 0 reads the low word of r4; indices 4 and 5 read the stack words at sp + 16 and sp +
    // 20.
    EXPECT_EQ(drummet::arg_u32(rdram, &ctx, 0), 0x80000001u);
    EXPECT_EQ(drummet::arg_u32(rdram, &ctx, 4), 5u);
    EXPECT_EQ(drummet::arg_u32(rdram, &ctx, 5), 6u);
    // Index 1 here joins r6 as the high word with the low word of r7, 0x9ABCDEF0.
    EXPECT_EQ(drummet::arg_u64(&ctx, 1), 0x123456789ABCDEF0u);
    // The high word comes from sp + 16 and the low word from sp + 20.
    EXPECT_EQ(drummet::arg_u64_stack(rdram, &ctx, 4), 0x0000000500000006u);

    // A 32-bit result is sign-extended into r2.
    drummet::return_u32(&ctx, 0x80000000);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000u);
    // A 64-bit result is split: the high half 0x7FFFFFFF goes into r2, and the low half 0x80000000
    // goes into r3, sign-extended.
    drummet::return_u64(&ctx, 0x7FFFFFFF80000000);
    EXPECT_EQ(ctx.r2, 0x7FFFFFFFu);
    EXPECT_EQ(ctx.r3, 0xFFFFFFFF80000000u);
}

// The window is guest 0x80000000 to 0x9FFFFFFF: a range fits when its
// first and last bytes both lie there, and an empty range fits anywhere.
TEST(guest_memory, guest_bounds_range_rule) {
    struct Row {
        std::uint32_t address;
        std::uint64_t size;
        bool fits;
    };
    // A range that reaches one byte past 0x9FFFFFFF fails. So do sizes of 2^32 or more and sizes
    // whose 64-bit end would wrap. With a nonzero size, 0xC0000000 lies outside the window.
    constexpr Row rows[] = {
        {0x80000000, 0x20000000, true},
        {0x9FFFFFFF, 1, true},
        {0x9FFFFFFC, 4, true},
        {0xA0000000, 0, true},
        {0x00000000, 0, true},
        {0x9FFFFFFC, 5, false},
        {0xA0000000, 1, false},
        {0x7FFFFFFF, 1, false},
        {0x7FFFFFFF, 2, false},
        {0x80000000, 0x20000001, false},
        {0x80000000, 0xFFFFFFFF, false},
        {0x80000000, 0x100000000, false},
        {0x9FFFFFFF, 0xFFFFFFFFFFFFFFFF, false},
        {0xFFFFFFFF, 1, false},
        {0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, false},
        {0xC0000000, 0x20000000, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(drummet::guest_range_fits(row.address, row.size), row.fits)
            << std::hex << "0x" << row.address << ", size 0x" << row.size;
    }
}

// The mapping (as the kernel lists it) that holds `address`: its bounds and
// its rights, e.g. "---p".
struct Mapping {
    std::uintptr_t start = 0, end = 0;
    std::string rights;
};
// Reads the maps file line by line; each line starts "start-end rights" in hex. std::hex stays set
// for the second number, and dash consumes the '-'. An address in no mapping yields empty rights,
// which the checks then reject.
Mapping mapping_of(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        Mapping mapping;
        char dash = 0;
        fields >> std::hex >> mapping.start >> dash >> mapping.end >> mapping.rights;
        if (mapping.start <= at && at < mapping.end) return mapping;
    }
    return {};
}

// A host access that strays a little outside guest memory faults rather
// than touching a neighbouring mapping, on either side.
TEST_F(GuestMemoryFixture, guest_bounds_guard_pages_surround_the_window) {
    constexpr std::uintptr_t guard = 64 * 1024;
    // The byte just below rdram must lie in an inaccessible private mapping that ends exactly at
    // rdram and is at least 64 KiB long.
    const Mapping below = mapping_of(rdram - 1);
    EXPECT_EQ(below.rights, "---p");
    EXPECT_LE(below.start, reinterpret_cast<std::uintptr_t>(rdram) - guard);
    EXPECT_EQ(below.end, reinterpret_cast<std::uintptr_t>(rdram));
    EXPECT_EQ(mapping_of(rdram).rights, "rw-p");
    // The first byte past the writable window must also be inaccessible, and its mapping must
    // extend at least 64 KiB past the whole reservation.
    const Mapping above = mapping_of(rdram + drummet::guest_read_write_size);
    EXPECT_EQ(above.rights, "---p");
    EXPECT_GE(above.end, reinterpret_cast<std::uintptr_t>(rdram) + drummet::guest_reservation_size + guard);
}

// Arguments past the fourth come from the guest stack at sp + 16 upward,
// formed in 32-bit guest arithmetic whatever the register's upper half holds.
TEST_F(GuestMemoryFixture, guest_bounds_stack_arguments) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using namespace guest_bounds;
    GuestContext ctx;
    init_guest_context(&ctx);
    // Markers at both ends of the window, for the legal rows to read back.
    mem_u32(rdram, sign_extend_32(0x9FFFFFFC)) = 0x5151;
    mem_u32(rdram, sign_extend_32(0x80000000)) = 0x8080;
    struct Legal {
        gpr sp;
        unsigned index;
        std::uint32_t value;
    };
    // The address is sp + 16 + 4 * (index - 4), taken in 32 bits. Index 7 gives 0x9FFFFFFC
    // whatever the upper half of sp holds. 0x7FFFFFF0 + 16 crosses into 0x80000000.
    constexpr Legal legal[] = {
        {0xFFFFFFFF9FFFFFE0, 7, 0x5151},
        {0x000000009FFFFFE0, 7, 0x5151},
        {0x000000007FFFFFF0, 4, 0x8080},
    };
    for (const Legal& row : legal) {
        ctx.r29 = row.sp;
        EXPECT_EQ(drummet::arg_u32(rdram, &ctx, row.index), row.value)
            << std::hex << "sp 0x" << row.sp << ", argument " << row.index;
    }

    plant_canaries(rdram);
    struct Refused {
        gpr sp;
        unsigned index;
        const char* range;
    };
    // 0x9FFFFFE4 + 28 = 0xA0000000, just past the window. 0x9FFFFFEE + 16 = 0x9FFFFFFE, whose 4
    // bytes run past the end. 0xFFFFFFF0 + 16 wraps to 0. 0x7FFFFFE0 + 20 = 0x7FFFFFF4, below the
    // window.
    constexpr Refused refused[] = {
        {0xFFFFFFFF9FFFFFE4, 7, "address 0xA0000000, size 0x00000004"},
        {0xFFFFFFFF9FFFFFEE, 4, "address 0x9FFFFFFE, size 0x00000004"},
        {0xFFFFFFFFFFFFFFF0, 4, "address 0x00000000, size 0x00000004"},
        {0x000000007FFFFFE0, 5, "address 0x7FFFFFF4, size 0x00000004"},
    };
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.range);
        ctx.r29 = row.sp;
        EXPECT_EXIT(
            {
                report_canaries_at_exit(rdram);
                drummet::arg_u32(rdram, &ctx, row.index);
            },
            ::testing::ExitedWithCode(1),
            refusal(outside("Stack argument", row.range), "arg_u32", "Veltrane/Drummet/include/drummet/guest_call"));
    }
}

} // namespace
