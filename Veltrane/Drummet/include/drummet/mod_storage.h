#pragma once
// The files the mod system keeps in the data folder: the mod list
// "mods.json" (which mods are enabled, in which order they load) and one
// configuration file per mod in "mod_config" (its stored option values).
//
// Both are JSON objects written with an indent of 4, keys in byte order and
// no newline after the closing brace, through the ".temp"/".bak" scheme of
// safe_file.h. A reader falls back to the ".bak" copy when the file is
// missing, is no regular file (a named pipe is never opened), is larger than
// its limit, or does not parse. Only the configuration-save thread writes
// them, one file at a time.

#include "drummet/mod_manifest.h"
#include "drummet/mods.h"
#include "drummet/version.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace drummet {

// A mod list names a few hundred ids at most; a file far larger is not one.
inline constexpr std::uint64_t mod_list_size_limit = std::uint64_t{4} << 20;
// Option values are short texts and numbers chosen by a user.
inline constexpr std::uint64_t mod_config_size_limit = std::uint64_t{1} << 20;

// Reads "enabled_mods" (inserted into `enabled`, only when every element is
// a string) and "mod_order" (replacing `order`; emptied when an element is
// not a string, left alone when the value is no array). True when the file or
// its backup parsed as JSON, whatever it held; false, with both outputs
// untouched, when neither did.
bool read_mod_list(const std::filesystem::path& path, std::unordered_set<std::string>& enabled,
                   std::vector<std::string>& order);

// Writes "enabled_mods" (the ids sorted, so that an unchanged list gives an
// unchanged file) and "mod_order". True when the new file is in place; on
// false the previous file and its backup are as they were.
bool write_mod_list(const std::filesystem::path& path, const std::unordered_set<std::string>& enabled,
                    const std::vector<std::string>& order);

// Whether a mod id can name a configuration file: an id holding '/', '\\',
// ':' or a NUL byte would reach outside "mod_config" or name another file,
// and gets no configuration file at all.
bool mod_id_names_config_file(const std::string& mod_id);

// Brings a stored value within what its option allows: a Number below the
// option's min to the min and above its max to the max (the min wins when a
// schema gives min > max), NaN to the option's default (itself brought
// within); an Enum index past the entries to the last entry (0 when there are
// none). A value of another kind than the option's is left alone. True when
// the value changed.
bool bring_into_range(const ConfigOption& option, ConfigValue& value);

// Fills `storage` from the mod's configuration file: for each option of
// `schema` (the first of each id) a value of the option's kind, an Enum by
// the exact text of one of its entries, a Number brought into the option's
// range with a line on standard output that says so. True when the file
// belongs to `mod_id` and holds a "storage" object. A file that parses but
// names another mod, or lacks "storage", is not passed over for its backup.
bool read_mod_config(const std::filesystem::path& path, const std::string& mod_id, ConfigStorage& storage,
                     const ConfigSchema& schema);

// Writes the values of `storage` that fit an option of `schema` ("storage"
// null when none does), with the mod's version and the program's own
// version `recomp_version`. True when the new file is in place; on false
// the previous file and its backup are as they were.
bool write_mod_config(const std::filesystem::path& path, const std::string& mod_id, const Version& mod_version,
                      const Version& recomp_version, const ConfigStorage& storage, const ConfigSchema& schema);

} // namespace drummet
