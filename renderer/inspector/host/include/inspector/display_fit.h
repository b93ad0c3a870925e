#pragma once
// Overlay windows kept within reach on the display. Left to itself, ImGui
// places a window that has no layout yet at (60, 60) with the size of its
// contents, limited to the display's size but not to what is left of it
// below and right of that corner: a tall window then hangs below the screen,
// where neither its scroll bar nor its last controls can be reached. A
// window whose layout was saved on a larger display, or whose display was
// made smaller since, hangs out the same way.
//
// Called between an ImGui frame's begin and end, on the thread that builds
// it.

#include <imgui.h>

namespace Plix {

struct WindowRect {
    ImVec2 pos;
    ImVec2 size;
};

// Whether the rectangle lies wholly within a display of `display` pixels.
bool liesWithinDisplay(const WindowRect& rect, ImVec2 display);

// `wanted` kept where it lies wholly within the display; otherwise moved up
// and left as far as it must (not past `margin` from the top left corner)
// and, where it is larger than the display less a margin on each side,
// shrunk to that. A display of zero or negative size leaves `wanted` as it
// is.
WindowRect fitWithinDisplay(const WindowRect& wanted, ImVec2 display, ImVec2 margin);

// One top-level window kept within the display: the rectangle it takes on
// first use fitted to the display, its size held to the display's, and the
// window fitted again whenever the display's size differs from the last one
// it was checked against (and once after a layout file placed it). A window
// the user moves partly off the display stays there until then.
class DisplayFittedWindow {
public:
    // Before the window's Begin: `firstUse` is where and how large the
    // window is wanted when the layout has none for it, before fitting.
    void beforeBegin(const WindowRect& firstUse);
    // Right after the window's Begin, whatever it returned.
    void afterBegin();
    // Forgets the window, for a new ImGui context.
    void reset() { *this = DisplayFittedWindow(); }

private:
    bool seen = false;
    bool collapsed = false;
    WindowRect last{};
    ImVec2 checkedDisplay{0.0f, 0.0f};
};

} // namespace Plix
