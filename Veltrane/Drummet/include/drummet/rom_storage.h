#pragma once
// The user's ROM image: validation, byte order and the copy stored in the
// data folder as "<game id>.z64", always in the cartridge's big-endian order.
//
// A game id that is not a plain file name (empty, ".", "..", or containing
// '/' or NUL) names no stored file: such ids take the "not registered" or
// false path of every operation here.

#include "drummet/runtime.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace drummet {

// The largest cartridge image; a bigger file is no ROM and is never read whole.
inline constexpr std::uintmax_t max_rom_size = 64 * 1024 * 1024;

// Results of select_rom. The refusals reach the user as these numbers, so
// the values are fixed; store_failed is told in words, as it is the data
// folder and not the image that needs fixing. No operation returns 4.
enum class SelectRomResult : int {
    valid = 0,           // the normalised image is the stored ROM (written
                         // now, or already there)
    file_unreadable = 1, // missing, unreadable or empty
    not_a_rom = 2,       // larger than max_rom_size, or the first four bytes
                         // match none of the byte orders
    wrong_game = 3,      // digest and title both differ from the registration
    wrong_revision = 5,  // digest differs, title at 0x20 matches
    not_registered = 6,  // no game is registered under the id
    store_failed = 7,    // the right image, but its stored copy could not be
                         // written (no partial copy is left)
};

// Checks the image at `path` against the game registered as `game_id`; when
// it is the registered revision, in any accepted byte order, writes it in
// big-endian order, zero-padded to a multiple of 4 bytes, as the stored ROM,
// unless the stored ROM already holds exactly those bytes (then nothing is
// written, and a data folder that cannot be written to is no failure).
// The size and the first four bytes are checked before the rest is read.
// On store_failed, `store_error` (when given) says why the write failed.
SelectRomResult select_rom(const std::filesystem::path& path, const std::string& game_id,
                           std::error_code* store_error = nullptr);

// Where the stored ROM of a game id with a plain file name is: the
// registered data folder joined with "<game id>.z64".
std::filesystem::path stored_rom_path(const std::string& game_id);

// True when the game's stored ROM matches its digest. A stored file that does
// not match is deleted. Throws std::filesystem::filesystem_error when such a
// file exists but cannot be removed.
bool check_stored_rom(const GameEntry& game);

// Checks the stored ROM of every registered game and adds the matching ids to
// the valid-ROM set. Ids are never removed from it. Throws as
// check_stored_rom does.
void check_all_stored_roms();

// Whether the game id was found valid by a check_all_stored_roms so far.
bool is_rom_valid(const std::string& game_id);

// Installs the stored ROM of the game as the cartridge image; false when the
// id is not registered or the file no longer matches (it is then deleted,
// with the same error as check_stored_rom when that fails).
bool load_stored_rom(const std::string& game_id);

// XXH3-64 (seed 0) of the bytes equals `expected_digest`.
bool rom_digest_matches(std::span<const std::uint8_t> bytes, std::uint64_t expected_digest);

// The whole file; empty when it cannot be opened or read.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes; true when opening,
// writing and closing all succeeded. On a failed write or close, a regular
// file left at `path` is removed, so no partial copy survives; `error` (when
// given) says what failed.
bool write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      std::error_code* error = nullptr);

} // namespace drummet
