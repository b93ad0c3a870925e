#pragma once
// The few widget forms the Game editor's tabs share.

#include <imgui.h>

#include <cstdint>
#include <initializer_list>

namespace Plix::editor {

// An empty line, a separator, the text and a separator.
inline void sectionHeader(const char* text) {
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::TextUnformatted(text);
    ImGui::Separator();
}

// A combo over an enumeration whose values are the items' positions; true
// when a different item was chosen.
template <typename Enum> bool enumCombo(const char* label, Enum& value, std::initializer_list<const char*> items) {
    const auto current = static_cast<std::uint32_t>(value);
    const char* preview = current < items.size() ? items.begin()[current] : "";
    bool changed = false;
    if (ImGui::BeginCombo(label, preview)) {
        std::uint32_t index = 0;
        for (const char* item : items) {
            const bool selected = index == current;
            if (ImGui::Selectable(item, selected) && !selected) {
                value = static_cast<Enum>(index);
                changed = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
            index++;
        }
        ImGui::EndCombo();
    }
    return changed;
}

} // namespace Plix::editor
