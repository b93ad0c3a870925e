/*
 * Opens an xcb connection of its own to the server behind an Xlib display and keeps it for the
 * reader's whole life. Each read asks that connection for the window's geometry and waits for the
 * answer. If the connect fails, no connection is kept, and every read then answers nothing.
 */
#include "x11_window_size.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace Tarvis {

X11WindowSizeReader::X11WindowSizeReader(void* display, std::uint64_t window)
    : window(static_cast<std::uint32_t>(window)) {
    if (display == nullptr || window == 0) return;
    // DisplayString gives the name the Xlib display was opened with, so the new connection reaches
    // the same server.
    connection = xcb_connect(DisplayString(static_cast<Display*>(display)), nullptr);
    // xcb_connect returns a connection object even when it fails, and that object still has to be
    // disconnected before it is dropped.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
}

X11WindowSizeReader::~X11WindowSizeReader() {
    if (connection != nullptr) xcb_disconnect(connection);
}

std::optional<X11WindowSize> X11WindowSizeReader::read() const {
    if (connection == nullptr) return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), &error);
    if (reply == nullptr) {
        std::free(error);
        // A lost connection answers nothing; a window that is gone has no size.
        if (xcb_connection_has_error(connection) != 0) return std::nullopt;
        return X11WindowSize{};
    }
    const X11WindowSize size{reply->width, reply->height};
    std::free(reply);
    return size;
}

} // namespace Tarvis
