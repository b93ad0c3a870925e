// CorvaneRecompiled-box TITLE TEXT: the program's message boxes, each shown
// by a process of this program (program/message_box.cpp tells why).
//
// Exit status: 0 once the user has closed the box; 2 when no display is
// reachable, so no box was tried; 1 when SDL could not show it.

#include "platform/helper_process.h"

#include <SDL.h>

#include <initializer_list>

namespace {

constexpr int closed_status = 0;
constexpr int failed_status = 1;
constexpr int no_display_status = 2;

// Whether a window system answers, whatever video SDL_VIDEODRIVER asks the
// program for: a program run without a window ("dummy") still shows its
// boxes on a display that is there. Nowhere else: a dialog program run
// without one would fail in its own way, or wait unseen.
bool display_reachable() {
    for (const char* driver : {"x11", "wayland"}) {
        if (SDL_VideoInit(driver) == 0) {
            SDL_VideoQuit();
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    platform::end_with_starting_process();
    if (argc != 3) return failed_status;
    // The program decides about quits; this process only ends with it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!display_reachable()) return no_display_status;
    const int shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, argv[1], argv[2], nullptr);
    SDL_Quit();
    return shown == 0 ? closed_status : failed_status;
}
