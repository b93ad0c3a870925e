// The console-library replacements: arguments from the guest registers and
// stack, results back into r2 (and r3) with the right extension.

#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "guest_bounds.h"
#include "own_process.h"
#include "recomp.h"
#include "sorvath/clock.h"
#include "sorvath/controller_audio.h"
#include "sorvath/lib_replacements.h"
#include "sorvath/message_queues.h"
#include "sorvath/threads.h"
#include "sorvath/timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace {

// Guest stack pointer loaded into r29. stack_arg writes the fifth and later argument words upward
// from sp+16, past the 16 bytes kept for a0..a3.
constexpr std::uint32_t stack_pointer = 0x80200000;
// Guest addresses where the tests build a queue record, its message slots and a timer record. Each
// is passed sign-extended, like any guest pointer.
constexpr std::uint32_t queue_record = 0x80400000;
constexpr std::uint32_t queue_slots = 0x80410000;
constexpr std::uint32_t timer_record = 0x80500000;

struct LibReplacements : ::testing::Test {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    GuestContext ctx;

    void SetUp() override {
        // Stops the test before rdram is touched if the reservation failed.
        ASSERT_TRUE(memory);
        init_guest_context(&ctx);
        // 0x80200000 sign-extends to 0xFFFFFFFF80200000, as translated code holds it.
        ctx.r29 = sign_extend_32(stack_pointer);
        // What a stale r2 would show if a replacement forgot to write it.
        ctx.r2 = 0xDEADBEEFDEADBEEF;
    }

    // Sets a0..a3 as translated code would: sign-extended words.
    void args(std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
        ctx.r4 = sign_extend_32(a0);
        ctx.r5 = sign_extend_32(a1);
        ctx.r6 = sign_extend_32(a2);
        ctx.r7 = sign_extend_32(a3);
    }
    // index counts argument words from zero, so index 4 lands at sp+16 and index 6 at
    // 0x80200000+16+8 = 0x80200018.
    void stack_arg(unsigned index, std::uint32_t value) {
        mem_u32(rdram, sign_extend_32(stack_pointer + 16 + 4 * (index - 4))) = value;
    }
    // Host view of the queue record, so tests can preset fields and inspect them without going
    // through a replacement.
    OSMesgQueue& queue() { return *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(queue_record))); }
};

TEST_F(LibReplacements, lib_replacements_create_mesg_queue_empties_the_record) {
    // Every field starts nonzero, so each zero read afterwards proves the replacement wrote it.
    queue() = {0x801000, 0x802000, 3, 2, 8, 0x1234};
    args(queue_record, queue_slots, 4);
    osCreateMesgQueue_recomp(rdram, &ctx);
    const OSMesgQueue& q = queue();
    EXPECT_EQ(q.receivers, 0);
    EXPECT_EQ(q.senders, 0);
    EXPECT_EQ(q.valid_count, 0);
    EXPECT_EQ(q.first, 0);
    EXPECT_EQ(q.capacity, 4);
    EXPECT_EQ(static_cast<std::uint32_t>(q.messages), queue_slots);
    // The sentinel from SetUp is still in r2, so create wrote no result.
    EXPECT_EQ(ctx.r2, 0xDEADBEEFDEADBEEFu) << "no result expected";
}

TEST_F(LibReplacements, lib_replacements_failed_receive_is_sign_extended) {
    args(queue_record, queue_slots, 4);
    osCreateMesgQueue_recomp(rdram, &ctx);
    // A third argument of 0 makes the receive return at once on the empty queue instead of
    // waiting, which would hang the test.
    args(queue_record, 0x80001000, 0);
    osRecvMesg_recomp(rdram, &ctx);
    // The 32-bit -1 comes back sign-extended over all 64 bits.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFFu);

    // A send into the empty queue returns 0. The next receive returns 0 and copies 0x55 into the
    // guest word at 0x80001000.
    args(queue_record, 0x55, 0);
    osSendMesg_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    args(queue_record, 0x80001000, 0);
    osRecvMesg_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(0x80001000)), 0x55u);
}

TEST_F(LibReplacements, lib_replacements_time_is_split_over_r2_and_r3) {
    // The 64-bit argument arrives as a high word in a0 and a low word in a1.
    args(1, 0x80000000); // osSetTime(0x0000000180000000)
    osSetTime_recomp(rdram, &ctx);
    osGetTime_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 1u);
    // The mask drops the low 20 bits, allowing up to 2^20 ticks to pass between set and get while
    // still checking the sign-extended low word.
    EXPECT_EQ(ctx.r3 & 0xFFFFFFFFFFF00000, 0xFFFFFFFF80000000u) << "low word, sign-extended, just past 0x80000000";
}

