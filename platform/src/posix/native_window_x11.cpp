/*
 * Hands out the X11 display and window behind an SDL window.
 */
#include "platform/native_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace platform {

NativeWindow native_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // A null window, a failed query or a windowing system other than X11 gives an empty result.
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return {};
    }
    return {info.info.x11.display, info.info.x11.window};
}

} // namespace platform
