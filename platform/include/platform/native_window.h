#pragma once
// The host's handle of a window, as a renderer needs it to present to that
// window. On X11 a window id means nothing without its display connection,
// so the record carries both. No X11 header comes in through here.

struct _XDisplay; // Xlib's Display
struct SDL_Window;

namespace platform {

struct NativeWindow {
    _XDisplay* display = nullptr;
    unsigned long window = 0; // Xlib's Window
};

// The X11 display and window behind an SDL window; an empty record (null
// display) when SDL does not run on X11 or cannot tell.
NativeWindow native_window_of(SDL_Window* window);

} // namespace platform
