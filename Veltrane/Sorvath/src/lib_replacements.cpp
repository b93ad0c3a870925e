// Thin adapters between the guest calling convention and the OS layer's
// services. Arguments: a0..a3 are the low words of r4..r7, further ones the
// words at sp + 16 upward; 64-bit values are pairs, high word first.

#include "sorvath/lib_replacements.h"

#include "drummet/guest_call.h"
#include "drummet/guest_range.h"
#include "sorvath/clock.h"
#include "sorvath/controller_audio.h"
#include "sorvath/events.h"
#include "sorvath/message_queues.h"
#include "sorvath/threads.h"
#include "sorvath/timers.h"

#include <array>

using drummet::arg_s32;
using drummet::arg_u32;
using drummet::arg_u64;
using drummet::arg_u64_stack;
using drummet::return_s32;
using drummet::return_u32;
using drummet::return_u64;

namespace {
// Handed to the guest range checks together with __LINE__ and the function's name, so a refused
// address is reported against this unit and the adapter that met it.
constexpr const char* source_unit = "Veltrane/Sorvath/src/lib_replacements";
// The bytes of the game's pad records that a read fills: 6 per port.
constexpr std::uint32_t pad_record_size = 6;

// The result zero-extended, for calls whose result is an unsigned count or address.
void return_zero_extended(GuestContext* ctx, std::uint32_t value) { ctx->r2 = value; }
} // namespace

extern "C" {

// Six arguments: the first four come from a0..a3, and indices 4 and 5 are the stack words at sp +
// 16 and sp + 20.
void osCreateThread_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::create_thread(rdram, arg_u32(rdram, ctx, 0), arg_s32(rdram, ctx, 1), arg_u32(rdram, ctx, 2),
                           arg_u32(rdram, ctx, 3), arg_u32(rdram, ctx, 4), arg_s32(rdram, ctx, 5));
}

void osStartThread_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::start_thread(rdram, arg_u32(rdram, ctx, 0));
}

void osDestroyThread_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::destroy_thread(rdram, arg_u32(rdram, ctx, 0));
}

void osSetThreadPri_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::set_thread_priority(rdram, arg_u32(rdram, ctx, 0), arg_s32(rdram, ctx, 1));
}

// The priority is signed, so return_s32 gives it to the game as a signed value.
void osGetThreadPri_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_s32(ctx, sorvath::get_thread_priority(rdram, arg_u32(rdram, ctx, 0)));
}

// The game's record is set up here directly, with no service call: a1 is the slot array's address
// and a2 the slot count. A count of 0 makes the queue count as both full (valid_count >= capacity)
// and empty (valid_count <= 0) for the queue operations.
void osCreateMesgQueue_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    auto& queue = drummet::guest_record<OSMesgQueue>(rdram, {source_unit, __LINE__, "osCreateMesgQueue_recomp"},
                                                     "Message queue record", arg_u32(rdram, ctx, 0));
    queue.receivers = 0;
    queue.senders = 0;
    queue.valid_count = 0;
    queue.first = 0;
    queue.capacity = arg_s32(rdram, ctx, 2);
    queue.messages = arg_s32(rdram, ctx, 1);
}

// A flag of 1 blocks until a message comes; any other value returns -1 at once when the queue is
// empty. The result is 0 when a message was taken.
void osRecvMesg_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_s32(ctx, sorvath::recv_mesg(rdram, arg_u32(rdram, ctx, 0), arg_u32(rdram, ctx, 1), arg_s32(rdram, ctx, 2)));
}

// When the caller is not a game thread, the message goes onto the external queue and the result is
// 0, whether or not the guest queue has room.
void osSendMesg_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_s32(ctx, sorvath::send_mesg(rdram, arg_u32(rdram, ctx, 0), arg_u32(rdram, ctx, 1), arg_s32(rdram, ctx, 2)));
}

// A jammed message goes in front of the others: with capacity 8 and first at 0, first moves to
// slot 7, and that message is the next one taken.
void osJamMesg_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_s32(ctx, sorvath::jam_mesg(rdram, arg_u32(rdram, ctx, 0), arg_u32(rdram, ctx, 1), arg_s32(rdram, ctx, 2)));
}

void osSetEventMesg_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::set_event_message(arg_u32(rdram, ctx, 0), arg_u32(rdram, ctx, 1), arg_u32(rdram, ctx, 2));
}

void osViSetEvent_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::vi_set_event(arg_u32(rdram, ctx, 0), arg_u32(rdram, ctx, 1), arg_u32(rdram, ctx, 2));
}

// rdram is passed because the mode at a0 is the game's 20-word (0x50-byte) ViMode record in guest
// memory.
void osViSetMode_recomp(std::uint8_t* rdram, GuestContext* ctx) { sorvath::vi_set_mode(rdram, arg_u32(rdram, ctx, 0)); }

void osViSwapBuffer_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::vi_set_next_framebuffer(arg_u32(rdram, ctx, 0));
}

// Only the low byte of a0 counts: 0x101 arrives as 1.
void osViBlack_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::vi_set_black(static_cast<std::uint8_t>(arg_u32(rdram, ctx, 0)));
}

void osViSetSpecialFeatures_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::vi_set_special_features(arg_u32(rdram, ctx, 0));
}

// Both getters ignore rdram. They read the framebuffer copies that are published under the events
// mutex, and they read them without taking it.
void osViGetCurrentFramebuffer_recomp(std::uint8_t*, GuestContext* ctx) {
    return_u32(ctx, sorvath::vi_get_current_framebuffer());
}

void osViGetNextFramebuffer_recomp(std::uint8_t*, GuestContext* ctx) {
    return_u32(ctx, sorvath::vi_get_next_framebuffer());
}

