#pragma once
// One section of a layout text checked against the forms ImGui 1.86 writes
// (inspector/imgui_layout.h says which, and why the others are refused).

#include <string>
#include <string_view>
#include <vector>

namespace Plix {

struct LayoutHeader {
    std::string_view type;
    std::string_view name;
    std::string reason; // set for a header ImGui would not read as one
};

// "[Type][Name]" as ImGui reads a header line: the type up to the first ']',
// the name from the '[' right after it to the last ']'. The views are into
// `line`.
LayoutHeader readLayoutHeader(std::string_view line);

// The reason the section of the header `line` (read into `header`) and its
// `lines` is refused, empty when ImGui takes it.
std::string checkLayoutSection(std::string_view line, const LayoutHeader& header,
                               const std::vector<std::string_view>& lines);

} // namespace Plix
