// Cartridge DMA: ROM and SRAM transfers by the byte rule, the completion
// message, the cartridge handle, the refused and fatal transfers, and the
// bounds of the ROM image, the save image and guest memory.

#include "cartridge_fixture.h"
#include "guest_bounds.h"
#include "own_process.h"
#include "sorvath/message_queues.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace {

using namespace cartridge_test;

// Unit name that every expected fatal or refusal message from the DMA code is matched against,
// along with the function name.
constexpr const char* pi_unit = "Veltrane/Drummet/src/pi";
// Guest addresses in the 0x80000000 window. The reply queue's header sits at reply_queue, and its
// message slots start 0x100 bytes later at reply_slots, clear of the header.
constexpr std::uint32_t reply_queue = 0x80300000;
constexpr std::uint32_t reply_slots = 0x80300100;
constexpr std::uint32_t io_message = 0x80310000;
constexpr std::uint32_t buffer = 0x80200000;
// 0x40000 bytes (256 KiB), so the last ROM byte is at physical 0x10000000 + 0x3FFFF. The
// past-the-end cases aim at and beyond that byte.
constexpr std::size_t rom_size = 0x40000;
// Values for do_dma's last argument: read copies cartridge data into guest memory, and write
// copies guest memory out to the cartridge.
constexpr std::uint32_t read = 0, write = 1;

class Dma : public CartridgeTest {
protected:
    // Every ROM byte is first filled with i * 7 + 3, so a byte taken from the wrong offset shows.
    // Known runs are then planted: A1..A7 at 0x1000, C0..C7 at 0x2FC30, and 4B 5A as the last two
    // bytes.
    void SetUp() override {
        CartridgeTest::SetUp();
        std::vector<std::uint8_t> rom(rom_size);
        for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + 3);
        for (std::uint8_t i = 0; i < 7; ++i) rom[0x1000 + i] = 0xA1 + i;
        for (std::uint8_t i = 0; i < 8; ++i) rom[0x2FC30 + i] = 0xC0 + i;
        rom[rom_size - 2] = 0x4B;
        rom[rom_size - 1] = 0x5A;
        drummet::set_rom_contents(std::move(rom));
        // An empty queue: the first four fields are zero, it has room for 4 messages, and its slot
        // array is at reply_slots. It must exist before the delivery below so that stale messages
        // have a queue to land in.
        queue() = {0, 0, 0, 0, 4, static_cast<std::int32_t>(reply_slots)};
        // Completion messages an earlier case posted and never delivered
        // would come out in this case's queue.
        sorvath::deliver_external_messages(rdram);
        // The delivery above may have raised valid_count, so the queue is reset and each case
        // starts from zero.
        queue() = {0, 0, 0, 0, 4, static_cast<std::int32_t>(reply_slots)};
        // Slot 0 is primed with 0xFFFFFFFF so that a DMA posting message 0 visibly overwrites it.
        mem_u32(rdram, sign_extend_32(reply_slots)) = 0xFFFFFFFF;
    }

    // Views the header in place in guest memory. The 32-bit guest address is sign-extended the way
    // guest registers hold it, and guest_offset turns it into an rdram offset, so writes here are
    // what the runtime reads.
    OSMesgQueue& queue() { return *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(reply_queue))); }

    // The messages that reached the reply queue, delivered as a game thread would.
    std::int32_t delivered_messages() {
        sorvath::deliver_external_messages(rdram);
        // Nothing ever receives from the queue, so this counts every message since SetUp, not only
        // those since the last call: two DMAs in a case give 2.
        return queue().valid_count;
    }

    // Every transfer replies to reply_queue. Physical is the cartridge bus address; in these cases
    // 0x10000000 is the ROM's first byte and 0x08000000 is SRAM offset 0.
    void dma(std::uint32_t dram, std::uint32_t physical, std::uint32_t size, std::uint32_t direction) {
        drummet::do_dma(rdram, reply_queue, dram, physical, size, direction);
    }
};

