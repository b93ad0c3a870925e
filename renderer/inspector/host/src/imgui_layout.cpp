#include "inspector/imgui_layout.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "imgui_layout_sections.h"

namespace Plix {

namespace {

// The bytes a section takes in the kept text: its header and lines, each
// with its '\n', and the blank line after it.
std::size_t keptSize(std::string_view header, std::string_view lines) { return header.size() + lines.size() + 2; }

// The lines of a section as held, each ending in '\n'.
std::vector<std::string_view> splitLines(std::string_view lines) {
    std::vector<std::string_view> split;
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        split.push_back(lines.substr(start, end - start));
        start = end + 1;
    }
    return split;
}

} // namespace

bool isInspectorSection(std::string_view type, std::string_view name) {
    return type == "Window" && (name == kGameEditorWindow || name == kImGuiFallbackWindow);
}

ImGuiLayoutReader::ImGuiLayoutReader(LayoutSectionOwner own) : own(std::move(own)) {}

void ImGuiLayoutReader::read(std::string_view piece) {
    const char* const data = piece.data();
    const std::size_t size = piece.size();
    // The next '\n' and '\r' at or after `from`, each looked for again only
    // once passed: a megabyte without either is crossed in one search.
    const auto next = [&](char c, std::size_t from) {
        const void* found = std::memchr(data + from, c, size - from);
        return found != nullptr ? std::size_t(static_cast<const char*>(found) - data) : size;
    };
    std::size_t newline = size == 0 ? 0 : next('\n', 0);
    std::size_t carriage = size == 0 ? 0 : next('\r', 0);
    // A line that runs across pieces is held up to kLayoutSectionSizeMax
    // bytes, its length and last byte counted.
    const auto hold = [&](std::string_view part) {
        if (line.size() < kLayoutSectionSizeMax) line.append(part.substr(0, kLayoutSectionSizeMax - line.size()));
        lineLength += part.size();
        if (!part.empty()) lineLast = part.back();
    };
    std::size_t at = 0;
    while (at < size) {
        if (newline < at) newline = next('\n', at);
        if (carriage < at) carriage = next('\r', at);
        const std::size_t end = std::min(newline, carriage);
        const std::string_view part = piece.substr(at, end - at);
        at = end + 1;
        if (end == size) {
            hold(part);
            break;
        }
        if (lineLength == 0) {
            endLine(part.substr(0, kLayoutSectionSizeMax), part.size(), part.empty() ? '\0' : part.back());
            continue;
        }
        hold(part);
        endLine(line, lineLength, lineLast);
        line.clear();
        lineLength = 0;
    }
}

// `text` holds the first kLayoutSectionSizeMax bytes of a line of `length`
// bytes that ends in `last`.
void ImGuiLayoutReader::endLine(std::string_view text, std::size_t length, char last) {
    if (length == 0 || text[0] == ';') return;
    if (text[0] == '[' && last == ']') {
        endSection();
        inSection = true;
        header.assign(text);
        lines.clear();
        refusal.clear();
        if (length + 1 > kLayoutSectionSizeMax)
            refusal = "a header of " + std::to_string(length) + " bytes, over the " +
                      std::to_string(kLayoutSectionSizeMax) + " a section may have";
        return;
    }
    if (!inSection) {
        result.strayLines++;
        return;
    }
    if (!refusal.empty()) return;
    // The section's bytes: its header and lines, each with its line end.
    if (header.size() + 1 + lines.size() + length + 1 > kLayoutSectionSizeMax) {
        refusal = "over the " + std::to_string(kLayoutSectionSizeMax) + " bytes a section may have";
        lines.clear();
        return;
    }
    lines.append(text).append("\n");
}

void ImGuiLayoutReader::endSection() {
    if (!inSection) return;
    inSection = false;
    const LayoutHeader parts = readLayoutHeader(header);
    std::string reason = refusal.empty() ? checkLayoutSection(header, parts, splitLines(lines)) : refusal;
    if (!reason.empty()) {
        if (result.dropped.size() < kLayoutNamedDropped) result.dropped.push_back({header, std::move(reason)});
        result.droppedSections++;
        return;
    }
    // ImGui starts a section given again from scratch: only the last copy
    // counts, in the place of the last.
    const auto found = kept.find(header);
    if (found != kept.end()) {
        if (!found->second.own)
            othersBytes = othersBytes - keptSize(header, found->second.lines) + keptSize(header, lines);
        found->second.lines = std::move(lines);
        found->second.copy = copies++;
        return;
    }
    const bool owned = own && own(parts.type, parts.name);
    if (!owned) {
        if (othersKept >= kLayoutSectionCap) {
            result.cappedSections++;
            return;
        }
        if (othersBytes + keptSize(header, lines) > kLayoutFileCap) {
            result.sizeCappedSections++;
            return;
        }
        othersKept++;
        othersBytes += keptSize(header, lines);
    }
    kept.emplace(std::move(header), Kept{std::move(lines), copies++, owned});
}

CheckedLayout ImGuiLayoutReader::finish() {
    if (lineLength != 0) endLine(line, lineLength, lineLast);
    line.clear();
    lineLength = 0;
    endSection();

    std::vector<std::pair<const std::string*, const Kept*>> order;
    order.reserve(kept.size());
    for (const auto& [name, section] : kept)
        order.emplace_back(&name, &section);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second->copy < b.second->copy; });
    for (const bool ownPass : {true, false}) {
        for (const auto& [name, section] : order) {
            if (section->own != ownPass) continue;
            if (!ownPass && result.keptSections >= kLayoutSectionCap) {
                result.cappedSections++;
                continue;
            }
            if (!ownPass && result.text.size() + keptSize(*name, section->lines) > kLayoutFileCap) {
                result.sizeCappedSections++;
                continue;
            }
            result.keptSections++;
            result.text.append(*name).append("\n").append(section->lines).append("\n");
        }
    }
    kept.clear();
    return std::move(result);
}

CheckedLayout checkImGuiLayout(std::string_view text, const LayoutSectionOwner& own) {
    ImGuiLayoutReader reader(own);
    reader.read(text);
    return reader.finish();
}

} // namespace Plix