// The clock moved on to a count with bit 31 set: a sign-extending result
// would fill r2's upper half with ones.
TEST_F(LibReplacements, lib_replacements_count_is_zero_extended) {
    // Being RAII, the shift is undone even when an ASSERT returns early, so later tests see the
    // unshifted clock.
    struct ShiftedClock {
        // 45.9 s of ticks is 0x803E3D04, past 2^31 and short of 2^32 for
        // the next 45 s of the test's own time.
        ShiftedClock() { sorvath::set_clock_shift(std::chrono::milliseconds(45'900)); }
        ~ShiftedClock() { sorvath::set_clock_shift({}); }
    } shifted;
    const std::uint64_t before = sorvath::get_count_ticks();
    osGetCount_recomp(rdram, &ctx);
    const std::uint64_t after = sorvath::get_count_ticks();
    // These guards confirm the count really had bit 31 set and stayed below 2^32 while the call
    // ran. Otherwise the checks below would prove nothing.
    ASSERT_GE(before, 0x80000000u);
    ASSERT_LT(after, 0x100000000u);
    // The upper 32 bits are zero even though bit 31 of the count is set.
    EXPECT_EQ(ctx.r2 >> 32, 0u) << std::hex << ctx.r2;
    EXPECT_GE(ctx.r2, before);
    EXPECT_LE(ctx.r2, after);
}

TEST_F(LibReplacements, lib_replacements_set_timer_takes_its_arguments_from_the_stack) {
    // osSetTimer(timer, <a1 padding>, countdown in a2:a3, interval at sp+16:20,
    // queue at sp+24, message at sp+28)
    args(timer_record, 0xBADBAD, 0x00000001, 0x00000002);
    // Indices 4 and 5 are sp+16 and sp+20, the interval's high and low words, 0x0000000300000004.
    stack_arg(4, 0x00000003);
    stack_arg(5, 0x00000004);
    stack_arg(6, queue_record);
    stack_arg(7, 0x12345678);
    // The expiry is the call-time count plus the countdown, so it is bracketed by counts taken
    // before and after the call.
    const std::uint64_t before = sorvath::get_count_ticks();
    osSetTimer_recomp(rdram, &ctx);
    const std::uint64_t after = sorvath::get_count_ticks();
    EXPECT_EQ(ctx.r2, 0u);

    std::uint64_t interval, expiry;
    // The record holds the interval at 0x08 and the expiry at 0x10, read here as host 64-bit
    // values. The queue is at 0x18 and the message at 0x1C.
    std::memcpy(&interval, rdram + guest_offset(sign_extend_32(timer_record + 0x08)), 8);
    std::memcpy(&expiry, rdram + guest_offset(sign_extend_32(timer_record + 0x10)), 8);
    EXPECT_EQ(interval, 0x0000000300000004u);
    // The countdown 0x0000000100000002 is assembled from a2 (high) and a3 (low).
    EXPECT_GE(expiry, before + 0x0000000100000002u);
    EXPECT_LE(expiry, after + 0x0000000100000002u);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(timer_record + 0x18)), queue_record);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(timer_record + 0x1C)), 0x12345678u);
}

// Ends with the runtime's stop, which is for good: a process of its own.
TEST_F(LibReplacements, lib_replacements_create_thread_takes_stack_and_priority_from_the_stack) {
    // request_exit below stops the runtime permanently, so this body runs in its own process and
    // the other tests are untouched.
    own_process::run([&] {
        sorvath::mark_as_game_thread();
        constexpr std::uint32_t thread = 0x80100000;
        // a0 is the thread record, a1 is id 7, a2 is 0x80001000 and a3 is 0x42. Stack top and
        // priority follow on the stack.
        args(thread, 7, 0x80001000, 0x42);
        stack_arg(4, 0x80300000); // stack
        stack_arg(5, 25);         // priority
        osCreateThread_recomp(rdram, &ctx);
        const OSThread& record = sorvath::thread_record(rdram, thread);
        EXPECT_EQ(record.id, 7);
        EXPECT_EQ(record.priority, 25);
        // The initial sp sits 16 bytes under the given stack top: 0x80300000 - 16 = 0x802FFFF0.
        EXPECT_EQ(static_cast<std::uint32_t>(record.initial_sp), 0x80300000u - 16);

        args(thread);
        osGetThreadPri_recomp(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 25u);
        // Priority 0xFFFFFFFF is stored as -1, and the get below returns it sign-extended.
        args(thread, 0xFFFFFFFF);
        osSetThreadPri_recomp(rdram, &ctx);
        osGetThreadPri_recomp(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFFu) << "priority -1, sign-extended";

        // a0 still holds the thread address from the args call before the set.
        osDestroyThread_recomp(rdram, &ctx);
        drummet::request_exit();
        EXPECT_TRUE(sorvath::shutdown_game_threads());
    });
}

