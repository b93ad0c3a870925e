/*
 * Records inspector content as a flat list of ViewLine entries, each tagged with the builder's
 * current depth, and draws single entries with ImGui. The builder's methods append text, same-line
 * text, tree nodes, buttons and replacement panels. The detail functions then render one line
 * each, with setIndent moving ImGui's indent to that line's depth. Tree nodes push no tree level,
 * so indentation alone shows the nesting.
 */
#include "state_views/view_lines.h"

#include <imgui.h>

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace Plix {

namespace {

// Measures first on a copy, because a va_list is consumed by use. It then writes into a string of
// exactly that length, passing size plus one for the terminator slot std::string keeps. A negative
// measure (format error) yields an empty string.
std::string formatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result(size > 0 ? std::size_t(size) : 0, '\0');
    if (size > 0) std::vsnprintf(result.data(), result.size() + 1, format, args);
    return result;
}

} // namespace

void ViewLineBuilder::text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lines.push_back({depth, ViewLine::Kind::Text, formatV(format, args), {}, 0});
    va_end(args);
}

void ViewLineBuilder::sameLine(std::string text) {
    lines.push_back({depth, ViewLine::Kind::SameLineText, std::move(text), {}, 0});
}

void ViewLineBuilder::node(std::string id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    lines.push_back({depth, ViewLine::Kind::TreeNode, formatV(format, args), std::move(id), 0});
    va_end(args);
}

void ViewLineBuilder::node(int pushedId, std::string id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    lines.push_back({depth, ViewLine::Kind::TreeNode, formatV(format, args), std::move(id), 0, pushedId});
    va_end(args);
}

void ViewLineBuilder::button(std::string label) {
    lines.push_back({depth, ViewLine::Kind::Button, std::move(label), {}, 0});
}

void ViewLineBuilder::button(int pushedId, std::string label) {
    lines.push_back({depth, ViewLine::Kind::Button, std::move(label), {}, 0, pushedId});
}

void ViewLineBuilder::replacementPanel(std::uint64_t hash) {
    lines.push_back({depth, ViewLine::Kind::ReplacementPanel, {}, {}, hash});
}

namespace view_lines_detail {

// `current` counts the indent levels already applied and must persist across lines; from 1 to 3
// this issues two Indent calls.
void setIndent(int& current, int wanted) {
    for (; current < wanted; current++)
        ImGui::Indent();
    for (; current > wanted; current--)
        ImGui::Unindent();
}

bool treeNode(const ViewLine& line) {
    // The lines' own indents place the contents, so the node pushes none.
    if (line.pushedId >= 0) ImGui::PushID(line.pushedId);
    // The label goes through "%s", so a '%' in the text prints literally.
    const bool open = ImGui::TreeNodeEx(line.id.c_str(), ImGuiTreeNodeFlags_NoTreePushOnOpen, "%s", line.text.c_str());
    if (line.pushedId >= 0) ImGui::PopID();
    return open;
}

bool button(const ViewLine& line) {
    if (line.pushedId >= 0) ImGui::PushID(line.pushedId);
    const bool pressed = ImGui::Button(line.text.c_str());
    if (line.pushedId >= 0) ImGui::PopID();
    return pressed;
}

void text(const ViewLine& line) {
    // SameLine puts the text on the previous item's row.
    if (line.kind == ViewLine::Kind::SameLineText) ImGui::SameLine();
    ImGui::TextUnformatted(line.text.c_str());
}

} // namespace view_lines_detail

} // namespace Plix
