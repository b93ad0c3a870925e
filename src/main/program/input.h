#pragma once
// The console's four controller ports, fed from the host's keyboard, mouse
// and pads, and the SDL event pass of the main loop.

#include "sorvath/callbacks.h"

#include <cstdint>

namespace cvrecomp::input {

// Written once by main before the runtime starts.
struct InputSettings {
    float stick_deadzone = 0.15f;
    float stick_curve = 1.0f;
    float stick_sensitivity = 1.0f;
    bool mouse_aim = true;
    float mouse_sensitivity = 1.0f;
    bool positional = true;
    bool mouse_invert_y = false;
    bool input_latching = false;
    std::int32_t pad_start_port = 0;
    std::int32_t ports = 0;
    std::int32_t forced_port_count = 0;
};

void set_input_settings(const InputSettings& settings);

// The InputCallbacks members.
void pump_input_events();
bool read_port_input(std::uint32_t port, std::uint16_t* buttons, float* stick_x, float* stick_y);
void ignore_rumble(std::uint32_t port, bool on);
sorvath::ConnectedDeviceInfo is_port_connected(std::uint32_t port);

// The main loop's update step: drains the SDL event queue; a quit request
// (the window closed, SIGINT or SIGTERM) asks the runtime to exit.
void process_sdl_events(void* gfx_data);

} // namespace cvrecomp::input
