/*
 * Reads an optional list of function names for a mod from mod_names.txt, one name per line, where
 * line n names function n. The file may fail to read, be too large, lack a final line break, or
 * hold a line count other than function_count. Any of these prints a notice and yields an empty
 * list, so callers get either the full list or nothing.
 */
#include "drummet/mod_function_names.h"

#include <algorithm>
#include <cstdio>

namespace drummet {

namespace {

constexpr const char* names_file = "mod_names.txt";

// A name fit to print in a report: no control bytes or stray encodings
// reach the terminal or the message box, and no name floods them.
std::string printable_name(std::vector<std::uint8_t>::const_iterator begin,
                           std::vector<std::uint8_t>::const_iterator end) {
    const auto size = std::min(static_cast<std::size_t>(end - begin), mod_function_name_limit);
    std::string name(begin, begin + static_cast<std::ptrdiff_t>(size));
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) c = '?';
    }
    return name;
}

void say_ignored(const std::string& mod_id, const std::string& why) {
    std::printf("Ignoring the function names of mod %s: %s\n", mod_id.c_str(), why.c_str());
    std::fflush(stdout);
}

} // namespace

std::vector<std::string> read_mod_function_names(const ModFileHandle& files, const std::string& mod_id,
                                                 std::size_t function_count) {
    std::vector<std::uint8_t> bytes;
    const ModFileRead read = files.read_file_within(names_file, mod_names_size_limit, bytes);
    // A missing file is silent, because the list is optional; other failures are reported.
    if (read == ModFileRead::missing) return {};
    if (read != ModFileRead::read) {
        say_ignored(mod_id, describe_mod_file_read(read, names_file, mod_names_size_limit));
        return {};
    }
    // With the final line break required, every line ends in '\n', so the loop below never steps
    // past the end. An empty file passes and yields zero names.
    if (!bytes.empty() && bytes.back() != '\n') {
        say_ignored(mod_id, std::string(names_file) + " does not end with a line break");
        return {};
    }
    std::vector<std::string> names;
    // Stops at function_count + 1 names, which is enough to tell that there are too many: 5
    // functions and 1000 lines stop after 6 names.
    for (auto line = bytes.cbegin(); line != bytes.cend() && names.size() <= function_count;) {
        const auto line_end = std::find(line, bytes.cend(), std::uint8_t{'\n'});
        names.push_back(printable_name(line, line_end));
        // Stepping past the found newline is valid because every line ends in one.
        line = line_end + 1;
    }
    if (names.size() != function_count) {
        // The count is given as "more than N" because reading stopped early.
        const std::string count = names.size() > function_count ? "more than " + std::to_string(function_count)
                                                                : std::to_string(names.size());
        say_ignored(mod_id, std::string(names_file) + " holds " + count + " lines for " +
                                std::to_string(function_count) + " functions");
        return {};
    }
    return names;
}

} // namespace drummet
