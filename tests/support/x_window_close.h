#pragma once
// What a window manager sends when the user closes a window: the
// WM_DELETE_WINDOW protocol message. Xvfb runs no window manager, so tests
// send it themselves. And the window to send it to, by its title. Include
// it last: Xlib's macros would otherwise reach the headers after it.

#include "x_server.h"

#include <regex>
#include <string>

#include <X11/Xlib.h>

namespace x_test {

// The window on `x` titled `title`, by its X id; 0 while there is none.
inline Window window_named(const XServer& x, const std::string& title) {
    std::smatch id;
    const std::string named = x.xwininfo("-name '" + title + "'");
    if (!std::regex_search(named, id, std::regex("Window id: (0x[0-9a-f]+)"))) return 0;
    return static_cast<Window>(std::stoul(id[1].str(), nullptr, 16));
}

// Asks the window (an X id) on the display to close, as its close button
// would; false when the display cannot be reached or the message not sent.
inline bool send_window_close(const std::string& display_name, Window window) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

} // namespace x_test
