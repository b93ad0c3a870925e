// Until pads, keyboard and mouse are read, every port that counts as
// connected reads neutral; the event pass only watches for quitting.

#include "input.h"

#include "drummet/runtime.h"

#include <SDL.h>

namespace cvrecomp::input {

namespace {
InputSettings settings;
} // namespace

void set_input_settings(const InputSettings& new_settings) { settings = new_settings; }

void pump_input_events() { SDL_PumpEvents(); }

static bool port_counts_as_connected(std::uint32_t port) {
    if (port > 3) return false;
    if (settings.forced_port_count >= 1) return port < static_cast<std::uint32_t>(settings.forced_port_count);
    if (settings.ports >= 1) return port < static_cast<std::uint32_t>(settings.ports);
    return port == 0; // no pad is ever assigned yet
}

bool read_port_input(std::uint32_t port, std::uint16_t* buttons, float* stick_x, float* stick_y) {
    if (!port_counts_as_connected(port)) return false;
    *buttons = 0;
    *stick_x = 0.0f;
    *stick_y = 0.0f;
    return true;
}

void ignore_rumble(std::uint32_t, bool) {}

sorvath::ConnectedDeviceInfo is_port_connected(std::uint32_t port) {
    return port_counts_as_connected(port) ? sorvath::ConnectedDeviceInfo{1, 0} : sorvath::ConnectedDeviceInfo{};
}

void process_sdl_events(void*) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) drummet::request_exit();
    }
}

} // namespace cvrecomp::input