// Input callback in which only port 0 answers, with buttons 0x8001, x 1.0 and y -0.5.
bool only_port_0(std::uint32_t port, std::uint16_t* buttons, float* x, float* y) {
    if (port != 0) return false;
    *buttons = 0x8001;
    *x = 1.0f;
    *y = -0.5f;
    return true;
}
// Port 0 reports 1 in the first field; every other port reports 0.
sorvath::ConnectedDeviceInfo port_0_connected(std::uint32_t port) { return {port == 0 ? 1u : 0u, 0}; }

// Every counted port is written: the answering one with its input, the silent
// ones with error 8 and nothing held, over whatever the game's records held.
TEST_F(LibReplacements, lib_replacements_read_data_controller_silent_ports_read_as_no_response) {
    sorvath::set_input_callbacks({nullptr, only_port_0, nullptr, port_0_connected});
    // The bit-pattern byte sits at an unaligned address, 0x80001003.
    constexpr std::uint32_t pattern_byte = 0x80001003;
    constexpr std::uint32_t status_array = 0x80001100;
    args(queue_record, pattern_byte, status_array);
    osContInit_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    // 0x01 is the pattern bit for port 0 alone.
    EXPECT_EQ(mem_u8(rdram, sign_extend_32(pattern_byte)), 0x01);

    constexpr std::uint32_t pads = 0x80001200;
    // Fills four 6-byte pad records with 0xAA, so any byte the replacement skips still reads 0xAA.
    for (std::uint32_t i = 0; i < 24; ++i) mem_u8(rdram, sign_extend_32(pads + i)) = 0xAA;
    args(pads);
    osContGetReadData_recomp(rdram, &ctx);
    EXPECT_EQ(mem_u16(rdram, sign_extend_32(pads)), 0x8001);
    // Consistent with scaling by 127: 1.0×127 = 127, and -0.5×127 = -63.5 comes back as -63.
    EXPECT_EQ(mem_s8(rdram, sign_extend_32(pads + 2)), 127);
    EXPECT_EQ(mem_s8(rdram, sign_extend_32(pads + 3)), -63);
    EXPECT_EQ(mem_u8(rdram, sign_extend_32(pads + 4)), 0);
    for (std::uint32_t port = 1; port < 4; ++port) {
        SCOPED_TRACE(::testing::Message() << "port " << port);
        // Pad records are 6 bytes apart.
        const std::uint32_t pad = pads + 6 * port;
        EXPECT_EQ(mem_u16(rdram, sign_extend_32(pad)), 0);
        EXPECT_EQ(mem_s8(rdram, sign_extend_32(pad + 2)), 0);
        EXPECT_EQ(mem_s8(rdram, sign_extend_32(pad + 3)), 0);
        EXPECT_EQ(mem_u8(rdram, sign_extend_32(pad + 4)), 8);
    }
    for (std::uint32_t port = 0; port < 4; ++port) {
        EXPECT_EQ(mem_u8(rdram, sign_extend_32(pads + 6 * port + 5)), 0xAA) << "the sixth byte is not the service's";
    }
}

TEST_F(LibReplacements, lib_replacements_audio_results) {
    args(22050);
    osAiSetFrequency_recomp(rdram, &ctx);
    // The requested frequency, 22050, comes back in r2.
    EXPECT_EQ(ctx.r2, 22050u);
    args(0x80000000, 0);
    osAiSetNextBuffer_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    args(0xA0001234);
    // 0xA0001234 maps to 0x1234, but 0xC0001234 below comes back unchanged with its upper 32 bits
    // clear.
    osVirtualToPhysical_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x00001234u);
    args(0xC0001234);
    osVirtualToPhysical_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x00000000C0001234u) << "zero-extended";
}

