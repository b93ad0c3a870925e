#pragma once
// The names of a code mod's functions, for what people read (fault reports,
// a refused recompilation): "mod_names.txt", which cvmod writes beside the
// symbol file, one line per function in the symbol file's order, static
// functions too. The symbol file names only exported functions, and its
// layout cannot grow, so the names live in this side file. It is optional
// and only informative: a mod without it loads the same, and one that does
// not fit its mod is set aside rather than refused.

#include "drummet/mod_manifest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drummet {

inline constexpr std::uint64_t mod_names_size_limit = std::uint64_t{1} << 20;
// Longer names are cut to this many bytes.
inline constexpr std::size_t mod_function_name_limit = 255;

// The names of the mod's `function_count` functions, by function index;
// bytes outside printable ASCII read as '?'. Empty when the file is
// missing, and also, with one line on standard output naming the mod and
// why, when it is larger than mod_names_size_limit, does not read, or does
// not hold exactly one line (each ended by a line break) per function.
std::vector<std::string> read_mod_function_names(const ModFileHandle& files, const std::string& mod_id,
                                                 std::size_t function_count);

} // namespace drummet
