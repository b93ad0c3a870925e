#pragma once
// A path typed into the location field of GTK's file chooser on a test's X
// server, checked rather than hoped for. xdotool's keys go to whatever has
// the input focus when the server takes them: typed before the chooser is
// mapped and focused they are lost, and nothing says so. GTK keeps its
// widgets to itself, so what the field holds is read back through the
// PRIMARY selection, which a GTK entry takes whenever text in it is
// selected. Include it last: Xlib's macros would otherwise reach the headers
// after it.

#include "shell_run.h"
#include "x_server.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace x_test {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

// xwininfo's hex id of a window as Xlib's number.
inline Window window_number(const std::string& id) { return std::stoul(id, nullptr, 16); }

inline Window focused_window(Display* display) {
    Window focus = 0;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    return focus;
}

// Whether the window with xwininfo's id is mapped and so can take the focus.
// xwininfo lists a window from its creation, before its owner maps it.
inline bool window_viewable(const XServer& x, const std::string& id) {
    return x.xwininfo("-id " + id).find("Map State: IsViewable") != std::string::npos;
}

// The text of the PRIMARY selection as its owner gives it in UTF-8; empty
// when nobody owns it or no answer comes by the deadline.
inline std::string primary_selection(Display* display, Clock::time_point deadline) {
    const Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "CV_TEST_SELECTION", False);
    XConvertSelection(display, XA_PRIMARY, XInternAtom(display, "UTF8_STRING", False), property, requestor,
                      CurrentTime);
    XFlush(display);
    std::string text;
    for (bool answered = false; !answered;) {
        if (XPending(display) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) break;
            pollfd watched{ConnectionNumber(display), POLLIN, 0};
            poll(&watched, 1, static_cast<int>(left.count()));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify || event.xselection.requestor != requestor) continue;
        answered = true;
        if (event.xselection.property == None) break;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, requestor, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
    }
    XDestroyWindow(display, requestor);
    XFlush(display);
    return text;
}

// Types `path` (absolute, without a single quote) into the location field of
// the chooser whose viewable top-level window is `dialog` (xwininfo's id),
// until the chooser has the focus and the field holds exactly `path` with
// the focus in it, so that a Return then acts on it; false at the deadline.
// A '/' typed into the chooser's file list opens the field with the '/' in
// it; Ctrl+A first selects what an earlier try left in the field, which the
// typing then replaces. Ctrl+A after it selects the field's text into the
// PRIMARY selection. GTK takes the keys in its own time, so each try is
// judged by what the selection says until it holds the path or a few
// seconds have passed; a try that went nowhere is typed again.
// `last_seen` gets what the selection held at the end.
inline bool type_into_location_field(const XServer& x, const std::string& dialog, const std::string& path,
                                     Clock::time_point deadline, std::string& last_seen) {
    const DisplayConnection display(XOpenDisplay(x.display().c_str()));
    if (!display) return false;
    const Window chooser = window_number(dialog);
    const auto xdotool = [&x](const std::string& arguments) {
        return run_shell("DISPLAY=" + x.display() + " timeout 10 xdotool " + arguments).status == 0;
    };
    last_seen.clear();
    while (Clock::now() < deadline) {
        if (!xdotool("windowfocus --sync " + dialog) || focused_window(display.get()) != chooser) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        if (!xdotool("key ctrl+a") || !xdotool("type --delay 10 '" + path + "'") || !xdotool("key ctrl+a")) continue;
        const auto judged_until = std::min(deadline, Clock::now() + 3s);
        while (Clock::now() < judged_until) {
            last_seen = primary_selection(display.get(), judged_until);
            if (last_seen == path && focused_window(display.get()) == chooser) return true;
            std::this_thread::sleep_for(50ms);
        }
    }
    return false;
}

} // namespace x_test
