// Save files as a game start and a save-file switch read them: whatever a
// previous run, a crash or the user left as "saves/<name>.bin" and its ".bak"
// must load without a sanitizer finding into an image of exactly the save
// type's size, which the game then reads as the file's first bytes (the
// backup's when the file cannot be read) and zeros after them.
//
// Input: a byte of switches, then the file's bytes. Bits 0-1 lay them out:
// as the file alone, as the ".bak" alone, as the file with another backup
// beside it (the same bytes reversed), or as the ".bak" behind a folder in
// the file's place. Bit 2 puts both in a subfolder.
//
// The save image is that of 16 Kbit EEPROM (2048 bytes), so that inputs are
// both shorter and longer than it. No writer thread runs: it is joined
// before the start, so every switch reads and writes on the calling thread.

#include "scratch_folder.h"
#include "cartridge_private.h"
#include "drummet/cartridge.h"
#include "drummet/mods.h"
#include "drummet/runtime.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// What the save file's neighbours in the runtime refer to, outside what this
// target reaches: the exit flag of a running game, and the mod system behind
// the game registry.
namespace drummet {
bool exit_requested() { return false; }
ModManager& mod_manager() { std::abort(); }
std::mutex& game_side_mutex() { std::abort(); }
void ModManager::register_game_id(const std::string&) { std::abort(); }
} // namespace drummet

namespace {

namespace fs = std::filesystem;

void check(bool holds) {
    if (!holds) std::abort();
}

constexpr std::uint32_t eeprom_16k = 2;
constexpr std::size_t image_size = 2048;

struct Setup {
    fuzz_support::ScratchFolder scratch{"save_file_fuzz"};
    Setup() {
        drummet::register_app_data_dir(scratch.path());
        drummet::join_save_thread();
        drummet::start_save_thread(nullptr, "start", eeprom_16k);
    }
};

const fs::path& folder() {
    static const Setup setup;
    return setup.scratch.path();
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fs::path& data_folder = folder();
    const unsigned layout = data[0] & 3;
    const bool in_subfolder = (data[0] & 4) != 0;
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    std::vector<std::uint8_t> reversed(bytes.rbegin(), bytes.rend());

    // Another file is current while this one is laid out, as after a start.
    check(drummet::switch_save_file("", "start"));
    const fs::path saves = data_folder / "saves" / (in_subfolder ? "sub" : "");
    std::error_code ignored;
    fs::remove_all(data_folder / "saves" / "sub", ignored);
    fs::create_directories(saves, ignored);
    const fs::path file = saves / "slot.bin";
    const fs::path backup = saves / "slot.bin.bak";
    fs::remove_all(file, ignored);
    fs::remove_all(backup, ignored);
    std::vector<std::uint8_t> expected;
    switch (layout) {
    case 0:
        write(file, bytes);
        expected = bytes;
        break;
    case 1:
        write(backup, bytes);
        expected = bytes;
        break;
    case 2:
        write(file, bytes);
        write(backup, reversed);
        expected = bytes;
        break;
    default:
        fs::create_directories(file, ignored);
        write(backup, bytes);
        expected = bytes; // the file cannot be read: the game goes on from the backup
        break;
    }
    expected.resize(image_size, 0);

    check(drummet::switch_save_file(in_subfolder ? "sub" : "", "slot"));
    check(drummet::get_save_file_path() == file);
    // Guest 0x80000000 is the first byte of guest memory; one byte more than
    // the image shows that nothing past it is read.
    std::vector<std::uint8_t> rdram(image_size + 4, 0xEE);
    drummet::save_dma_read(rdram.data(), 0x80000000u, 0, image_size + 4);
    for (std::size_t i = 0; i < image_size + 4; ++i) {
        const std::uint8_t byte = rdram[i ^ 3];
        check(byte == (i < image_size ? expected[i] : 0));
    }
    return 0;
}
