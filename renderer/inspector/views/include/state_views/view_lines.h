#pragma once
// A render-state view as a list of lines, built without a display and then
// shown by the inspector as an ImGui tree. A line's indent counts the ImGui
// indents around it; a tree node's contents are the lines after it with a
// larger indent, hidden while the node is closed.

#include <cstdint>
#include <string>
#include <vector>

namespace Plix {

struct ViewLine {
    enum class Kind : std::uint8_t {
        Text,
        SameLineText,     // a name after the previous line's label
        TreeNode,         // `id`, shown as `text`
        Button,           // drawn; what it does is the caller's
        ReplacementPanel, // the texture replacement panel for `hash`
    };
    int indent = 0;
    Kind kind = Kind::Text;
    std::string text;
    std::string id;
    std::uint64_t hash = 0;
    int pushedId = -1; // a tree node's or button's id is pushed under this one, when set
};

using ViewLines = std::vector<ViewLine>;

// Appends lines at a current indent, formatting with printf's formats.
class ViewLineBuilder {
public:
    explicit ViewLineBuilder(ViewLines& lines, int indent = 0) : lines(lines), depth(indent) {}

    [[gnu::format(printf, 2, 3)]] void text(const char* format, ...);
    void sameLine(std::string text);
    void empty() { text("%s", ""); }
    [[gnu::format(printf, 3, 4)]] void node(std::string id, const char* format, ...);
    // A node whose id sits under `pushedId`, as for list entries.
    [[gnu::format(printf, 4, 5)]] void node(int pushedId, std::string id, const char* format, ...);
    void button(std::string label);
    // A button repeated in list entries, its id under `pushedId`.
    void button(int pushedId, std::string label);
    void replacementPanel(std::uint64_t hash);
    void indent() { depth++; }
    void unindent() { depth--; }

private:
    ViewLines& lines;
    int depth;
};

// Draws the lines; `onButton` gets a pressed button's line and `onPanel`
// draws the replacement panel for a hash. `beforeNode` runs just before each
// tree node is drawn, to set its next-item state (forced open, scrolled to).
template <typename OnButton, typename OnPanel, typename BeforeNode>
void drawViewLines(const ViewLines& lines, OnButton&& onButton, OnPanel&& onPanel, BeforeNode&& beforeNode);

// What drawViewLines needs from ImGui, kept out of this header.
namespace view_lines_detail {
void setIndent(int& current, int wanted);
bool treeNode(const ViewLine& line);
bool button(const ViewLine& line);
void text(const ViewLine& line);
} // namespace view_lines_detail

template <typename OnButton, typename OnPanel, typename BeforeNode>
void drawViewLines(const ViewLines& lines, OnButton&& onButton, OnPanel&& onPanel, BeforeNode&& beforeNode) {
    int current = 0;
    int hiddenBelow = -1; // lines deeper than a closed node's indent are skipped
    for (const ViewLine& line : lines) {
        if (hiddenBelow >= 0) {
            if (line.indent > hiddenBelow) continue;
            hiddenBelow = -1;
        }
        view_lines_detail::setIndent(current, line.indent);
        switch (line.kind) {
        case ViewLine::Kind::TreeNode:
            beforeNode(line);
            if (!view_lines_detail::treeNode(line)) hiddenBelow = line.indent;
            break;
        case ViewLine::Kind::Button:
            if (view_lines_detail::button(line)) onButton(line);
            break;
        case ViewLine::Kind::ReplacementPanel:
            onPanel(line.hash);
            break;
        default:
            view_lines_detail::text(line);
            break;
        }
    }
    view_lines_detail::setIndent(current, 0);
}

} // namespace Plix
