#pragma once
// The input module's one state record and the steps of the event pass and
// of a port read, for the module's own files and for tests. The main thread
// writes the published port state; game threads read it and take the latches
// and the mouse motion.

#include "input.h"
#include "mouse_aim.h"
#include "port_table.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

union SDL_Event;

namespace cvrecomp::input {

struct PortState {
    std::atomic<std::uint8_t> connected{0}; // 1 while a pad holds the port
    std::atomic<std::uint16_t> buttons{0};
    std::atomic<float> stick_x{0.0f};
    std::atomic<float> stick_y{0.0f};
    std::atomic<std::uint16_t> latch{0}; // presses not yet seen by the game
};

struct MouseState {
    std::atomic<bool> captured{false};
    std::atomic<std::uint16_t> held{0}; // console bits
    std::atomic<float> dx{0.0f};        // window pixels since the last port-0 read
    std::atomic<float> dy{0.0f};
};

struct InputState {
    InputSettings settings;
    std::atomic<std::int32_t> window_height{720};
    std::array<PortState, port_count> ports;
    MouseState mouse;
    PortTable pads;    // main thread only
    MouseAimState aim; // the port-0 reader's only
};

InputState& input_state();
// Back to the state before main's settings: no pads, nothing held or
// latched, mouse released (without telling SDL), default settings.
void reset_input_state();

bool port_counts_as_connected(std::uint32_t port);

// Main thread: the steps of one event pass.
void handle_event(const SDL_Event& event);
void connect_pad(std::int32_t instance_id, std::unique_ptr<Pad> pad);
void disconnect_pad(std::int32_t instance_id);
void sample_and_publish_pads();

struct PortReading {
    std::uint16_t buttons = 0;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
};
// read_port_input with the keyboard state (indexed by scancode; null when
// there is none) and the monotonic clock reading given.
bool read_port(std::uint32_t port, const std::uint8_t* keyboard, std::int64_t now_ns, PortReading& reading);

} // namespace cvrecomp::input
