/*
 * Measures widgets ahead of drawing, so rows of controls wrap to a new line instead of running
 * past the window's right edge. Widths come from the current font and style, so a ButtonFlow must
 * be drawn under the style it was built with for its lines to hold.
 */
#include "flow_layout.h"

#include <imgui.h>

#include <utility>

namespace Plix::editor {

float buttonWidth(const char* label) {
    // Label text after ## is not counted; frame padding is added on both sides.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

float checkboxWidth(const char* label) {
    const float text = ImGui::CalcTextSize(label, nullptr, true).x;
    // A hidden label adds no inner spacing: ##x gives just the frame height, the box's side.
    return ImGui::GetFrameHeight() + (text > 0.0f ? ImGui::GetStyle().ItemInnerSpacing.x + text : 0.0f);
}

void sameLineIfFits(float width) {
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right) ImGui::SameLine();
}

ButtonFlow::ButtonFlow(std::vector<const char*> labels, float available) : labels(std::move(labels)) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float used = 0.0f;
    for (const char* label : this->labels) {
        const float width = buttonWidth(label);
        // The first button always starts a line. With available 100, spacing 8 and widths 40, 40,
        // 40: 40, then 88 on the same line, then 136 is too wide, so a second line starts.
        const bool next = lines == 0 || used + spacing + width > available;
        startsLine.push_back(next);
        if (next) {
            lines++;
            used = width;
        } else {
            used += spacing + width;
        }
    }
}

std::vector<bool> ButtonFlow::draw() const {
    std::vector<bool> pressed;
    for (std::size_t i = 0; i < labels.size(); i++) {
        if (!startsLine[i]) ImGui::SameLine();
        pressed.push_back(ImGui::Button(labels[i]));
    }
    return pressed;
}

} // namespace Plix::editor
