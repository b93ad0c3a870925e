#pragma once
// Names of outside origin (manifests, game ids, save names) that become one
// file name inside a folder of ours: one that could name a path elsewhere, or
// nothing at all, is refused wherever such a name is used.

#include <string>
#include <string_view>

namespace drummet {

inline constexpr std::size_t max_file_name_bytes = 255;

// Why `name` cannot be one plain file name, as the end of a sentence about it
// ("is empty", "holds a path separator", "is \"..\"", "holds a NUL byte",
// "is longer than 255 bytes"); empty when it can.
std::string file_name_problem(std::string_view name);

inline bool is_plain_file_name(std::string_view name) { return file_name_problem(name).empty(); }

} // namespace drummet
