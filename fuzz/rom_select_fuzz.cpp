// The user's ROM image as it reaches select_rom (from "--rom" or the file
// dialog) and the stored copy as the next start finds it: any bytes must be
// sorted by their first word and checked without a sanitizer finding.
//
// Input: a byte of switches, then the file. Bits 0-2 choose the game id asked
// for (the registered one, an unregistered one, and ids that are no plain
// file name); bit 3 puts the bytes in place of the stored ROM instead, where
// the start-up check must keep them only when they match the digest.
//
// The registered game is a 64-byte image with its title at 0x20; the seeds
// hold it in each byte order, so that the stored path is reached.

#include "scratch_folder.h"
#include "drummet/cartridge.h"
#include "drummet/mods.h"
#include "drummet/rom_storage.h"
#include "drummet/runtime.h"

#include <stdlib.h>
#include <xxhash.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

// What the registry refers to for games that take mods, which this target's
// game does not, and the cartridge the stored ROM is installed as.
namespace drummet {
ModManager& mod_manager() { std::abort(); }
std::mutex& game_side_mutex() { std::abort(); }
void ModManager::register_game_id(const std::string&) { std::abort(); }

std::vector<std::uint8_t> installed_rom;
void set_rom_contents(std::vector<std::uint8_t>&& rom) { installed_rom = std::move(rom); }
} // namespace drummet

namespace {

namespace fs = std::filesystem;
using drummet::SelectRomResult;

void check(bool holds) {
    if (!holds) std::abort();
}

constexpr char game_id[] = "corvane";
constexpr char title[] = "CORVANE TEST";

std::vector<std::uint8_t> registered_image() {
    std::vector<std::uint8_t> image(64, 0);
    const std::uint8_t head[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(head), std::end(head), image.begin());
    std::copy(std::begin(title), std::end(title) - 1, image.begin() + 0x20);
    return image;
}

struct Setup {
    fuzz_support::ScratchFolder scratch{"rom_select_fuzz"};
    Setup() {
        drummet::register_app_data_dir(scratch.path());
        const std::vector<std::uint8_t> image = registered_image();
        drummet::GameEntry game;
        game.rom_digest = XXH3_64bits(image.data(), image.size());
        game.internal_name = title;
        game.game_id = game_id;
        drummet::register_game(game);
    }
};

const fs::path& folder() {
    static const Setup setup;
    return setup.scratch.path();
}

void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<std::uint8_t> read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fs::path& data_folder = folder();
    static const std::array<std::string, 6> ids{game_id, "other", "", "..", "corvane/..", std::string("corvane\0", 8)};
    const std::string& id = ids[(data[0] & 7) % ids.size()];
    const bool as_stored = (data[0] & 8) != 0;
    const fs::path stored = drummet::stored_rom_path(game_id);
    std::error_code ignored;
    fs::remove(stored, ignored);
    drummet::installed_rom.clear();

    if (as_stored) {
        write(stored, data + 1, size - 1);
        const bool matches = drummet::load_stored_rom(game_id);
        check(matches == (drummet::installed_rom == registered_image()));
        // A stored file that does not match is gone; one that does stays.
        check(fs::exists(stored) == matches);
        return 0;
    }

    const fs::path candidate = data_folder / "candidate.z64";
    write(candidate, data + 1, size - 1);
    const SelectRomResult result = drummet::select_rom(candidate, id);
    if (id != game_id) {
        check(result == SelectRomResult::not_registered);
        return 0;
    }
    switch (result) {
    case SelectRomResult::valid:
        check(read(stored) == registered_image());
        check(drummet::load_stored_rom(game_id) && drummet::installed_rom == registered_image());
        break;
    case SelectRomResult::file_unreadable:
        check(size == 1);
        check(!fs::exists(stored));
        break;
    case SelectRomResult::not_a_rom:
    case SelectRomResult::wrong_game:
    case SelectRomResult::wrong_revision:
        check(size > 1 && !fs::exists(stored));
        break;
    default:
        check(false);
    }
    return 0;
}
