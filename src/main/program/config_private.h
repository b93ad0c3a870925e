#pragma once
// Shared by the configuration's own sources only: the TOML parser stays out of
// config.h, so users of the configuration need not see it.

#include "config.h"

#include <toml++/toml.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvrecomp {

// What a warning shows of one text from the file (a key, a string value):
// the rest is cut, so that a key of a megabyte cannot fill the terminal.
inline constexpr std::size_t shown_text_size = 64;

// The file written when config.toml is missing; read back it gives exactly
// the defaults of GameConfig, with no warning.
extern const std::string_view default_config_text;

// Fills `config` (expected to hold the defaults) from a parsed file, printing
// a warning for each rejected value, and returns the keys it does not know:
// root keys bare, table keys as "table.key", tables in the order profile,
// enhancements, tuning, input, keys of each table in byte order.
std::vector<std::string> read_config_table(const toml::table& root, GameConfig& config);

// Exact, case-sensitive names "vanilla", "enhanced", "custom".
std::optional<ConfigProfile> profile_from_name(std::string_view name);

} // namespace cvrecomp