void osSpTaskStartGo_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::submit_rsp_task(rdram, arg_u32(rdram, ctx, 0));
}

// Only the low 32 bits of the tick count reach r2: a count of 0x1_0000_0005 returns 5.
void osGetCount_recomp(std::uint8_t*, GuestContext* ctx) {
    return_zero_extended(ctx, static_cast<std::uint32_t>(sorvath::get_count_ticks()));
}

void osGetTime_recomp(std::uint8_t*, GuestContext* ctx) { return_u64(ctx, sorvath::get_time_ticks()); }

void osSetTime_recomp(std::uint8_t*, GuestContext* ctx) { sorvath::set_time_ticks(arg_u64(ctx, 0)); }

// The 64-bit interval is read from the stack pair at indices 4 and 5 (sp + 16, sp + 20), and
// indices 6 and 7 are single words at sp + 24 and sp + 28.
void osSetTimer_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    // a1 is padding: the 64-bit countdown takes the aligned pair a2:a3.
    return_s32(ctx, sorvath::set_timer(rdram, arg_u32(rdram, ctx, 0), arg_u64(ctx, 1), arg_u64_stack(rdram, ctx, 4),
                                       arg_u32(rdram, ctx, 6), arg_u32(rdram, ctx, 7)));
}

void osVirtualToPhysical_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_zero_extended(ctx, sorvath::virtual_to_physical(arg_u32(rdram, ctx, 0)));
}

// The service writes the bit pattern into a local byte. The game's destination at a1 is checked
// and written only after the controllers have been initialised.
void osContInit_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    std::uint8_t bit_pattern = 0;
    const std::int32_t result =
        sorvath::init_controllers(rdram, arg_u32(rdram, ctx, 0), &bit_pattern, arg_u32(rdram, ctx, 2));
    const std::uint32_t pattern_address = arg_u32(rdram, ctx, 1);
    drummet::check_guest_range({source_unit, __LINE__, "osContInit_recomp"}, "Controller bit pattern", pattern_address,
                               1);
    // The 32-bit guest address is sign-extended to the register-width form that the memory
    // accessors take.
    mem_u8(rdram, sign_extend_32(pattern_address)) = bit_pattern;
    return_s32(ctx, result);
}

void osContStartQuery_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_s32(ctx, sorvath::start_controller_query(arg_u32(rdram, ctx, 0)));
}

void osContGetQuery_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::get_controller_status(rdram, arg_u32(rdram, ctx, 0));
}

void osContStartReadData_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_s32(ctx, sorvath::start_controller_read(arg_u32(rdram, ctx, 0)));
}

void osContGetReadData_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    // The service fills only the ports it counts (none before the controllers
    // are initialised); the game's records of the others stay as they were.
    constexpr std::uint8_t port_not_read = 0xFF;
    // The records start value-initialised, and then every error byte is set to the marker. Any
    // port the service leaves alone still holds 0xFF afterwards.
    std::array<sorvath::ControllerReadRecord, sorvath::controller_port_count> records{};
    for (auto& record : records) record.error = port_not_read;
    sorvath::read_controllers(records);
    const std::uint32_t pads_address = arg_u32(rdram, ctx, 0);
    // One check covers the whole array, pad_record_size bytes per port, including ports that are
    // skipped below.
    drummet::check_guest_range({source_unit, __LINE__, "osContGetReadData_recomp"}, "Controller pad records",
                               pads_address, pad_record_size * records.size());
    const gpr pads = sign_extend_32(pads_address);
    for (std::uint32_t port = 0; port < records.size(); ++port) {
        const sorvath::ControllerReadRecord& record = records[port];
        if (record.error == port_not_read) continue;
        // A silent port is written too: its zero buttons and sticks and its
        // error 8 are how the game learns that the controller went away,
        // rather than seeing the last input held forever.
        const gpr pad = pads + 6 * port;
        // Layout of each 6-byte record: buttons as a u16 at +0, stick_x at +2, stick_y at +3,
        // error at +4. Byte +5 is never written. Port 2 starts at pads + 12.
        mem_u16(rdram, pad) = record.buttons;
        mem_s8(rdram, pad + 2) = record.stick_x;
        mem_s8(rdram, pad + 3) = record.stick_y;
        mem_u8(rdram, pad + 4) = record.error;
    }
}

void osMotorInit_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_s32(ctx, sorvath::init_rumble_pak(rdram, arg_u32(rdram, ctx, 0), arg_u32(rdram, ctx, 1),
                                             arg_s32(rdram, ctx, 2)));
}

void osMotorAccess_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    return_s32(ctx, sorvath::access_rumble_pak(rdram, arg_u32(rdram, ctx, 0), arg_s32(rdram, ctx, 1)));
}

// The game gets back the frequency it asked for. r2 is set before the service is told.
void osAiSetFrequency_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t frequency = arg_u32(rdram, ctx, 0);
    return_zero_extended(ctx, frequency);
    sorvath::set_ai_frequency(frequency);
}

// The result is always 0, whatever queue_ai_buffer did with the buffer.
void osAiSetNextBuffer_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    sorvath::queue_ai_buffer(rdram, arg_u32(rdram, ctx, 0), arg_u32(rdram, ctx, 1));
    ctx->r2 = 0;
}

void osAiGetLength_recomp(std::uint8_t*, GuestContext* ctx) {
    return_zero_extended(ctx, sorvath::get_ai_remaining_bytes());
}

// Generic replacements: return_zero sets r2 to 0. The two no-op stubs touch no register, so r2
// keeps whatever value it held before the call.
void return_zero_recomp(std::uint8_t*, GuestContext* ctx) { ctx->r2 = 0; }
void stub_noop_recomp(std::uint8_t*, GuestContext*) {}
void stub_noop_float_recomp(std::uint8_t*, GuestContext*) {}

} // extern "C"