TEST_F(Dma, dma_rom_read_follows_the_byte_rule_then_posts_message_0) {
    rdram[0x100004] = 0xEE; // guest 0x80100007, just past the transfer
    dma(0x80100000, 0x10001000, 7, read);
    // A guest byte at address a sits at host offset a ^ 3. The seven ROM bytes go to guest
    // 0x80100000..0x80100006, so A1 (offset 0) lands at host 0x100003 and A5 (offset 4) lands at
    // 0x100007.
    const std::pair<std::size_t, std::uint8_t> placed[] = {{0x100003, 0xA1}, {0x100002, 0xA2}, {0x100001, 0xA3},
                                                           {0x100000, 0xA4}, {0x100007, 0xA5}, {0x100006, 0xA6},
                                                           {0x100005, 0xA7}};
    for (const auto& [host_offset, value] : placed) EXPECT_EQ(rdram[host_offset], value) << std::hex << host_offset;
    EXPECT_EQ(rdram[0x100004], 0xEE);
    ASSERT_EQ(delivered_messages(), 1);
    // The completion message carries the value 0, replacing the 0xFFFFFFFF set in SetUp.
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(reply_slots)), 0u);
}

TEST_F(Dma, dma_cart_rom_init_writes_the_handle_fields) {
    // The handle's 16 bytes start as 0xFF, so any byte osCartRomInit_recomp leaves alone still
    // reads 0xFF in the expected table.
    std::memset(rdram + 0x800000, 0xFF, 16);
    GuestContext ctx;
    init_guest_context(&ctx);
    osCartRomInit_recomp(rdram, &ctx);
    // The handle's guest address comes back in r2, sign-extended to 64 bits: guest 0x80800000,
    // which is host offset 0x800000.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80800000u);
    // Byte fields sit at their address ^ 3: type (offset 4) at host 7, domain
    // (offset 9) at host 10; the base word is host-order at offset 12.
    const std::uint8_t expected[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                       0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xB0};
    // Bytes 12..15 are 00 00 00 B0, which is the base word 0xB0000000 with its least significant
    // byte first.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rdram[0x800000 + i], expected[i]) << i;
}

TEST_F(Dma, dma_ep_start_dma_reads_through_the_handle_base) {
    GuestContext ctx;
    init_guest_context(&ctx);
    osCartRomInit_recomp(rdram, &ctx);
    const gpr handle = ctx.r2;
    // The fields the call reads from the I/O message are: the reply queue at +4, the guest buffer
    // at +8, the cartridge offset from the handle base at +12, and the size at +16. Offset 0x2FC30
    // is where SetUp put C0..C7.
    mem_u32(rdram, sign_extend_32(io_message + 4)) = reply_queue;
    mem_u32(rdram, sign_extend_32(io_message + 8)) = buffer;
    mem_u32(rdram, sign_extend_32(io_message + 12)) = 0x2FC30;
    mem_u32(rdram, sign_extend_32(io_message + 16)) = 8;
    ctx.r4 = handle;
    ctx.r5 = sign_extend_32(io_message);
    // r6 = 0 selects a read.
    ctx.r6 = 0;
    // Presetting r2 means the expected 0 proves the call wrote its return value.
    ctx.r2 = 0xDEADBEEF;
    osEPiStartDma_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(get_bytes(buffer, 8), (std::vector<std::uint8_t>{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}));
    EXPECT_EQ(delivered_messages(), 1);
}

// Every physical address in the rows lies below the SRAM start at 0x08000000, and such a transfer
// only logs. The buffer keeps 1 2 3 4, and no completion is posted.
TEST_F(Dma, dma_below_the_sram_domain_only_warns) {
    struct Row {
        std::uint32_t direction, physical;
        const char* line;
    };
    const Row rows[] = {
        {read, 0x05000000, "[WARN] PI DMA read from unknown region, phys address 0x05000000\n"},
        {write, 0x07FFFFFF, "[WARN] PI DMA write to unknown region, phys address 0x07FFFFFF\n"},
        {read, 0x00000000, "[WARN] PI DMA read from unknown region, phys address 0x00000000\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        put_bytes(buffer, {1, 2, 3, 4});
        ::testing::internal::CaptureStderr();
        dma(buffer, row.physical, 4, row.direction);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
        EXPECT_EQ(get_bytes(buffer, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(delivered_messages(), 0);
    }
}

// Needs the save writer running: a process of its own.
TEST_F(Dma, dma_sram_with_save_type_3_lands_at_the_save_offset) {
    own_process::run([&] {
        // Save type 3 is the only type SRAM transfers accept; the fatal test below checks types 0,
        // 1, 2 and 4.
        start(3);
        // The word 0x11223344 holds the guest bytes 11 22 33 44 in address order.
        const std::uint32_t words[] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
        for (int i = 0; i < 4; ++i) mem_u32(rdram, sign_extend_32(buffer + 4 * i)) = words[i];
        const std::vector<std::uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                                 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
        // Writes 16 bytes at SRAM offset 0x10, then reads 0x20 bytes from offset 0. The first 16
        // come back zero because nothing was written there, and the next 16 are the written bytes.
        dma(buffer, 0x08000010, 16, write);
        dma(buffer + 0x100, 0x08000000, 0x20, read);
        EXPECT_EQ(get_bytes(buffer + 0x100, 16), std::vector<std::uint8_t>(16, 0));
        EXPECT_EQ(get_bytes(buffer + 0x110, 16), bytes);
        EXPECT_EQ(delivered_messages(), 2);

        // Once the save writer stops, the file holds the whole 32768-byte image, with the written
        // bytes at 0x10.
        stop_writer();
        const std::vector<std::uint8_t> file = file_bytes(saves() / "corvane.test.bin");
        ASSERT_EQ(file.size(), 32768u);
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 0x10, file.begin() + 0x20), bytes);
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 0x10), std::vector<std::uint8_t>(16, 0));
    });
}

