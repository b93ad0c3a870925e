#pragma once
// The inspector's layout file ("plix-imgui.ini") as the inspector reads it:
// the inspector, not ImGui, reads the file, within the bounds below, and
// hands ImGui only the sections ImGui 1.86's settings reader takes safely.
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
// - [Window] positions and sizes are cut to 16 bits; names are unbounded
//   (here a section is held to kLayoutSectionSizeMax bytes).
// - every section of either kind is looked for among all before it, so a
//   file of tens of thousands of sections takes seconds to read.
// Each section is therefore checked whole against the forms ImGui writes;
// one with a line of any other form, or a value outside the ranges below, is
// dropped whole. Sections of another kind ([Docking] is a later ImGui's) are
// dropped too: 1.86 has no reader for them and would drop them when saving.
// Of the sections kept, the program's own come first and always stay; those
// of other windows (another program's, or ones no longer shown) fill the rest
// up to kLayoutSectionCap sections and kLayoutFileCap bytes, so they can never
// push the program's own out, and ImGui, which writes its settings back in
// the order it read them, saves a file that shrinks back under both caps.
//
// The file is input from outside and may be of any size: it is read as a
// stream of pieces (ImGuiLayoutReader), holding at once only the sections
// kept so far, each at most kLayoutSectionSizeMax bytes, and the one being
// read, and no further than kLayoutReadCap bytes. So the program's own
// windows keep their layout wherever a file past the caps holds them (within
// that far), and what is saved back reads whole at the next start.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Plix {

// The most a layout holds, in bytes and in sections: what the inspector
// writes stays within both. A layout ImGui wrote for the inspector's few
// windows is a few hundred bytes. A larger file is still read for its
// sections, the program's own first (see above), and saved back within both.
constexpr std::size_t kLayoutFileCap = 256 * 1024;
constexpr std::size_t kLayoutSectionCap = 1024;
// How far a layout file is read: far past anything the inspector writes, so
// that the program's own windows are found in a file grown by other hands,
// yet read in about a second at worst (a file of nothing but malformed
// sections), and that once: the file is then saved back within
// kLayoutFileCap. Sections past this are not seen, so a hostile file of any
// size costs no more.
constexpr std::size_t kLayoutReadCap = 64 * 1024 * 1024;
// A section of more bytes (header and lines) is dropped whole: ImGui writes
// less than 5 KiB for a table of its most columns, and a line without end
// (a file of zeros) is never held whole.
constexpr std::size_t kLayoutSectionSizeMax = 16 * 1024;
// Dropped sections named; those past this are only counted.
constexpr std::size_t kLayoutNamedDropped = 16;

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
        std::string section; // its header line, "[Type][Name]" (cut at kLayoutSectionSizeMax)
        std::string reason;
    };
    // The sections kept, each "[Type][Name]" and its lines, one blank line
    // after each: the text for ImGui::LoadIniSettingsFromMemory.
    std::string text;
    std::size_t keptSections = 0;
    // The first kLayoutNamedDropped refused sections, in the file's order,
    // and how many were refused in all.
    std::vector<Dropped> dropped;
    std::size_t droppedSections = 0;
    // Sections of other windows dropped past kLayoutSectionCap, and those
    // dropped as the kept text would have grown past kLayoutFileCap (counted,
    // not named: they are well formed, only too many). A copy of a section
    // already dropped so counts again.
    std::size_t cappedSections = 0;
    std::size_t sizeCappedSections = 0;
    // Lines before the first section (ImGui ignores them too); blank lines
    // and ';' comments are not counted.
    std::size_t strayLines = 0;
};

// Whether a section, "[type][name]", holds one of the program's own windows.
using LayoutSectionOwner = std::function<bool(std::string_view type, std::string_view name)>;

// The sections of kGameEditorWindow and kImGuiFallbackWindow.
bool isInspectorSection(std::string_view type, std::string_view name);

// Checks a layout text given in pieces, as it is read from a file, split
// into lines at '\n' and '\r' as ImGui splits it (a line may run across
// pieces). The kept text holds the sections `own` names first, each in the
// order of its last copy, then the others in theirs up to kLayoutSectionCap
// sections and kLayoutFileCap bytes in all. A section given again replaces
// the one before it, as in ImGui, so only its last well-formed copy is kept.
// Of other windows, those past the caps when they first come are dropped
// then, so that what is held stays within the caps whatever the text's size;
// the program's own are all held (`own` bounds them: the file is read with
// isInspectorSection).
class ImGuiLayoutReader {
public:
    explicit ImGuiLayoutReader(LayoutSectionOwner own = isInspectorSection);

    void read(std::string_view piece);
    // Ends the text; the reader is spent.
    CheckedLayout finish();

private:
    struct Kept {
        std::string lines; // each with its '\n'
        std::size_t copy;  // the order of its last copy
        bool own;
    };

    void endLine(std::string_view text, std::size_t length, char last);
    void endSection();

    LayoutSectionOwner own;
    CheckedLayout result;
    // The line being read, held up to kLayoutSectionSizeMax bytes.
    std::string line;
    std::size_t lineLength = 0;
    char lineLast = '\0';
    // The section being read; its lines are held only while it stays within
    // kLayoutSectionSizeMax.
    bool inSection = false;
    std::string header;
    std::string lines;
    std::string refusal;
    std::unordered_map<std::string, Kept> kept;
    std::size_t copies = 0;
    std::size_t othersKept = 0;
    std::size_t othersBytes = 0;
};

// The whole text at once: ImGuiLayoutReader::read, then finish.
CheckedLayout checkImGuiLayout(std::string_view text, const LayoutSectionOwner& own = isInspectorSection);

// `text` for a message: at most `limit` bytes (then "..."), each byte that is
// not printable ASCII as '?'.
std::string printableLayoutText(std::string_view text, std::size_t limit = 80);

} // namespace Plix
