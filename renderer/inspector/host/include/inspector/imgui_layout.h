#pragma once
// The inspector's layout file ("plix-imgui.ini") as the inspector reads it:
// the inspector, not ImGui, reads the file, within a size cap, and hands
// ImGui only the sections ImGui 1.86's settings reader takes safely.
//
// What 1.86 does not take safely (its handlers trust the file):
// - [Table][0x%08X,%d]: the column count sizes the table's settings record
//   unchecked; a count of 2000000000 or -5 makes the size wrap and the reader
//   writes outside the record as it reads the file (ImGui read it at the first
//   frame: a fault in Inspector::newFrame). Counts past 64 (its column
//   maximum) are kept in a signed byte.
// - a table column's Order (display position) outside the table's columns
//   indexes past the table's order array, and a Sort rank outside them
//   shifts a 64-bit mask by it; every column of a table hidden (Visible=0)
//   fails an assertion in the table's layout. Widths, weights and the
//   reference scale are taken as given, NaN and infinity included.
// - [Window] positions and sizes are cut to 16 bits; names are unbounded.
// - every section of either kind is looked for among all before it, so a
//   file of tens of thousands of sections takes seconds to read.
// Each section is therefore checked whole against the forms ImGui writes;
// one with a line of any other form, or a value outside the ranges below, is
// dropped whole. Sections of another kind ([Docking] is a later ImGui's) are
// dropped too: 1.86 has no reader for them and would drop them when saving.
// Of the sections kept, the program's own come first and always stay; those
// of other windows (another program's, or ones no longer shown) fill the rest
// up to kLayoutSectionCap, so they can never push the program's own out, and
// ImGui, which writes its settings back in the order it read them, saves a
// file that shrinks back under the cap.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Plix {

// The largest layout file read; a larger one is not read at all. A layout
// ImGui wrote for the inspector's few windows is a few hundred bytes.
constexpr std::size_t kLayoutFileCap = 256 * 1024;
// The most sections handed to ImGui: the program's own, then those of other
// windows in the file's order; the other windows' past this are dropped.
constexpr std::size_t kLayoutSectionCap = 1024;

// The program's own windows whose layout ImGui saves: the game editor, and
// the window ImGui itself opens for whatever is drawn outside any window.
inline constexpr char kGameEditorWindow[] = "Game editor";
inline constexpr char kImGuiFallbackWindow[] = "Debug##Default";

// The ranges a section's values must lie in (ImGui writes no others).
constexpr long kLayoutTableColumnsMax = 64;   // IMGUI_TABLE_MAX_COLUMNS
constexpr long kLayoutCoordinateMin = -32768; // Pos, as ImGui keeps it (16 bits)
constexpr long kLayoutCoordinateMax = 32767;  // Pos, Size and a column's Width
constexpr float kLayoutWeightMax = 1.0e6f;    // a column's Weight, from 0
constexpr float kLayoutRefScaleMin = 1.0f;    // a table's RefScale: a font size
constexpr float kLayoutRefScaleMax = 1000.0f;

struct CheckedLayout {
    struct Dropped {
        std::string section; // its header line, "[Type][Name]"
        std::string reason;
    };
    // The sections kept, each "[Type][Name]" and its lines, one blank line
    // after each: the text for ImGui::LoadIniSettingsFromMemory.
    std::string text;
    std::size_t keptSections = 0;
    std::vector<Dropped> dropped; // refused sections, in the file's order
    // Sections of other windows dropped past kLayoutSectionCap (counted, not
    // named: they are well formed, only too many).
    std::size_t cappedSections = 0;
    // Lines before the first section (ImGui ignores them too); blank lines
    // and ';' comments are not counted.
    std::size_t strayLines = 0;
};

// Whether a section, "[type][name]", holds one of the program's own windows.
using LayoutSectionOwner = std::function<bool(std::string_view type, std::string_view name)>;

// The sections of kGameEditorWindow and kImGuiFallbackWindow.
bool isInspectorSection(std::string_view type, std::string_view name);

// Checks a layout text split into lines at '\n' and '\r', as ImGui splits it.
// The kept text holds the sections `own` names first, then the others up to
// kLayoutSectionCap sections in all, each in the file's order. A section
// given again replaces the one before it, as in ImGui, so only its last
// well-formed copy is kept.
CheckedLayout checkImGuiLayout(std::string_view text, const LayoutSectionOwner& own = isInspectorSection);

// `text` for a message: at most `limit` bytes (then "..."), each byte that is
// not printable ASCII as '?'.
std::string printableLayoutText(std::string_view text, std::size_t limit = 80);

} // namespace Plix
