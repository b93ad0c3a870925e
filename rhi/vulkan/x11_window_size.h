#pragma once
// The size of an X11 window read over a connection of the swap chain's own.
// The connection the surface was made on also carries the presentation
// engine's image transfers, so a request on it (the surface's capabilities)
// waits behind a whole picture on a software presentation path; a request on
// another connection is answered between them. Errors come back as replies
// here, where an Xlib request on a closed window would end the process.

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace Tarvis {

struct X11WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class X11WindowSizeReader {
public:
    // Connects to the display `display` (an Xlib Display*) was opened on;
    // without a display or a connection, read() answers nothing.
    X11WindowSizeReader(void* display, std::uint64_t window);
    ~X11WindowSizeReader();
    X11WindowSizeReader(const X11WindowSizeReader&) = delete;
    X11WindowSizeReader& operator=(const X11WindowSizeReader&) = delete;

    // The window's size now; 0 x 0 once the window is gone; nothing when
    // there is no connection to ask on.
    std::optional<X11WindowSize> read() const;

private:
    xcb_connection_t* connection = nullptr;
    std::uint32_t window = 0;
};

} // namespace Tarvis
