// The test game's main thread and its worker: one pass over every service a
// game gets from the runtime, each checked, then a report and a request to
// exit, or, when it keeps drawing, its scene for good. Written in the form of
// translated code: guest memory through the address rule, calls through the
// guest calling convention.

#include "game.h"
#include "guest_calls.h"
#include "memory_map.h"

// The hooks a translated game calls.
#include "game_binding.h"

#include "drummet/cartridge.h"
#include "drummet/guest_heap.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "sorvath/lib_replacements.h"
#include "testgame/testgame_rom_layout.h"
#include "testgame/testgame_scene.h"

namespace testgame {

namespace {

using namespace memory;
namespace layout = rom_layout;

constexpr std::int32_t no_block = 0;
constexpr std::int32_t block = 1;
// Messages on the frame queue.
constexpr std::uint32_t vi_message = 1, sp_message = 2, dp_message = 3;
constexpr std::uint32_t one_shot_message = 0x11, periodic_message = 0x22;
constexpr std::uint32_t ticks_per_ms = 46875;
constexpr std::uint32_t sram = 0; // from the SRAM handle's base
constexpr std::uint32_t save_size = 32;
constexpr std::uint32_t event_sp = 4, event_si = 5, event_ai = 6, event_dp = 9;

struct Scenario {
    std::uint8_t* rdram;
    GuestContext* ctx;
    Report report;
    std::uint32_t cartridge_handle = 0;

    void check(const char* name, bool passed) { report.checks.push_back({name, passed}); }

    std::int32_t call_and_result(GuestFunction* function, std::initializer_list<std::uint32_t> args) {
        call(rdram, ctx, function, args);
        return result(ctx);
    }

    void create_queue(int index, std::uint32_t capacity) {
        call(rdram, ctx, osCreateMesgQueue_recomp, {queue(index), messages(index), capacity});
    }

    // Receives into a scratch word and returns the message (blocking).
    std::uint32_t receive(int index) {
        const std::uint32_t slot = messages(never_queue) + 0x3C;
        call(rdram, ctx, osRecvMesg_recomp, {queue(index), slot, block});
        return mem_u32(rdram, sign_extend_32(slot));
    }

    // One PI transfer through the cartridge handle, waited for.
    void dma(std::uint32_t handle, std::uint32_t dram, std::uint32_t device, std::uint32_t size, bool write) {
        const gpr io = sign_extend_32(io_message);
        mem_u32(rdram, io + 4) = queue(pi_queue);
        mem_u32(rdram, io + 8) = dram;
        mem_u32(rdram, io + 12) = device;
        mem_u32(rdram, io + 16) = size;
        call(rdram, ctx, osEPiStartDma_recomp, {handle, io_message, write ? 1u : 0u});
        receive(pi_queue);
    }

    std::vector<std::uint8_t> bytes_at(std::uint32_t ram, std::uint32_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::uint32_t i = 0; i < size; ++i) bytes[i] = mem_u8(rdram, sign_extend_32(ram + i));
        return bytes;
    }

    bool rom_bytes_at(std::uint32_t ram, std::uint32_t rom_offset, std::uint32_t size) {
        for (std::uint32_t i = 0; i < size; ++i) {
            if (mem_u8(rdram, sign_extend_32(ram + i)) != layout::pattern_byte(rom_offset + i)) return false;
        }
        return true;
    }

    void set_up_events() {
        create_queue(frame_queue, 8);
        create_queue(pi_queue, 1);
        create_queue(si_queue, 1);
        create_queue(audio_queue, 2);
        create_queue(timer_queue, 4);
        create_queue(work_queue, 2);
        create_queue(reply_queue, 1);
        create_queue(never_queue, 1);
        call(rdram, ctx, osSetEventMesg_recomp, {event_sp, queue(frame_queue), sp_message});
        call(rdram, ctx, osSetEventMesg_recomp, {event_dp, queue(frame_queue), dp_message});
        call(rdram, ctx, osSetEventMesg_recomp, {event_si, queue(si_queue), 0});
        call(rdram, ctx, osSetEventMesg_recomp, {event_ai, queue(audio_queue), 0});
        call(rdram, ctx, osViSetEvent_recomp, {queue(frame_queue), vi_message, 1});

        // 320 x 240, 16-bit: the console's usual low-resolution mode.
        const std::uint32_t mode[20] = {2, 0x311E, 0x140, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0,
                                        0x280, 0x400, 0x002501FF, 0x000E0204, 2, 0x280, 0x400, 0x002501FF,
                                        0x000E0204, 2};
        for (std::uint32_t i = 0; i < 20; ++i) mem_u32(rdram, sign_extend_32(vi_mode + 4 * i)) = mode[i];
        call(rdram, ctx, osViSetMode_recomp, {vi_mode});
        call(rdram, ctx, osViBlack_recomp, {1});
        call(rdram, ctx, osViBlack_recomp, {0});
    }

