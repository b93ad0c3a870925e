#pragma once
// A black window on a test's X display, mapped before it is handed out, so
// that a swap chain made on it has its size at once. Include it last: Xlib's
// macros would otherwise reach the headers after it.

#include <X11/Xlib.h>

namespace x_test {

inline Window map_black_window(Display* display, unsigned width, unsigned height) {
    const unsigned long black = BlackPixel(display, DefaultScreen(display));
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, black, black);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    return window;
}

} // namespace x_test
