#pragma once
// What a window manager sends when the user closes a window: the
// WM_DELETE_WINDOW protocol message. Xvfb runs no window manager, so tests
// send it themselves. Include it last: Xlib's macros would otherwise reach
// the headers after it.

#include <string>

#include <X11/Xlib.h>

namespace x_test {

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