    // The game's ROM-copy routine: the overlay manager learns of the copy
    // before its bytes land, as in every translated game.
    void copy_from_rom(std::uint32_t handle, std::uint32_t ram, std::uint32_t rom_offset, std::uint32_t size) {
        cvrecomp::handle_overlay_load(rom_offset & 0x1FFFFFFF, static_cast<std::int32_t>(ram), size);
        dma(handle, ram, rom_offset, size, false);
    }

    std::uint32_t call_at(std::uint32_t vram) {
        call(rdram, ctx, get_function(vram));
        return static_cast<std::uint32_t>(ctx->r2);
    }

    void cartridge() {
        check("boot segment copied from ROM", rom_bytes_at(layout::boot_ram, layout::boot_offset, 0x400));
        check("first-megabyte overlay not left at the boot address",
              drummet::find_loaded_function(layout::boot_ram + layout::overlay_a_offset - layout::boot_offset +
                                            overlay_function_offset) == nullptr);
        const auto handle = static_cast<std::uint32_t>(call_and_result(osCartRomInit_recomp, {}));
        cartridge_handle = handle;
        dma(handle, rom_data, layout::data_offset, layout::data_size, false);
        check("ROM read by DMA", rom_bytes_at(rom_data, layout::data_offset, layout::data_size));
        dma(handle, rom_probe, layout::probe_offset, layout::probe_size, false);
        report.rom_probe = bytes_at(rom_probe, layout::probe_size);

        const std::uint32_t function = layout::overlay_ram + overlay_function_offset;
        const std::uint32_t tail = layout::overlay_ram + overlay_tail_offset;
        copy_from_rom(handle, layout::overlay_ram, layout::overlay_a_offset, layout::overlay_a_size);
        check("overlay function called through the function table", call_at(function) == overlay_a_answer);
        copy_from_rom(handle, layout::overlay_ram, layout::overlay_b_offset, layout::overlay_b_size);
        check("overlay copied over another replaces its function", call_at(function) == overlay_b_answer);
        check("displaced overlay's tail still callable", call_at(tail) == overlay_tail_answer);
    }

    // Two calls of the hookable function, as translated code calls it: its
    // answers are its own whatever hooks a mod put on it, and the block shows
    // what those hooks left.
    void hookable() {
        for (std::uint32_t i = 0; i < hook_block_size; i += 4) mem_u32(rdram, sign_extend_32(hook_block + i)) = 0;
        const std::int32_t first = call_and_result(hookable_function, {hook_block, 5});
        const std::int32_t second = call_and_result(hookable_function, {hook_block, 11});
        check("hookable function answered twice",
              first == 22 && second == 40 && mem_u32(rdram, sign_extend_32(hook_block)) == 2);
        report.hook_block = bytes_at(hook_block, hook_block_size);
    }

    void timers() {
        call(rdram, ctx, osSetTimer_recomp, {one_shot_timer, 0, 0, ticks_per_ms, 0, 0, queue(timer_queue), one_shot_message});
        call(rdram, ctx, osSetTimer_recomp,
             {periodic_timer, 0, 0, 2 * ticks_per_ms, 0, 3 * ticks_per_ms, queue(timer_queue), periodic_message});
        int one_shots = 0, periodics = 0;
        for (int i = 0; i < 3; ++i) (receive(timer_queue) == one_shot_message ? one_shots : periodics) += 1;
        check("one-shot timer fired once", one_shots == 1);
        check("periodic timer fired again", periodics == 2);
        // No call stops a timer: re-arming it far away is how a game quiets one.
        call(rdram, ctx, osSetTimer_recomp, {periodic_timer, 0, 0x7FFFFFFF, 0, 0, 0, queue(timer_queue), 0});
    }