TEST_F(Dma, dma_sram_without_sram_save_type_is_fatal) {
    // In "threadsafe" death tests, each EXPECT_EXIT re-executes the test binary, so start() and
    // the transfer run inside the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string expected =
        fatal_pattern("Attempted to use SRAM saving with other save type", "do_dma", pi_unit);
    for (std::uint32_t save_type : {0u, 1u, 2u, 4u}) {
        for (std::uint32_t direction : {read, write}) {
            SCOPED_TRACE("save type " + std::to_string(save_type) + " direction " + std::to_string(direction));
            EXPECT_EXIT(
                {
                    start(save_type);
                    dma(buffer, 0x08000000, 4, direction);
                },
                ::testing::ExitedWithCode(1), expected);
        }
    }
}

TEST_F(Dma, dma_fatal_calls_name_their_function) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A write aimed at ROM (physical 0x10001000) ends the process through do_dma's fatal path.
    EXPECT_EXIT(dma(buffer, 0x10001000, 4, write), ::testing::ExitedWithCode(1),
                fatal_pattern("ROM DMA write unimplemented", "do_dma", pi_unit));
    GuestContext ctx;
    init_guest_context(&ctx);
    // The stub is reached with a fresh context, and its message names the stub itself as the
    // function.
    EXPECT_EXIT(osEPiRawStartDma_recomp(rdram, &ctx), ::testing::ExitedWithCode(1),
                fatal_pattern("Stub `osEPiRawStartDma_recomp` function called!\n"
                              "Most games do not call this function directly, which means the libultra function\n"
                              "that uses this function was not properly named.\n\n"
                              "If you triggered this message, please make sure you have properly identified\n"
                              "every libultra function on your recompiled game. If you are sure every libultra\n"
                              "function has been identified and you still get this problem then open an issue on\n"
                              "the Veltrane Github repository mentioning the game you are trying to\n"
                              "recompile and steps to reproduce the issue.\n\n"
                              "The application will close now, bye and good luck!",
                              "osEPiRawStartDma_recomp", pi_unit));
}

// The warning comes once per process: a process of its own.
TEST_F(Dma, dma_rom_reads_past_the_end_give_zeros_and_one_warning) {
    own_process::run([&] {
        struct Row {
            const char* name;
            std::uint32_t physical, size;
            std::vector<std::uint8_t> expected;
        };
        // Physical 0x10000000 + rom_size - 1 is the last ROM byte, 0x5A, so a 4-byte read there
        // gets it and three zeros. 0x1FFFFFF0 lies wholly past the image and gives four zeros.
        const Row rows[] = {
            {"straddling the end", 0x10000000 + rom_size - 1, 4, {0x5A, 0, 0, 0}},
            {"wholly past the end", 0x1FFFFFF0, 4, {0, 0, 0, 0}},
        };
        ::testing::internal::CaptureStderr();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            put_bytes(buffer, {0xEE, 0xEE, 0xEE, 0xEE});
            dma(buffer, row.physical, row.size, read);
            EXPECT_EQ(get_bytes(buffer, 4), row.expected);
        }
        put_bytes(buffer, {0xEE, 0xEE, 0xEE, 0xEE});
        // Takes the guest address already sign-extended and posts no message, so the count below
        // stays at 2 from the two dma calls. Reading from the last two bytes gives 4B 5A, then
        // zeros.
        drummet::rom_read_to_rdram(rdram, sign_extend_32(buffer), 0x10000000 + rom_size - 2, 4);
        EXPECT_EQ(get_bytes(buffer, 4), (std::vector<std::uint8_t>{0x4B, 0x5A, 0, 0}));
        const std::string warnings = ::testing::internal::GetCapturedStderr();
        // rfind at position 0 checks that the captured text starts with the warning. A single
        // newline means all three past-the-end reads logged one line between them.
        EXPECT_EQ(warnings.rfind("[WARN] PI DMA read past the end of the ROM image", 0), 0u) << warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
        EXPECT_EQ(delivered_messages(), 2);
    });
}

