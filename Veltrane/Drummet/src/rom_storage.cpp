// The user's ROM image: byte order, digest, and the stored copy in the data folder.

#include "drummet/rom_storage.h"

#include "drummet/cartridge.h"
#include "drummet/file_names.h"
#include "game_registry_private.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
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

enum class ByteOrder { big_endian, swapped_16, little_32, unknown };

// The order a zero-padded image is in, from its first word.
ByteOrder byte_order_of(std::span<const std::uint8_t, 4> head) {
    using Head = std::array<std::uint8_t, 4>;
    const Head word{head[0], head[1], head[2], head[3]};
    if (word == Head{0x80, 0x37, 0x12, 0x40}) return ByteOrder::big_endian;
    if (word == Head{0x37, 0x80, 0x40, 0x12}) return ByteOrder::swapped_16;
    if (word == Head{0x40, 0x12, 0x37, 0x80}) return ByteOrder::little_32;
    return ByteOrder::unknown;
}

// Brings a zero-padded image (size a multiple of 4) into big-endian order.
void normalise_byte_order(std::vector<std::uint8_t>& image, ByteOrder order) {
    if (order == ByteOrder::swapped_16) {
        for (std::size_t i = 0; i < image.size(); i += 2)
            std::swap(image[i], image[i + 1]);
    } else if (order == ByteOrder::little_32) {
        for (std::size_t i = 0; i < image.size(); i += 4)
            std::reverse(image.begin() + i, image.begin() + i + 4);
    }
}

// Reads the user's image zero-padded to a multiple of 4 bytes. The size and
// the first word are checked first, so a file that cannot be a ROM (a disc
// image picked by mistake, say) costs neither the time to read it nor the
// memory to hold it.
SelectRomResult read_candidate(const std::filesystem::path& path, std::vector<std::uint8_t>& image, ByteOrder& order) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return SelectRomResult::file_unreadable;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0) return SelectRomResult::file_unreadable;
    if (size > max_rom_size) return SelectRomResult::not_a_rom;

    std::ifstream file(path, std::ios::binary);
    if (!file) return SelectRomResult::file_unreadable;
    std::array<std::uint8_t, 4> head{};
    const auto head_size = static_cast<std::streamsize>(std::min<std::uintmax_t>(size, head.size()));
    if (!file.read(reinterpret_cast<char*>(head.data()), head_size)) return SelectRomResult::file_unreadable;
    order = byte_order_of(head);
    if (order == ByteOrder::unknown) return SelectRomResult::not_a_rom;

    image.assign((static_cast<std::size_t>(size) + 3) & ~std::size_t{3}, 0);
    std::copy(head.begin(), head.end(), image.begin());
    const auto rest = static_cast<std::streamsize>(size) - head_size;
    if (rest > 0 && !file.read(reinterpret_cast<char*>(image.data()) + head_size, rest)) {
        return SelectRomResult::file_unreadable;
    }
    return SelectRomResult::valid;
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
    // Game ids come from the program, but they become file names: one that
    // could reach outside the data folder names no stored ROM at all.
    if (!is_plain_file_name(game.game_id)) return {};
    const std::filesystem::path path = stored_rom_path(game.game_id);
    // Only select_rom writes here, never more than a cartridge holds: a
    // larger file is not the stored ROM and is not worth reading.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::vector<std::uint8_t> image;
    if (!error && size <= max_rom_size) image = read_file_bytes(path);
    if (!image.empty() && rom_digest_matches(image, game.rom_digest)) return image;
    remove_stored_rom(path);
    return {};
}

// Whether the file at `path` holds exactly `image`. The size is compared
// first, so a different copy usually costs no read; the bytes then go through
// a small buffer rather than a second copy of the whole image.
bool file_holds(const std::filesystem::path& path, std::span<const std::uint8_t> image) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size != image.size()) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::array<char, 64 * 1024> buffer;
    for (std::size_t at = 0; at < image.size();) {
        const std::size_t part = std::min(buffer.size(), image.size() - at);
        if (!file.read(buffer.data(), static_cast<std::streamsize>(part))) return false;
        if (!std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(part), image.begin() + at,
                        [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
            return false;
        }
        at += part;
    }
    return true;
}

} // namespace

SelectRomResult select_rom(const std::filesystem::path& path, const std::string& game_id,
                           std::error_code* store_error) {
    const GameEntry* game = is_plain_file_name(game_id) ? find_registered_game(game_id) : nullptr;
    if (game == nullptr) return SelectRomResult::not_registered;

    std::vector<std::uint8_t> image;
    ByteOrder order = ByteOrder::unknown;
    if (const SelectRomResult read = read_candidate(path, image, order); read != SelectRomResult::valid) return read;
    normalise_byte_order(image, order);

    if (rom_digest_matches(image, game->rom_digest)) {
        // The stored copy is written only when it differs: "--rom" given at
        // every start (make run passes it) must not need a writable data
        // folder, nor rewrite 64 MiB each time.
        const std::filesystem::path stored = stored_rom_path(game_id);
        if (file_holds(stored, image)) {
            if (store_error != nullptr) store_error->clear();
            return SelectRomResult::valid;
        }
        if (!write_file_bytes(stored, image, store_error)) return SelectRomResult::store_failed;
        return SelectRomResult::valid;
    }
    return title_matches(image, game->internal_name) ? SelectRomResult::wrong_revision : SelectRomResult::wrong_game;
}

std::filesystem::path stored_rom_path(const std::string& game_id) {
    const std::string name = game_id + ".z64";
    return get_app_data_dir() / std::u8string(name.begin(), name.end());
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

namespace {

// What the C library said about the call that just failed; a generic I/O
// error when it said nothing.
std::error_code last_error() {
    const int number = errno;
    return number != 0 ? std::error_code(number, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

} // namespace

bool write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::error_code* error) {
    std::error_code failure;
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error != nullptr) *error = last_error();
        return false;
    }
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) failure = last_error();
    // Buffered bytes reach the file only here, so a full disk may show first
    // at the close.
    errno = 0;
    if (std::fclose(file) != 0 && !failure) failure = last_error();
    if (!failure) {
        if (error != nullptr) error->clear();
        return true;
    }
    // A partial copy would only be found, and deleted, by the next check.
    // Only a regular file is ours to remove: the path may name a device.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) {
        std::filesystem::remove(path, ignored);
    }
    if (error != nullptr) *error = failure;
    return false;
}

} // namespace drummet
