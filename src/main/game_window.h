#pragma once
// SDL's video start-up and the game's one window: the create_gfx and
// create_window members of GfxCallbacks. Main thread only.

#include "sorvath/callbacks.h"

struct SDL_Window;

namespace cvrecomp {

// create_gfx: starts SDL's video and game-controller subsystems and prints
// "SDL video driver: <name>" on standard output. Returns null: the program
// has no graphics data. When SDL cannot start, exit_error with SDL's text.
void* init_sdl_video();

// create_window: opens the resizable 1280 x 720 window "Corvane Recompiled",
// centred, and switches text input (IME) off. The handle's `window` points
// at a platform::NativeWindow that lives as long as the process, or is null
// when SDL gives no X11 window; its thread id is the caller's. When SDL
// cannot make the window, exit_error with SDL's text.
sorvath::WindowHandle create_game_window(void* gfx_data);

// The window create_game_window made, null before; it is never destroyed.
SDL_Window* game_window();

} // namespace cvrecomp