// Needs the save writer running: a process of its own.
TEST_F(Dma, dma_sram_transfers_are_clipped_to_the_save_image) {
    own_process::run([&] {
        start(3);
        put_bytes(buffer, {1, 2, 3, 4, 5, 6, 7, 8});
        ::testing::internal::CaptureStderr();
        dma(buffer, 0x08000000 + 0x8000 - 4, 8, write); // the last 4 bytes of the 32 KB image, then 4 past it
        dma(buffer, 0x0FFFFFF8, 8, write);              // wholly past it
        put_bytes(buffer + 0x100, std::vector<std::uint8_t>(8, 0xEE));
        // Reads the same straddling range back: the 4 bytes inside the image return 1 2 3 4, and
        // the 4 bytes past it read as zero over the 0xEE fill.
        dma(buffer + 0x100, 0x08000000 + 0x8000 - 4, 8, read);
        const std::string warnings = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(get_bytes(buffer + 0x100, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
        // The three clipped transfers log a single line, and that line is the write warning.
        EXPECT_EQ(warnings.rfind("[WARN] PI DMA write past the end of the save image", 0), 0u) << warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;

        stop_writer();
        const std::vector<std::uint8_t> file = file_bytes(saves() / "corvane.test.bin");
        // The clipped writes leave the file at exactly 0x8000 bytes, with 1 2 3 4 as its last
        // four.
        ASSERT_EQ(file.size(), 0x8000u);
        EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 4, file.end()), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    });
}

TEST_F(Dma, dma_guest_range_outside_the_window_is_fatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last 8 bytes of the window are still guest memory.
    dma(0x9FFFFFF8, 0x10001000, 8, read);
    // Only 7 bytes are compared because the marker at ROM 0x1000 is 7 long; the eighth byte comes
    // from the fill.
    EXPECT_EQ(get_bytes(0x9FFFFFF8, 7), (std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));

    struct Row {
        std::uint32_t address, size;
        const char* text;
    };
    // Each row leaves the window. 0x9FFFFFFC + 8 runs 4 bytes past the end, 0xA0000000 starts past
    // it, and 0x7FFFFFF0 starts below it. 0x80000000 + 0xFFFFFFFF is 0x17FFFFFFF, which would wrap
    // to 0x7FFFFFFF in 32 bits, so the bound must hold without that wrap.
    const Row rows[] = {
        {0x9FFFFFFC, 8, "Cartridge transfer outside guest memory: address 0x9FFFFFFC, size 0x00000008 (guest memory "
                        "is 0x80000000 to 0x9FFFFFFF)"},
        {0xA0000000, 1, "Cartridge transfer outside guest memory: address 0xA0000000, size 0x00000001 (guest memory "
                        "is 0x80000000 to 0x9FFFFFFF)"},
        {0x7FFFFFF0, 0x20, "Cartridge transfer outside guest memory: address 0x7FFFFFF0, size 0x00000020 (guest "
                           "memory is 0x80000000 to 0x9FFFFFFF)"},
        {0x80000000, 0xFFFFFFFF, "Cartridge transfer outside guest memory: address 0x80000000, size 0xFFFFFFFF "
                                 "(guest memory is 0x80000000 to 0x9FFFFFFF)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Each range is refused on three paths, each naming its own function: a ROM read, an SRAM
        // write (with save type 3 started in the child), and a direct rom_read_to_rdram.
        EXPECT_EXIT(dma(row.address, 0x10001000, row.size, read), ::testing::ExitedWithCode(1),
                    fatal_pattern(row.text, "do_dma", pi_unit));
        EXPECT_EXIT(
            {
                start(3);
                dma(row.address, 0x08000000, row.size, write);
            },
            ::testing::ExitedWithCode(1), fatal_pattern(row.text, "do_dma", pi_unit));
        EXPECT_EXIT(drummet::rom_read_to_rdram(rdram, sign_extend_32(row.address), 0x10001000, row.size),
                    ::testing::ExitedWithCode(1), fatal_pattern(row.text, "rom_read_to_rdram", pi_unit));
    }
}

// The handle and the I/O message a game passes to the DMA call by address.
TEST_F(Dma, guest_bounds_dma_handle_and_message_records) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using namespace guest_bounds;
    // r4 carries the handle, r5 the message, and r6 = 0 selects a read.
    const auto start_dma = [&](std::uint32_t handle, std::uint32_t message) {
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = sign_extend_32(handle);
        ctx.r5 = sign_extend_32(message);
        ctx.r6 = 0;
        osEPiStartDma_recomp(rdram, &ctx);
    };
    // Fills the message's fields at +4..+16 with the reply queue, the guest buffer, ROM offset
    // 0x2FC30 and size 8.
    const auto put_message = [&](std::uint32_t message) {
        const std::uint32_t fields[] = {reply_queue, buffer, 0x2FC30, 8};
        for (std::uint32_t i = 0; i < 4; ++i)
            mem_u32(rdram, sign_extend_32(message + 4 + 4 * i)) = fields[i];
    };
    plant_canaries(rdram);

    // Legal: the handle's base word, then the message's size word, is the
    // window's last word.
    mem_u32(rdram, sign_extend_32(0x9FFFFFFC)) = 0xB0000000;
    put_message(io_message);
    start_dma(0x9FFFFFF0, io_message);
    EXPECT_EQ(get_bytes(buffer, 2), (std::vector<std::uint8_t>{0xC0, 0xC1}));
    put_message(0x9FFFFFEC);
    // put_message wrote 0x2FC30 at io_message + 12. Overwriting it with base 0xB0000000 lets
    // io_message serve as a handle, while the message at 0x9FFFFFEC still carries offset 0x2FC30.
    mem_u32(rdram, sign_extend_32(io_message + 12)) = 0xB0000000; // a handle at io_message + 0
    start_dma(io_message, 0x9FFFFFEC);
    EXPECT_EQ(delivered_messages(), 2);
    // Host offset 0x1FFFFFEC is guest 0x9FFFFFEC. The 0x14 bytes checked are the second message's
    // own range, ending at 0x9FFFFFFF.
    EXPECT_EQ(canary_line(rdram, 0x1FFFFFEC, 0x14), "canaries intact");
    plant_canaries(rdram);

    struct Row {
        std::uint32_t handle, message;
        const char* what;
        const char* range;
    };
    // The handle record is 0x10 bytes and the message 0x14. 0x9FFFFFF4 + 0x10 and 0x9FFFFFF0 +
    // 0x14 each end 4 bytes past 0x9FFFFFFF, 0xFFFFFFFF lies above the window, and 0x7FFFFFF0
    // starts below it.
    constexpr Row rows[] = {
        {0x9FFFFFF4, io_message, "PI handle", "address 0x9FFFFFF4, size 0x00000010"},
        {0xFFFFFFFF, io_message, "PI handle", "address 0xFFFFFFFF, size 0x00000010"},
        {io_message, 0x9FFFFFF0, "PI I/O message", "address 0x9FFFFFF0, size 0x00000014"},
        {io_message, 0x7FFFFFF0, "PI I/O message", "address 0x7FFFFFF0, size 0x00000014"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        EXPECT_EXIT(
            {
                report_canaries_at_exit(rdram);
                start_dma(row.handle, row.message);
            },
            ::testing::ExitedWithCode(1), refusal(outside(row.what, row.range), "osEPiStartDma_recomp", pi_unit));
    }

    // The console takes an address error on a misaligned word; the host's
    // typed access there would be undefined.
    constexpr Row misaligned_rows[] = {
        {io_message + 32 + 2, io_message, "PI handle", "address 0x80310022, alignment 4"},
        {io_message, io_message + 1, "PI I/O message", "address 0x80310001, alignment 4"},
    };
    // io_message + 34 is 0x80310022, 2 bytes past a word boundary, and io_message + 1 is
    // 0x80310001. Both are refused even though both lie well inside the window.
    for (const Row& row : misaligned_rows) {
        SCOPED_TRACE(row.range);
        EXPECT_EXIT(
            {
                report_canaries_at_exit(rdram);
                start_dma(row.handle, row.message);
            },
            ::testing::ExitedWithCode(1),
            refusal(std::string(row.what) + " misaligned: " + row.range, "osEPiStartDma_recomp", pi_unit));
    }
}

} // namespace
