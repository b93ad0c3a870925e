#pragma once
// The callback sets through which the OS layer reaches the game program and
// the renderer. Every member may be null unless marked mandatory; the caller
// tests it, and null means the caller's default applies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct OSTask;
struct OSThread;

namespace sorvath {

class RendererContext;

// A native window and the id of the thread that made it. A null window with
// thread_id 0xFFFFFFFF means none: the runtime then makes one itself.
struct WindowHandle {
    void* window = nullptr;
    std::uint32_t thread_id = 0xFFFFFFFF;
};
inline constexpr WindowHandle no_window{};

// Translated signal-processor microcode: returns the exit reason, 1 when the
// task completed normally.
using RspUcodeFunc = std::int32_t(std::uint8_t* rdram, std::uint32_t ucode_addr);

struct RspCallbacks {
    void (*init)() = nullptr;
    bool (*run_task)(std::uint8_t* rdram, const OSTask* task) = nullptr;
};

struct RendererCallbacks {
    // Mandatory. Called once on the "Gfx Thread".
    std::unique_ptr<RendererContext> (*create_render_context)(std::uint8_t* rdram, WindowHandle window,
                                                              bool developer_mode) = nullptr;
    std::string (*get_graphics_api_name)(std::int32_t api) = nullptr;
};

struct AudioCallbacks {
    // `count` 16-bit samples in guest memory (the buffer's byte count / 2).
    void (*queue_samples)(std::int16_t* samples, std::size_t count) = nullptr;
    // Stereo frames still queued for output.
    std::uint32_t (*get_frames_remaining)() = nullptr;
    void (*set_frequency)(std::uint32_t sample_rate) = nullptr;
};

struct ConnectedDeviceInfo {
    std::uint32_t device = 0;    // 0 none, 1 controller
    std::uint32_t accessory = 0; // 0 none, 1 rumble pak, else another accessory
};

struct InputCallbacks {
    void (*poll_input)() = nullptr;
    // True when a controller answers on the port; sticks in [-1, 1].
    bool (*get_input)(std::uint32_t port, std::uint16_t* buttons, float* stick_x, float* stick_y) = nullptr;
    void (*set_rumble)(std::uint32_t port, bool on) = nullptr;
    ConnectedDeviceInfo (*get_connected_device_info)(std::uint32_t port) = nullptr;
};

// Run on the thread that called start_runtime: the program's main loop.
struct GfxCallbacks {
    void* (*create_gfx)() = nullptr;
    WindowHandle (*create_window)(void* gfx_data) = nullptr;
    void (*update_gfx)(void* gfx_data) = nullptr;
};

struct EventsCallbacks {
    void (*vi_callback)() = nullptr;
    void (*gfx_init_callback)() = nullptr;
};

struct ErrorHandlingCallbacks {
    // Shows a text to the user; may block while a message box is open.
    void (*show_error)(const std::string& text) = nullptr;
};

struct ThreadCallbacks {
    std::string (*get_game_thread_name)(const OSThread& thread) = nullptr;
};

} // namespace sorvath
