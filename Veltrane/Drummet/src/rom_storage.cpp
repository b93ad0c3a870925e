// The user's ROM image: byte order, digest, and the stored copy in the data folder.

#include "drummet/rom_storage.h"

#include "drummet/cartridge.h"
#include "game_registry_private.h"

#include <xxhash.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace drummet {

namespace {

struct RomStorageState {
    std::mutex mutex;
    std::unordered_set<std::string> valid_game_ids;
};
RomStorageState state;

constexpr std::size_t title_offset = 0x20;

// Game ids come from the program, but they become file names: one that could
// reach outside the data folder names no stored ROM at all.
bool is_plain_file_name(const std::string& game_id) {
    return !game_id.empty() && game_id != "." && game_id != ".." &&
           game_id.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

std::filesystem::path stored_rom_path(const std::string& game_id) {
    const std::string name = game_id + ".z64";
    return get_app_data_dir() / std::u8string(name.begin(), name.end());
}

bool starts_with(std::span<const std::uint8_t> image, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                 std::uint8_t b3) {
    return image[0] == b0 && image[1] == b1 && image[2] == b2 && image[3] == b3;
}

// Brings a zero-padded image (size a multiple of 4) into big-endian order;
// false when its first word matches none of the accepted orders.
bool normalise_byte_order(std::vector<std::uint8_t>& image) {
    switch (image[0]) {
    case 0x37:
        if (!starts_with(image, 0x37, 0x80, 0x40, 0x12)) return false;
        for (std::size_t i = 0; i < image.size(); i += 2)
            std::swap(image[i], image[i + 1]);
        return true;
    case 0x40:
        if (!starts_with(image, 0x40, 0x12, 0x37, 0x80)) return false;
        for (std::size_t i = 0; i < image.size(); i += 4)
            std::reverse(image.begin() + i, image.begin() + i + 4);
        return true;
    default:
        return starts_with(image, 0x80, 0x37, 0x12, 0x40);
    }
}

bool title_matches(std::span<const std::uint8_t> image, const std::string& internal_name) {
    if (internal_name.empty()) return true;
    if (image.size() < title_offset + internal_name.size()) return false;
    return std::equal(internal_name.begin(), internal_name.end(), image.begin() + title_offset,
                      [](char name_char, std::uint8_t byte) { return static_cast<std::uint8_t>(name_char) == byte; });
}

void remove_stored_rom(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("remove", path, error);
    }
}

// Reads the stored ROM; deletes it when it does not match. Empty on a mismatch.
std::vector<std::uint8_t> read_matching_stored_rom(const GameEntry& game) {
    if (!is_plain_file_name(game.game_id)) return {};
    const std::filesystem::path path = stored_rom_path(game.game_id);
    std::vector<std::uint8_t> image = read_file_bytes(path);
    if (!image.empty() && rom_digest_matches(image, game.rom_digest)) return image;
    remove_stored_rom(path);
    return {};
}

} // namespace

SelectRomResult select_rom(const std::filesystem::path& path, const std::string& game_id) {
    const GameEntry* game = is_plain_file_name(game_id) ? find_registered_game(game_id) : nullptr;
    if (game == nullptr) return SelectRomResult::not_registered;

    std::vector<std::uint8_t> image = read_file_bytes(path);
    if (image.empty()) return SelectRomResult::file_unreadable;
    image.resize((image.size() + 3) & ~std::size_t{3}, 0);
    if (!normalise_byte_order(image)) return SelectRomResult::not_a_rom;

    if (rom_digest_matches(image, game->rom_digest)) {
        write_file_bytes(stored_rom_path(game_id), image);
        return SelectRomResult::valid;
    }
    return title_matches(image, game->internal_name) ? SelectRomResult::wrong_revision : SelectRomResult::wrong_game;
}

bool check_stored_rom(const GameEntry& game) { return !read_matching_stored_rom(game).empty(); }

void check_all_stored_roms() {
    for_each_registered_game([](const GameEntry& game) {
        if (!check_stored_rom(game)) return;
        std::lock_guard lock(state.mutex);
        state.valid_game_ids.insert(game.game_id);
    });
}

bool is_rom_valid(const std::string& game_id) {
    std::lock_guard lock(state.mutex);
    return state.valid_game_ids.contains(game_id);
}

bool load_stored_rom(const std::string& game_id) {
    const GameEntry* game = is_plain_file_name(game_id) ? find_registered_game(game_id) : nullptr;
    if (game == nullptr) return false;
    std::vector<std::uint8_t> image = read_matching_stored_rom(*game);
    if (image.empty()) return false;
    set_rom_contents(std::move(image));
    return true;
}

bool rom_digest_matches(std::span<const std::uint8_t> bytes, std::uint64_t expected_digest) {
    return XXH3_64bits(bytes.data(), bytes.size()) == expected_digest;
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    // Folders and devices open like files on POSIX, but their end offset is
    // no size (a folder's can be near 2^63).
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    const std::streamoff size = file.tellg();
    if (size <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

bool write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return true;
}

} // namespace drummet
