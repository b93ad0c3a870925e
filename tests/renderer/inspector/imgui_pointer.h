#pragma once
// Pointer input for tests that drive Dear ImGui frames themselves; `frame`
// runs one whole frame of the caller's.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace imgui_pointer {

// A click of `button` at `position`: the pointer moves there in one frame,
// the button goes down in the next and up in the one after.
template <class Frame>
void click(ImVec2 position, ImGuiMouseButton button, Frame&& frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    frame();
    io.MouseDown[button] = true;
    frame();
    io.MouseDown[button] = false;
    frame();
}

// A point on the box of the combo whose list has the focus: the list opens
// right below its box. (-1, -1) when no combo list has the focus.
inline ImVec2 openComboBoxPoint() {
    const ImGuiWindow* list = GImGui->NavWindow;
    if (list == nullptr || std::string(list->Name) != "##Combo_00") return ImVec2(-1.0f, -1.0f);
    return ImVec2(list->Pos.x + 10.0f, list->Pos.y - ImGui::GetFrameHeight() / 2.0f);
}

} // namespace imgui_pointer
