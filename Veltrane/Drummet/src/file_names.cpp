#include "drummet/file_names.h"

namespace drummet {

std::string file_name_problem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name.find('\0') != std::string_view::npos) return "holds a NUL byte";
    // A backslash separates folders on other hosts, where the same mods and
    // saves are used.
    if (name.find_first_of("/\\") != std::string_view::npos) return "holds a path separator";
    if (name == "." || name == "..") return "is \"" + std::string(name) + "\"";
    if (name.size() > max_file_name_bytes) return "is longer than 255 bytes";
    return {};
}

} // namespace drummet