    void controllers() {
        call(rdram, ctx, osContInit_recomp, {queue(si_queue), controller_pattern, controller_status});
        check("controller found on port 0", (mem_u8(rdram, sign_extend_32(controller_pattern)) & 1) != 0);
        call(rdram, ctx, osContStartReadData_recomp, {queue(si_queue)});
        receive(si_queue);
        // The error byte is set to "no response" first: a read that reaches the
        // pad record clears it.
        mem_u8(rdram, sign_extend_32(pads + 4)) = 8;
        call(rdram, ctx, osContGetReadData_recomp, {pads});
        check("controller read", mem_u8(rdram, sign_extend_32(pads + 4)) == 0);
        // What the pad said is the harness's to judge.
        report.pad_buttons = mem_u16(rdram, sign_extend_32(pads));
        report.pad_stick_x = mem_s8(rdram, sign_extend_32(pads + 2));
        report.pad_stick_y = mem_s8(rdram, sign_extend_32(pads + 3));
    }

    void messages_with_worker() {
        check("receive from an empty queue fails",
              call_and_result(osRecvMesg_recomp, {queue(reply_queue), 0, no_block}) == -1);
        call(rdram, ctx, osCreateThread_recomp,
             {worker_thread, 4, layout::boot_ram + worker_offset, queue(work_queue), worker_stack, 8});
        call(rdram, ctx, osStartThread_recomp, {worker_thread});
        const bool filled = call_and_result(osSendMesg_recomp, {queue(work_queue), 1, no_block}) == 0 &&
                            call_and_result(osSendMesg_recomp, {queue(work_queue), 2, no_block}) == 0;
        const bool full = call_and_result(osSendMesg_recomp, {queue(work_queue), 3, no_block}) == -1;
        // Blocks until the worker makes room, then takes the turn straight back.
        const bool sent = call_and_result(osSendMesg_recomp, {queue(work_queue), 3, block}) == 0;
        const bool jam_refused = call_and_result(osJamMesg_recomp, {queue(work_queue), 9, no_block}) == -1;
        check("send, full queue and blocking send", filled && full && sent && jam_refused);
        check("worker summed the messages", receive(reply_queue) == 1 + 2 + 3);
    }

    // The renderer's microcode and the scene its lists draw, as a game loads
    // them before its first frame.
    void load_scene() {
        dma(cartridge_handle, ucode_text, layout::ucode_text_offset, layout::ucode_text_size, false);
        dma(cartridge_handle, ucode_data, layout::ucode_data_offset, layout::ucode_data_size, false);
        dma(cartridge_handle, scene_block, layout::scene_offset, layout::scene_size, false);
    }

    // One frame of the scene after the next retrace, paced as the game's
    // scheduler paces its graphics tasks; true when the task's SP completion
    // came before its DP one.
    bool draw_frame(int frame) {
        while (receive(frame_queue) != vi_message) {
        }
        scene::write_frame(rdram, frame);
        cvrecomp::renderer::rcp_timing_task_start();
        call(rdram, ctx, osSpTaskStartGo_recomp, {graphics_task});
        std::uint32_t first = vi_message, second = vi_message;
        while ((first = receive(frame_queue)) == vi_message) {
        }
        while ((second = receive(frame_queue)) == vi_message) {
        }
        cvrecomp::renderer::rcp_timing_task_done(rdram);
        call(rdram, ctx, osViSwapBuffer_recomp, {framebuffers[static_cast<unsigned>(frame) % 2]});
        return first == sp_message && second == dp_message;
    }

    void frames() {
        int ordered = 0;
        for (int frame = 0; frame < 10; ++frame) {
            ordered += draw_frame(frame) ? 1 : 0;
            report.frames = frame + 1;
        }
        check("ten frames, each with SP before DP", ordered == 10);
    }

    // Until the runtime stops the thread, in one of the blocking calls.
    [[noreturn]] void draw_for_good() {
        for (unsigned frame = static_cast<unsigned>(report.frames);; ++frame) draw_frame(static_cast<int>(frame % 2));
    }

