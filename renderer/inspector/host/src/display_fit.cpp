#include "inspector/display_fit.h"

#include <imgui_internal.h>

#include <algorithm>

namespace Plix {

namespace {

bool usable(ImVec2 display) { return display.x > 0.0f && display.y > 0.0f; }

// The largest size a window may take on the display: the display less a
// margin on each side, never negative.
ImVec2 sizeLimit(ImVec2 display, ImVec2 margin) {
    return ImVec2(std::max(display.x - 2.0f * margin.x, 0.0f), std::max(display.y - 2.0f * margin.y, 0.0f));
}

// One axis: the start moved back so that start + size ends `margin` before
// the display's end, and not before `margin`.
float fittedStart(float start, float size, float display, float margin) {
    return std::max(std::min(start, display - margin - size), margin);
}

bool operator!=(ImVec2 a, ImVec2 b) { return a.x != b.x || a.y != b.y; }

} // namespace

bool liesWithinDisplay(const WindowRect& rect, ImVec2 display) {
    return rect.pos.x >= 0.0f && rect.pos.y >= 0.0f && rect.pos.x + rect.size.x <= display.x &&
           rect.pos.y + rect.size.y <= display.y;
}

WindowRect fitWithinDisplay(const WindowRect& wanted, ImVec2 display, ImVec2 margin) {
    if (!usable(display) || liesWithinDisplay(wanted, display)) return wanted;
    const ImVec2 limit = sizeLimit(display, margin);
    WindowRect fitted;
    fitted.size = ImVec2(std::min(wanted.size.x, limit.x), std::min(wanted.size.y, limit.y));
    fitted.pos = ImVec2(fittedStart(wanted.pos.x, fitted.size.x, display.x, margin.x),
                        fittedStart(wanted.pos.y, fitted.size.y, display.y, margin.y));
    return fitted;
}

void DisplayFittedWindow::beforeBegin(const WindowRect& firstUse) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A minimised window reports no display: nothing to fit to, and the
    // check waits until it comes back.
    if (!usable(display)) return;
    const ImVec2 margin = ImGui::GetStyle().DisplaySafeAreaPadding;
    const WindowRect first = fitWithinDisplay(firstUse, display, margin);
    ImGui::SetNextWindowPos(first.pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(first.size, ImGuiCond_FirstUseEver);
    if (seen && display != checkedDisplay) {
        checkedDisplay = display;
        const WindowRect fitted = fitWithinDisplay(last, display, margin);
        if (fitted.pos != last.pos) ImGui::SetNextWindowPos(fitted.pos, ImGuiCond_Always);
        // A collapsed window's size is its title bar's: the size it opens
        // to is held by the limit below.
        if (!collapsed && fitted.size != last.size) ImGui::SetNextWindowSize(fitted.size, ImGuiCond_Always);
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), sizeLimit(display, margin));
}

void DisplayFittedWindow::afterBegin() {
    // ImGui saves a window new to the layout a few seconds after it has
    // sized it to its contents; given its size here, it would wait for the
    // user to move it. (A window the layout holds has settings from the
    // start.)
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (!seen && window->SettingsOffset == -1) ImGui::MarkIniSettingsDirty(window);
    seen = true;
    collapsed = ImGui::IsWindowCollapsed();
    last = WindowRect{ImGui::GetWindowPos(), ImGui::GetWindowSize()};
}

} // namespace Plix
