// The SDL event pass of the main loop: pads coming and going, mouse capture
// and motion, latched presses, quit; then the window size and the pads'
// published state.

#include "input_state.h"

#include "drummet/runtime.h"
#include "platform/quit_signals.h"
#include "game_window.h"
#include "renderer_binding.h"

#include <SDL.h>

#include <cstdio>

namespace cvrecomp::input {

namespace {

// Owns one opened SDL controller handle and closes it when destroyed; copying is deleted so that
// each handle is closed only once.
class SdlPad final : public Pad {
public:
    explicit SdlPad(SDL_GameController* controller) : controller_(controller) {}
    ~SdlPad() override { SDL_GameControllerClose(controller_); }
    SdlPad(const SdlPad&) = delete;
    SdlPad& operator=(const SdlPad&) = delete;

    std::string name() const override {
        const char* name = SDL_GameControllerName(controller_);
        return name != nullptr ? name : "(unnamed)";
    }

    PadReadings read() const override {
        PadReadings readings;
        // Indices are cast straight to SDL's button and axis enums, so slot n of readings holds
        // SDL button or axis n.
        for (int button = 0; button < static_cast<int>(std::size(readings.buttons)); ++button) {
            readings.buttons[button] =
                SDL_GameControllerGetButton(controller_, static_cast<SDL_GameControllerButton>(button)) != 0;
        }
        for (int axis = 0; axis < static_cast<int>(std::size(readings.axes)); ++axis) {
            readings.axes[axis] = SDL_GameControllerGetAxis(controller_, static_cast<SDL_GameControllerAxis>(axis));
        }
        return readings;
    }

private:
    SDL_GameController* controller_;
};

// The bits are ORed in, so several presses before the next game read all survive; a zero bit
// (nothing mapped) leaves the latch untouched.
void latch(std::size_t port, std::uint16_t bits) {
    if (bits != 0) input_state().ports[port].latch.fetch_or(bits, std::memory_order_acq_rel);
}

// Clearing held means a mouse button that is down when capture ends does not stay pressed.
void release_mouse() {
    MouseState& mouse = input_state().mouse;
    if (!mouse.captured) return;
    SDL_SetRelativeMouseMode(SDL_FALSE);
    mouse.captured = false;
    mouse.held = 0;
    std::printf("Mouse released\n");
    std::fflush(stdout);
}

// Takes the device index from the added event, but keys the pad by joystick instance id, which is
// the id that removal and button events carry in which; a controller that fails to open is
// skipped.
void open_pad(int device_index) {
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    connect_pad(id, std::make_unique<SdlPad>(controller));
}

// While the mouse is uncaptured, a click only captures it and never reaches the game; later clicks
// set held bits until button-up, and with latching on they also latch port 0.
void on_mouse_button_down(std::uint8_t sdl_button) {
    InputState& state = input_state();
    if (!state.settings.mouse_aim) return;
    if (!state.mouse.captured) {
        SDL_SetRelativeMouseMode(SDL_TRUE);
        state.mouse.captured = true;
        std::printf("Mouse captured (Esc releases)\n");
        std::fflush(stdout);
        return;
    }
    const std::uint16_t bit = mouse_button(sdl_button);
    if (bit == 0) return;
    state.mouse.held.fetch_or(bit, std::memory_order_acq_rel);
    if (state.settings.input_latching) latch(0, bit);
}

// A height of zero or less (a minimized window, say) keeps the previous height and aspect; a
// 1280x720 window gives an aspect of 1.777….
void update_window_size() {
    SDL_Window* window = game_window();
    if (window == nullptr) return;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (height <= 0) return;
    input_state().window_height = height;
    if (width > 0) renderer::set_window_aspect_ratio(static_cast<double>(width) / height);
}

} // namespace

void handle_event(const SDL_Event& event) {
    InputState& state = input_state();
    const bool latching = state.settings.input_latching;
    switch (event.type) {
    case SDL_QUIT:
        drummet::request_exit();
        break;
    case SDL_KEYDOWN:
        // Escape only releases the mouse and is never latched; repeats are skipped, so a held key
        // latches once.
        if (event.key.keysym.scancode == escape_scancode) {
            release_mouse();
        } else if (latching && event.key.repeat == 0) {
            latch(0, key_button(event.key.keysym.scancode));
        }
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        disconnect_pad(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        open_pad(event.cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (latching) {
            const std::optional<int> port = state.pads.port_of(event.cbutton.which);
            // A pad with no port, or with a negative one, latches nothing.
            if (port && *port >= 0) latch(static_cast<std::size_t>(*port), pad_button(event.cbutton.button));
        }
        break;
    case SDL_MOUSEMOTION:
        // Motion adds up only while captured, until a port-0 read takes it.
        if (state.mouse.captured) {
            state.mouse.dx.fetch_add(static_cast<float>(event.motion.xrel), std::memory_order_acq_rel);
            state.mouse.dy.fetch_add(static_cast<float>(event.motion.yrel), std::memory_order_acq_rel);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        on_mouse_button_down(event.button.button);
        break;
    case SDL_MOUSEBUTTONUP:
        // Clears the bit even when the mouse is uncaptured; a button that maps to no bit clears
        // nothing.
        state.mouse.held.fetch_and(static_cast<std::uint16_t>(~mouse_button(event.button.button)),
                                   std::memory_order_acq_rel);
        break;
    default:
        break;
    }
}

void process_sdl_events(void*) {
    // SDL leaves the two signals to the program (platform/quit_signals.h).
    if (platform::quit_signal_received()) drummet::request_exit();
    SDL_Event event;
    // The whole queue is drained first, so the sampled pad state includes the connections and
    // removals of this pass.
    while (SDL_PollEvent(&event))
        handle_event(event);
    update_window_size();
    sample_and_publish_pads();
}

} // namespace cvrecomp::input
