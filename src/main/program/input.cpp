// The InputCallbacks of the game program and the port state they read.

#include "input_state.h"

#include "renderer_binding.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>

namespace cvrecomp::input {

// The one state shared by the pad functions below, which write it, and the port reads, which
// consume it. Its fields are atomics, read and written without a lock.
static InputState state;

InputState& input_state() { return state; }

void reset_input_state() {
    state.settings = {};
    // 720 matches the height of the 1280 x 720 window that create_game_window opens.
    state.window_height = 720;
    for (PortState& port : state.ports) {
        port.connected = 0;
        port.buttons = 0;
        port.stick_x = 0.0f;
        port.stick_y = 0.0f;
        port.latch = 0;
    }
    state.mouse.captured = false;
    state.mouse.held = 0;
    state.mouse.dx = 0.0f;
    state.mouse.dy = 0.0f;
    state.pads.clear();
    state.aim = {};
}

void set_input_settings(const InputSettings& settings) { state.settings = settings; }

// The main loop pumps SDL's events every millisecond on the main thread; a
// pump from a game thread would race it on the X11 display connection.
void pump_input_events() {}

// A forced count takes precedence, then the configured ports, then automatic. With ports = 2,
// ports 0 and 1 count as connected with no pad plugged in. With 0, port 0 always counts, and ports
// 1 to 3 count only while a pad has marked them connected.
bool port_counts_as_connected(std::uint32_t port) {
    if (port >= port_count) return false;
    const InputSettings& settings = state.settings;
    if (settings.forced_port_count >= 1) return port < static_cast<std::uint32_t>(settings.forced_port_count);
    if (settings.ports >= 1) return port < static_cast<std::uint32_t>(settings.ports);
    return port == 0 || state.ports[port].connected.load(std::memory_order_relaxed) == 1;
}

// With latching off the latch is left untouched and adds nothing. With it on, exchange empties the
// latch, so each latched press reaches the game once.
static std::uint16_t take_latch(PortState& port) {
    if (!state.settings.input_latching) return 0;
    return port.latch.exchange(0, std::memory_order_acq_rel);
}

static StickPosition mouse_deflection(std::int64_t now_ns) {
    // Exchanging with zero consumes the motion gathered since the previous read, so the same
    // motion is never counted twice.
    const float dx = state.mouse.dx.exchange(0.0f, std::memory_order_acq_rel);
    const float dy = state.mouse.dy.exchange(0.0f, std::memory_order_acq_rel);
    const float seconds = take_time_step(state.aim, now_ns);
    const MouseAimSettings settings{state.settings.mouse_sensitivity, state.settings.mouse_invert_y,
                                    state.window_height.load(std::memory_order_relaxed)};
    if (!state.settings.positional) return velocity_deflection(dx, dy, seconds, settings);
    return positional_deflection(state.aim, now_ns, dx, dy, renderer::get_aim_state_snapshot(),
                                 renderer::get_aim_rails(), settings);
}

// Only port 0 merges the keyboard, the mouse and its pad: buttons are ORed, and stick axes are
// summed and then passed through clamp_unit. Other ports report their pad alone, so mouse motion
// is consumed only by port 0 reads.
bool read_port(std::uint32_t port, const std::uint8_t* keyboard, std::int64_t now_ns, PortReading& reading) {
    if (!port_counts_as_connected(port)) return false;
    PortState& published = state.ports[port];
    const std::uint16_t pad_buttons = published.buttons.load(std::memory_order_relaxed);
    const float pad_x = published.stick_x.load(std::memory_order_relaxed);
    const float pad_y = published.stick_y.load(std::memory_order_relaxed);
    if (port != 0) {
        reading = {static_cast<std::uint16_t>(pad_buttons | take_latch(published)), pad_x, pad_y};
        return true;
    }

    // Port 0 reads as not connected for this call when there is no keyboard state.
    if (keyboard == nullptr) return false;
    const std::uint16_t buttons = held_key_buttons(keyboard) | pad_buttons |
                                  state.mouse.held.load(std::memory_order_relaxed) | take_latch(published);
    const StickPosition keys = keyboard_stick(keyboard);
    const StickPosition mouse = mouse_deflection(now_ns);
    reading = {buttons, clamp_unit(keys.x + pad_x + mouse.x), clamp_unit(keys.y + pad_y + mouse.y)};
    return true;
}

bool read_port_input(std::uint32_t port, std::uint16_t* buttons, float* stick_x, float* stick_y) {
    // A steady clock keeps the aim time step from jumping when the wall clock is set.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    PortReading reading;
    if (!read_port(port, SDL_GetKeyboardState(nullptr),
                   std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), reading)) {
        return false;
    }
    *buttons = reading.buttons;
    *stick_x = reading.stick_x;
    *stick_y = reading.stick_y;
    return true;
}

void ignore_rumble(std::uint32_t, bool) {}

sorvath::ConnectedDeviceInfo is_port_connected(std::uint32_t port) {
    return port_counts_as_connected(port) ? sorvath::ConnectedDeviceInfo{1, 0} : sorvath::ConnectedDeviceInfo{};
}

void connect_pad(std::int32_t instance_id, std::unique_ptr<Pad> pad) {
    // A second arrival under the same id first gives up the port it held.
    if (auto earlier = state.pads.disconnect(instance_id); earlier && earlier->port >= 0) {
        state.ports[static_cast<std::size_t>(earlier->port)].connected = 0;
    }
    // The name is copied before the pad is moved into the table.
    const std::string name = pad->name();
    const int port = state.pads.connect(instance_id, std::move(pad), state.settings.pad_start_port);
    // A negative port means the table found no free port; the pad is kept but stays idle.
    if (port >= 0) {
        state.ports[static_cast<std::size_t>(port)].connected = 1;
        std::printf("Gamepad connected: pad '%s' -> port %d\n", name.c_str(), port);
    } else {
        std::printf("Gamepad connected: pad '%s' -> no free port (idle)\n", name.c_str());
    }
    std::fflush(stdout);
}

void disconnect_pad(std::int32_t instance_id) {
    std::optional<PortTable::Removed> removed = state.pads.disconnect(instance_id);
    if (!removed) return;
    std::printf("Gamepad disconnected: %s\n", removed->pad->name().c_str());
    removed->pad.reset();
    if (removed->port >= 0) {
        PortState& port = state.ports[static_cast<std::size_t>(removed->port)];
        // Zeroing the published values stops a pad that left mid-press from holding buttons or a
        // stick deflection on the port.
        port.connected = 0;
        port.buttons = 0;
        port.stick_x = 0.0f;
        port.stick_y = 0.0f;
        // Port 0's latch also holds keyboard and mouse presses.
        if (removed->port != 0) port.latch = 0;
        std::printf("Gamepad disconnected: port %d freed\n", removed->port);
    }
    std::fflush(stdout);
}

void sample_and_publish_pads() {
    const InputSettings& settings = state.settings;
    const auto samples = state.pads.sample({settings.stick_deadzone, settings.stick_curve, settings.stick_sensitivity});
    // Each field is stored on its own, so a reader may pair the buttons of one sample with the
    // stick of the next.
    for (std::size_t port = 0; port < samples.size(); ++port) {
        state.ports[port].buttons.store(samples[port].buttons, std::memory_order_relaxed);
        state.ports[port].stick_x.store(samples[port].stick.x, std::memory_order_relaxed);
        state.ports[port].stick_y.store(samples[port].stick.y, std::memory_order_relaxed);
    }
}

} // namespace cvrecomp::input
