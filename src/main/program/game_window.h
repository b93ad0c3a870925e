#pragma once
// SDL's video start-up and the game's one window: the create_gfx and
// create_window members of GfxCallbacks. Main thread only.

#include "sorvath/callbacks.h"

struct SDL_Window;

namespace cvrecomp {

// Without a display SDL falls back to a video driver that has no window
// ("offscreen"), and the game would run unseen. That is only right when
// SDL_VIDEODRIVER asked for such a driver ("dummy" or "offscreen").

// Starts SDL's video ahead of the window, so that a missing display is told
// before the data folder, the ROM and its dialog are dealt with; the video
// stays started for init_sdl_video. exit_error when SDL cannot start, or
// when it would run with no window that nobody asked for.
void require_display();

// create_gfx: starts SDL's video and game-controller subsystems and prints
// "SDL video driver: <name>" on standard output. Returns null: the program
// has no graphics data. When SDL cannot start, exit_error with SDL's text;
// when it would run with no window that nobody asked for, exit_error saying
// that no display was found.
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
