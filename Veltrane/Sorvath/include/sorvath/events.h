#pragma once
// Events of the console's hardware, on three host threads of the OS layer:
// the "VI Thread" (60 retraces a second), the "Gfx Thread" (owner of the
// renderer context, runs graphics tasks) and the "SP Task Thread" (every other
// signal-processor task). Every message reaches the game through the external
// message queue.

#include "sorvath/callbacks.h"

#include <array>
#include <chrono>
#include <cstdint>

// The game's signal-processor task record: sixteen words in guest memory.
struct OSTask {
    std::uint32_t type; // 1 graphics, 2 audio
    std::uint32_t flags;
    std::uint32_t ucode_boot;
    std::uint32_t ucode_boot_size;
    std::uint32_t ucode;
    std::uint32_t ucode_size;
    std::uint32_t ucode_data;
    std::uint32_t ucode_data_size;
    std::uint32_t dram_stack;
    std::uint32_t dram_stack_size;
    std::uint32_t output_buffer;
    std::uint32_t output_buffer_size;
    std::uint32_t data_ptr; // a graphics task's display list
    std::uint32_t data_size;
    std::uint32_t yield_data;
    std::uint32_t yield_data_size;
};
static_assert(sizeof(OSTask) == 64);

namespace sorvath {

inline constexpr std::uint32_t graphics_task_type = 1;

// The VI registers in the console's order.
enum ViRegister : std::size_t {
    vi_control, vi_origin, vi_width, vi_v_intr, vi_v_current, vi_burst, vi_v_sync,
    vi_h_sync, vi_leap, vi_h_start, vi_v_start, vi_v_burst, vi_x_scale, vi_y_scale,
    vi_register_count
};
using ViRegisters = std::array<std::uint32_t, vi_register_count>;

// Event numbers of the game's event registrations; others are ignored.
inline constexpr std::uint32_t event_sp = 4;
inline constexpr std::uint32_t event_si = 5;
inline constexpr std::uint32_t event_ai = 6;
inline constexpr std::uint32_t event_dp = 9;

void set_event_message(std::uint32_t event, std::uint32_t queue, std::uint32_t message);

// The game's video settings, applied at the next retrace. A mode record (and
// below, a task record) that is not wholly guest memory ends the program.
void vi_set_event(std::uint32_t queue, std::uint32_t message, std::uint32_t retrace_count);
void vi_set_mode(std::uint8_t* rdram, std::uint32_t mode);
void vi_set_next_framebuffer(std::uint32_t framebuffer);
void vi_set_black(std::uint8_t active);
void vi_set_special_features(std::uint32_t features);
std::uint32_t vi_get_next_framebuffer();
std::uint32_t vi_get_current_framebuffer();

// A graphics task goes to the "Gfx Thread" as a copy; any other to the
// "SP Task Thread" by reference.
void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task);
// Posts the SI message when the game registered one.
void send_si_message();

// The registers of the screen update being presented; valid for the renderer
// context during update_screen.
const ViRegisters& get_vi_registers();
// The renderer's last answers, 60 Hz and 1.0 until it gives any.
std::uint32_t get_display_refresh_rate();
float get_resolution_scale();

void set_rsp_callbacks(const RspCallbacks& callbacks);
void set_events_callbacks(const EventsCallbacks& callbacks);
void invoke_rsp_init();
bool invoke_rsp_run_task(std::uint8_t* rdram, const OSTask* task);

// On the "Game Start Thread": starts the three threads, the "VI Thread" once
// the "Gfx Thread" has made its renderer. When the renderer cannot be set up,
// reports why and throws "Failed to initialize the renderer". False, with no
// report, when exit was requested or the start given up (os_init.h) before
// it was through; the threads it started by then are stopped as usual.
bool init_events(std::uint8_t* rdram, WindowHandle window);
// After the exit flag and the renderer-shutdown signal: joins the threads.
// The "Gfx Thread" is waited for until `graphics_deadline` only: one still
// busy then (in the driver, say, building a pipeline or waiting for a
// submission it is still compiling) is let go, and false is returned for
// the caller to say so. Its renderer context and guest memory are then
// still in use, and the process must end without releasing either
// (platform::quick_exit_leaving_memory_to_keeper). The other two threads are always joined.
bool stop_event_threads(
    std::chrono::steady_clock::time_point graphics_deadline = std::chrono::steady_clock::time_point::max());

} // namespace sorvath
