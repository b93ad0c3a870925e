#include "imgui_layout_sections.h"

#include "inspector/imgui_layout.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>

namespace Plix {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Control bytes other than a tab: ImGui's C strings end at a NUL, and no
// layout ImGui wrote holds any.
bool hasControlBytes(std::string_view text) {
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A decimal integer as ImGui writes one: an optional '-', then digits without
// a leading zero (ImGui reads Pos and Size with %i, to which a leading zero
// means octal). At most 10 digits, so that the value fits a long.
std::optional<long> decimal(std::string_view text) {
    std::size_t start = 0;
    if (!text.empty() && text[0] == '-') start = 1;
    const std::string_view digits = text.substr(start);
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return start == 1 ? -value : value;
}

// 1 to 8 hexadecimal digits.
bool hexadecimal(std::string_view text) {
    if (text.empty() || text.size() > 8) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A finite decimal number, the whole text (no sign '+', no "nan" or "inf").
std::optional<float> finiteNumber(std::string_view text) {
    if (text.empty() || text[0] == '+') return std::nullopt;
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// "X=a,b" with both in [low, high].
bool pair(std::string_view value, long low, long high) {
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos) return false;
    const std::optional<long> a = decimal(value.substr(0, comma));
    const std::optional<long> b = decimal(value.substr(comma + 1));
    return a && b && *a >= low && *a <= high && *b >= low && *b <= high;
}

std::string quoted(std::string_view line) { return "\"" + printableLayoutText(line, 40) + "\""; }

// The reason a [Window] line is refused, empty when ImGui takes it.
std::string checkWindowLine(std::string_view line) {
    if (startsWith(line, "Pos=")) {
        if (pair(line.substr(4), kLayoutCoordinateMin, kLayoutCoordinateMax)) return {};
        return "a position " + quoted(line) + " outside " + std::to_string(kLayoutCoordinateMin) + " to " +
               std::to_string(kLayoutCoordinateMax);
    }
    if (startsWith(line, "Size=")) {
        if (pair(line.substr(5), 0, kLayoutCoordinateMax)) return {};
        return "a size " + quoted(line) + " outside 0 to " + std::to_string(kLayoutCoordinateMax);
    }
    if (line == "Collapsed=0" || line == "Collapsed=1") return {};
    return "a line ImGui does not write: " + quoted(line);
}

// What a [Table] section told so far of its columns.
struct TableColumns {
    long count = 0;
    std::set<long> sorted;    // columns with a Sort rank
    bool firstHidden = false; // Column 0 Visible=0
};

// The reason a "Column N ..." line is refused, empty when ImGui takes it.
// The fields ImGui writes, each once, in its order: UserID (written without
// the "0x" its reader wants, which then reads nothing further of the line),
// Width or Weight, Visible, Order, Sort.
std::string checkColumnLine(std::string_view line, TableColumns& table) {
    std::string_view rest = line.substr(6); // after "Column"
    std::size_t at = 0;
    while (at < rest.size() && isBlank(rest[at]))
        at++;
    if (at == 0) return "a line ImGui does not write: " + quoted(line);
    std::size_t end = at;
    while (end < rest.size() && !isBlank(rest[end]))
        end++;
    const std::optional<long> column = decimal(rest.substr(at, end - at));
    if (!column) return "a line ImGui does not write: " + quoted(line);
    if (*column < 0 || *column >= table.count)
        return "column " + std::to_string(*column) + " of a table of " + std::to_string(table.count) + " columns";
    rest = rest.substr(end);
    static constexpr std::string_view kFields[] = {"UserID=", "Width=", "Weight=", "Visible=", "Order=", "Sort="};
    std::size_t nextField = 0;
    while (true) {
        at = 0;
        while (at < rest.size() && isBlank(rest[at]))
            at++;
        if (at == rest.size()) break;
        end = at;
        while (end < rest.size() && !isBlank(rest[end]))
            end++;
        const std::string_view token = rest.substr(at, end - at);
        rest = rest.substr(end);
        std::size_t field = nextField;
        while (field < std::size(kFields) && !startsWith(token, kFields[field]))
            field++;
        if (field == std::size(kFields)) return "a line ImGui does not write: " + quoted(line);
        // Width and Weight are one field written two ways.
        nextField = field == 1 || field == 2 ? 3 : field + 1;
        const std::string_view value = token.substr(kFields[field].size());
        switch (field) {
        case 0: {
            const std::string_view digits = startsWith(value, "0x") ? value.substr(2) : value;
            if (!hexadecimal(digits)) return "a line ImGui does not write: " + quoted(line);
            break;
        }
        case 1: {
            const std::optional<long> width = decimal(value);
            if (!width || *width < 0 || *width > kLayoutCoordinateMax)
                return "a column width " + quoted(token) + " outside 0 to " + std::to_string(kLayoutCoordinateMax);
            break;
        }
        case 2: {
            const std::optional<float> weight = finiteNumber(value);
            if (!weight || !(*weight >= 0.0f && *weight <= kLayoutWeightMax))
                return "a column weight " + quoted(token) + " that is no number from 0 to 1000000";
            break;
        }
        case 3:
            if (value != "0" && value != "1") return "a line ImGui does not write: " + quoted(line);
            if (*column == 0) table.firstHidden = value == "0";
            break;
        case 4: {
            const std::optional<long> order = decimal(value);
            if (!order || *order < 0 || *order >= table.count)
                return "a column order " + quoted(token) + " outside the table's " + std::to_string(table.count) +
                       " columns";
            break;
        }
        default: {
            const char direction = value.empty() ? '\0' : value.back();
            const std::optional<long> rank = value.empty() ? std::nullopt : decimal(value.substr(0, value.size() - 1));
            if ((direction != 'v' && direction != '^') || !rank) return "a line ImGui does not write: " + quoted(line);
            if (*rank < 0 || *rank >= table.count)
                return "a sort rank " + quoted(token) + " outside the table's " + std::to_string(table.count) +
                       " columns";
            table.sorted.insert(*column);
            break;
        }
        }
    }
    return {};
}

// The reason a [Table] section is refused, empty when ImGui takes it.
std::string checkTable(std::string_view name, const std::vector<std::string_view>& lines) {
    // "0x%08X,%d", as ImGui writes it.
    const std::size_t comma = name.find(',');
    const std::optional<long> count = comma == std::string_view::npos ? std::nullopt : decimal(name.substr(comma + 1));
    if (!startsWith(name, "0x") || comma != 10 || !hexadecimal(name.substr(2, 8)) || !count)
        return "a table name " + quoted(name) + " that is not \"0x\", 8 hexadecimal digits, ',' and a column count";
    if (*count < 1 || *count > kLayoutTableColumnsMax) {
        return "a table of " + std::to_string(*count) + " columns (ImGui takes 1 to " +
               std::to_string(kLayoutTableColumnsMax) + ")";
    }
    TableColumns table;
    table.count = *count;
    for (const std::string_view line : lines) {
        if (startsWith(line, "RefScale=")) {
            const std::optional<float> scale = finiteNumber(line.substr(9));
            if (!scale || !(*scale >= kLayoutRefScaleMin && *scale <= kLayoutRefScaleMax))
                return "a reference scale " + quoted(line) + " that is no number from 1 to 1000";
            continue;
        }
        if (!startsWith(line, "Column")) return "a line ImGui does not write: " + quoted(line);
        std::string reason = checkColumnLine(line, table);
        if (!reason.empty()) return reason;
    }
    if (table.firstHidden) return "its first column hidden (a table with every column hidden fails in ImGui)";
    // The sanitizer of sort ranks counts them in 64 bits, one fewer than the
    // most columns.
    if (table.sorted.size() >= std::size_t(kLayoutTableColumnsMax)) return "a sort rank on every one of 64 columns";
    return {};
}

} // namespace

std::string printableLayoutText(std::string_view text, std::size_t limit) {
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < limit; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        shown += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
    if (text.size() > limit) shown += "...";
    return shown;
}

LayoutHeader readLayoutHeader(std::string_view line) {
    LayoutHeader header;
    const std::size_t typeEnd = line.find(']');
    if (typeEnd == std::string_view::npos || typeEnd + 3 > line.size() || line[typeEnd + 1] != '[') {
        header.reason = "a header that is not [Type][Name]";
        return header;
    }
    header.type = line.substr(1, typeEnd - 1);
    header.name = line.substr(typeEnd + 2, line.size() - typeEnd - 3);
    return header;
}

std::string checkLayoutSection(std::string_view line, const LayoutHeader& header,
                               const std::vector<std::string_view>& lines) {
    if (!header.reason.empty()) return header.reason;
    if (hasControlBytes(line)) return "control characters in its header";
    for (const std::string_view text : lines)
        if (hasControlBytes(text)) return "control characters in a line";
    if (header.type == "Window") {
        for (const std::string_view text : lines) {
            std::string reason = checkWindowLine(text);
            if (!reason.empty()) return reason;
        }
        return {};
    }
    if (header.type == "Table") return checkTable(header.name, lines);
    return "ImGui 1.86 has no [" + printableLayoutText(header.type, 40) + "] sections";
}

} // namespace Plix