TEST_F(LibReplacements, lib_replacements_stubs) {
    return_zero_recomp(rdram, &ctx);
    // return_zero writes 0. The two no-op stubs then leave a planted 5 in r2.
    EXPECT_EQ(ctx.r2, 0u);
    ctx.r2 = 5;
    stub_noop_recomp(rdram, &ctx);
    stub_noop_float_recomp(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 5u);
}

// Records the replacements write at addresses the game passes.
TEST_F(LibReplacements, guest_bounds_replacement_records) {
    // The threadsafe style runs each EXPECT_EXIT child in a freshly started copy of the test
    // binary, not a fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using namespace guest_bounds;
    // The unit name the refusal message is expected to carry.
    constexpr const char* unit = "Veltrane/Sorvath/src/lib_replacements";
    sorvath::set_input_callbacks({nullptr, only_port_0, nullptr, port_0_connected});
    plant_canaries(rdram);

    // Legal: each record's last byte is the window's last byte.
    args(0x9FFFFFE8, queue_slots, 4);
    osCreateMesgQueue_recomp(rdram, &ctx);
    // The slot array's address is stored at offset 0x14, which is 0x9FFFFFFC here.
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(0x9FFFFFFC)), queue_slots) << "the array's address";
    args(queue_record, 0x9FFFFFFF, 0x80001100);
    osContInit_recomp(rdram, &ctx);
    EXPECT_EQ(mem_u8(rdram, sign_extend_32(0x9FFFFFFF)), 0x01);
    args(0x9FFFFFE8);
    osContGetReadData_recomp(rdram, &ctx);
    EXPECT_EQ(mem_u16(rdram, sign_extend_32(0x9FFFFFE8)), 0x8001);
    // Host offset 0x1FFFFFE8 is guest 0x9FFFFFE8. The 0x18 bytes checked are the records just
    // written, which must leave the canaries around them unchanged.
    EXPECT_EQ(canary_line(rdram, 0x1FFFFFE8, 0x18), "canaries intact");
    // Canaries are replanted so each refusal below starts from a fresh pattern.
    plant_canaries(rdram);

    struct Row {
        std::function<void()> run;
        const char* what;
        const char* range;
        const char* function;
    };
    // Each row holds a call that must be refused, plus the record name, the address and size text,
    // and the function the message must show.
    const Row rows[] = {
        {[&] {
             // 0x9FFFFFEC + 0x18 runs 4 bytes past 0xA0000000.
             args(0x9FFFFFEC, queue_slots, 4);
             osCreateMesgQueue_recomp(rdram, &ctx);
         },
         "Message queue record", "address 0x9FFFFFEC, size 0x00000018", "osCreateMesgQueue_recomp"},
        {[&] {
             // 0x7FFFFFFF lies below the start of the window.
             args(0x7FFFFFFF, queue_slots, 4);
             osCreateMesgQueue_recomp(rdram, &ctx);
         },
         "Message queue record", "address 0x7FFFFFFF, size 0x00000018", "osCreateMesgQueue_recomp"},
        {[&] {
             // 0xA0000000 is the first byte past the window, even for a 1-byte record.
             args(queue_record, 0xA0000000, 0x80001100);
             osContInit_recomp(rdram, &ctx);
         },
         "Controller bit pattern", "address 0xA0000000, size 0x00000001", "osContInit_recomp"},
        {[&] {
             args(0x9FFFFFEC);
             osContGetReadData_recomp(rdram, &ctx);
         },
         "Controller pad records", "address 0x9FFFFFEC, size 0x00000018", "osContGetReadData_recomp"},
        {[&] {
             // 0xFFFFFFFF fails, and the check also covers the end address that wraps past 2^32.
             args(0xFFFFFFFF);
             osContGetReadData_recomp(rdram, &ctx);
         },
         "Controller pad records", "address 0xFFFFFFFF, size 0x00000018", "osContGetReadData_recomp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        // Each call must end the child with exit code 1 and print the matching refusal. The canary
        // report is armed first, so it runs when the child exits.
        EXPECT_EXIT(
            {
                report_canaries_at_exit(rdram);
                row.run();
            },
            ::testing::ExitedWithCode(1), refusal(outside(row.what, row.range), row.function, unit));
    }
}

} // namespace