    void audio() {
        check("audio frequency", call_and_result(osAiSetFrequency_recomp, {32000}) == 32000);
        for (std::uint32_t i = 0; i < 256; ++i) mem_u32(rdram, sign_extend_32(audio_buffer + 4 * i)) = (i & 16) ? 0x20002000 : 0xE000E000;
        check("audio buffer queued", call_and_result(osAiSetNextBuffer_recomp, {audio_buffer, 1024}) == 0);
        const gpr task = sign_extend_32(audio_task);
        for (std::uint32_t word = 0; word < 16; ++word) mem_u32(rdram, task + 4 * word) = 0;
        mem_u32(rdram, task) = 2; // audio
        call(rdram, ctx, osSpTaskStartGo_recomp, {audio_task});
        std::uint32_t message;
        while ((message = receive(frame_queue)) == vi_message) {
        }
        check("audio task completed", message == sp_message);
    }

    // Save memory has a handle of its own, as the game's library builds one:
    // its base puts transfers in the SRAM domain.
    std::uint32_t sram_handle_record() {
        for (std::uint32_t i = 0; i < 0x74; i += 4) mem_u32(rdram, sign_extend_32(sram_handle + i)) = 0;
        mem_u32(rdram, sign_extend_32(sram_handle + 12)) = 0xA8000000;
        return sram_handle;
    }

    void save() {
        const std::uint32_t handle = sram_handle_record();
        const auto expected = [](std::uint32_t i) { return static_cast<std::uint8_t>(0xC5 ^ (i * 11)); };
        dma(handle, save_in, sram, save_size, false);
        bool found = true;
        for (std::uint32_t i = 0; i < save_size; ++i) found &= mem_u8(rdram, sign_extend_32(save_in + i)) == expected(i);
        report.save_found_at_start = found;

        for (std::uint32_t i = 0; i < save_size; ++i) mem_u8(rdram, sign_extend_32(save_out + i)) = expected(i);
        dma(handle, save_out, sram, save_size, true);
        for (std::uint32_t i = 0; i < save_size; ++i) mem_u8(rdram, sign_extend_32(save_in + i)) = 0;
        dma(handle, save_in, sram, save_size, false);
        bool read_back = true;
        for (std::uint32_t i = 0; i < save_size; ++i) read_back &= mem_u8(rdram, sign_extend_32(save_in + i)) == expected(i);
        check("save written and read back through SRAM", read_back);
    }

    void heap() {
        const auto block_address = static_cast<std::uint32_t>(call_and_result(recomp_alloc, {100}));
        const bool in_heap = block_address >= 0x81000000 && block_address < 0xA0000000;
        if (in_heap) mem_u32(rdram, sign_extend_32(block_address)) = 0x600DF00D;
        call(rdram, ctx, recomp_free, {block_address});
        check("heap block allocated and freed", in_heap);
    }
};

} // namespace

void main_entry(std::uint8_t* rdram, GuestContext* ctx) {
    StackFrame frame(ctx, 64);
    Scenario scenario{rdram, ctx, {}};
    scenario.set_up_events();
    scenario.cartridge();
    scenario.load_scene();
    scenario.hookable();
    scenario.timers();
    scenario.controllers();
    scenario.messages_with_worker();
    scenario.frames();
    scenario.audio();
    scenario.save();
    scenario.heap();
    send_report(scenario.report);
    if (keep_drawing()) scenario.draw_for_good();
    drummet::request_exit();
    // The runtime stops every game thread from here; until then, wait.
    scenario.receive(never_queue);
}

// Receives three numbers and sends back their sum; a0 is its queue.
void worker_entry(std::uint8_t* rdram, GuestContext* ctx) {
    StackFrame frame(ctx, 32);
    const auto work = static_cast<std::uint32_t>(ctx->r4);
    const std::uint32_t slot = messages(never_queue) + 0x38;
    std::uint32_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        call(rdram, ctx, osRecvMesg_recomp, {work, slot, block});
        sum += mem_u32(rdram, sign_extend_32(slot));
    }
    call(rdram, ctx, osSendMesg_recomp, {queue(reply_queue), sum, block});
}

} // namespace testgame
