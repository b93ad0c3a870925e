#include "game_window.h"

#include "message_box.h"

#include "platform/native_window.h"
#include "platform/thread_id.h"

#include <SDL.h>

#include <cstdio>

namespace cvrecomp {

static SDL_Window* the_window = nullptr;
// The renderer keeps a pointer to this for as long as it presents.
static platform::NativeWindow native_window;

static const char* on_off(bool on) { return on ? "on" : "off"; }

static constexpr char no_display_text[] =
    "No display found: set DISPLAY to an X server, or SDL_VIDEODRIVER=dummy to run without a window";

// Whether SDL's video, once started, runs with no window that anybody asked
// for. SDL reads SDL_VIDEODRIVER through this hint and, when it is set,
// tries only the drivers it names.
static bool windowless_unasked() {
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (requested != nullptr && requested[0] != '\0') return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return true;
    for (const char* windowless : {"offscreen", "dummy", "evdev"}) {
        if (SDL_strcasecmp(driver, windowless) == 0) return true;
    }
    return false;
}

// Stopping the video again would close SDL's display connection; an X
// server whose last client leaves may reset and turn the dialog's
// connection away meanwhile.
void require_display() {
    // SIGINT and SIGTERM are the program's own (platform/quit_signals.h):
    // SDL's handlers would turn them into an event that only the main loop
    // reads, and a message box open on the main thread would never see it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) exit_error(SDL_GetError());
    if (windowless_unasked()) exit_error(no_display_text);
}

void* init_sdl_video() {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) exit_error(SDL_GetError());
    if (windowless_unasked()) exit_error(no_display_text);
    std::printf("SDL video driver: %s\n", SDL_GetCurrentVideoDriver());
    return nullptr;
}

sorvath::WindowHandle create_game_window(void*) {
    the_window = SDL_CreateWindow("Corvane Recompiled", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                  SDL_WINDOW_RESIZABLE);
    if (the_window == nullptr) exit_error(SDL_GetError());

    // SDL starts text input with the video subsystem; left on, an input
    // method would take the keys the game reads.
    const bool ime_at_creation = SDL_IsTextInputActive() == SDL_TRUE;
    if (ime_at_creation) SDL_StopTextInput();
    std::printf("SDL text input (IME): %s at window creation, %s now\n", on_off(ime_at_creation),
                on_off(SDL_IsTextInputActive() == SDL_TRUE));
    // Whoever watches the output learns here that the window is up.
    std::fflush(stdout);

    native_window = platform::native_window_of(the_window);
    return {native_window.display != nullptr ? &native_window : nullptr, platform::current_thread_id()};
}

SDL_Window* game_window() { return the_window; }

} // namespace cvrecomp
