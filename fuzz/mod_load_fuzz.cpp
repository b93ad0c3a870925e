// Two mods that anyone may have written, taken the whole way a game start
// takes them: written as mod folders, found by the scan, enabled, and loaded
// for a game: the symbol files read against the base game's sections, the
// sections laid out in guest memory, the code recompiled live, imports,
// exports, events, hooks and replacements linked across the two mods and the
// base game, hooked base functions regenerated from the ROM. Any bytes must
// give a load that succeeds or a list of failures, without a sanitizer
// finding, and unloading must leave nothing behind: every base function's
// entry bytes as they were, the runtime's tables empty, and a second load of
// the same mods giving the same verdict.
//
// The input: one byte of switches, then six parts, each a 32-bit
// little-endian length and that many bytes (a length past the end takes the
// rest): "mod.json", "mod_syms.bin" and "mod_binary.bin" of a first mod
// folder, then of a second. Switch bit i (0 to 5) writes part i as its file;
// bit 6 enables each opened mod by hand (with the mods it requires) besides
// those enabled by default; bit 7 loads a second time after the unload.
//
// The base game is a stand-in with the shape of the test game's boot segment
// (its ROM offset, link address and functions), whose ROM image holds the
// test game's hookable function in MIPS form, so that a mod may hook it as
// the test game's mods do.

#include "drummet/cartridge.h"
#include "drummet/compiler_helpers.h"
#include "drummet/guest_heap.h"
#include "drummet/guest_memory.h"
#include "drummet/mods.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "pellarin/mips_decoder.h"
#include "testgame/hookable_code.h"
#include "testgame/testgame.h"
#include "testgame/testgame_rom_layout.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace layout = testgame::rom_layout;

// Names the broken property's line before ending the run.
void check(bool holds, int line = __builtin_LINE()) {
    if (holds) return;
    std::fprintf(stderr, "mod_load_fuzz.cpp:%d: check failed\n", line);
    std::abort();
}

// --- The stand-in base game -------------------------------------------------

// Never run: a mod's replacement or hook overwrites their entries, which
// must come back whole at unload. Each holds more code than the bytes a
// redirection writes (the file is built with 16-byte function alignment).
template <int N> void base_function(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = 0x0123456789ABCDEFull * (N + 1);
    ctx->r3 = 0xFEDCBA9876543210ull ^ static_cast<std::uint64_t>(N);
}

drummet::FunctionRecord boot_functions[] = {
    {&base_function<0>, 0x000, 0x100},
    {&base_function<1>, 0x100, 0x100},
    {&base_function<2>, 0x200, 0x100},
    {&base_function<3>, layout::hookable_offset, sizeof testgame::hookable_code::words},
};
drummet::SectionRecord base_sections[] = {
    {layout::boot_offset, layout::boot_ram, layout::boot_size, boot_functions, std::size(boot_functions), nullptr, 0, 0},
};

// A base export that mods may import from the game ("*").
void exported_function(std::uint8_t*, GuestContext* ctx) { ctx->r2 = 1; }

// The ROM up to the end of the boot segment: the test game's pattern, with
// the hookable function's words where the test game keeps them.
std::vector<std::uint8_t> stand_in_rom() {
    std::vector<std::uint8_t> rom(layout::boot_offset + layout::boot_size);
    for (std::size_t i = 0; i < rom.size(); ++i)
        rom[i] = layout::pattern_byte(i);
    std::size_t at = layout::boot_offset + layout::hookable_offset;
    for (const std::uint32_t word : testgame::hookable_code::words) {
        for (int shift = 24; shift >= 0; shift -= 8)
            rom[at++] = static_cast<std::uint8_t>(word >> shift);
    }
    return rom;
}

using EntryBytes = std::array<std::uint8_t, 16>;

std::vector<EntryBytes> base_entries() {
    std::vector<EntryBytes> entries;
    for (const drummet::FunctionRecord& record : boot_functions) {
        EntryBytes bytes;
        std::memcpy(bytes.data(), reinterpret_cast<const void*>(record.function), bytes.size());
        entries.push_back(bytes);
    }
    return entries;
}

// --- The data folder --------------------------------------------------------

// In memory where the host has it, as the other file-reading targets do.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "mod_load_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// What lives for the whole run: the data folder, guest memory, the ROM
// image every load starts from and the base functions' entry bytes.
struct Process {
    ScratchFolder data;
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::vector<std::uint8_t> rom = stand_in_rom();
    std::vector<EntryBytes> entries;

    Process() {
        check(static_cast<bool>(memory));
        // Loading prints a line per mod: the fuzzer's own output is on
        // standard error.
        const int null = open("/dev/null", O_WRONLY);
        check(null >= 0 && dup2(null, STDOUT_FILENO) >= 0);
        close(null);

        Pellarin::configure_instruction_decoder();
        drummet::register_sections(base_sections, std::size(base_sections), std::size(base_sections));
        drummet::register_base_export("fuzz_base_export", &exported_function);
        drummet::register_heap_exports();
        drummet::register_config_exports();
        drummet::register_hook_exports();
        drummet::register_compiler_helper_exports();
        entries = base_entries();
    }
};

Process& process() {
    static Process the_process;
    return the_process;
}

constexpr std::size_t part_count = 6;
constexpr const char* part_files[] = {"mod.json", "mod_syms.bin", "mod_binary.bin"};
constexpr std::uint32_t mod_ram_start = 0x81000000;

struct Input {
    std::uint8_t switches = 0;
    std::array<std::pair<const std::uint8_t*, std::size_t>, part_count> parts{};
};

Input split(const std::uint8_t* data, std::size_t size) {
    Input input;
    input.switches = data[0];
    std::size_t at = 1;
    for (auto& [bytes, length] : input.parts) {
        std::uint32_t declared = 0;
        for (int i = 0; i < 4 && at < size; ++i)
            declared |= std::uint32_t{data[at++]} << (8 * i);
        length = std::min<std::size_t>(declared, size - at);
        bytes = data + at;
        at += length;
    }
    return input;
}

// Leaves the data folder as a first start finds it, then writes the mods.
void lay_out(const fs::path& data, const Input& input) {
    std::error_code ignored;
    fs::remove_all(data / "mods", ignored);
    fs::remove_all(data / "mod_config", ignored);
    fs::remove(data / "mods.json", ignored);
    fs::remove(data / "mods.json.bak", ignored);
    fs::create_directories(data / "mod_config");
    for (std::size_t i = 0; i < part_count; ++i) {
        const fs::path folder = data / "mods" / (i < 3 ? "first" : "second");
        fs::create_directories(folder);
        if ((input.switches & (1u << i)) == 0) continue;
        const auto& [bytes, length] = input.parts[i];
        std::ofstream(folder / part_files[i % 3], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    }
}

// A failure that concerns several mods may name them all in its text.
bool names_an_opened_mod(const drummet::ModManager& manager, const std::string& text) {
    if (manager.mod_index_by_id.contains(text)) return true;
    return std::any_of(manager.mod_records.begin(), manager.mod_records.end(), [&](const drummet::ModRecord& mod) {
        return !mod.manifest.id.empty() && text.find(mod.manifest.id) != std::string::npos;
    });
}

struct Verdict {
    std::vector<drummet::ModLoadFailure> failures;
    std::uint32_t used = 0;
};

bool same(const Verdict& a, const Verdict& b) {
    if (a.used != b.used || a.failures.size() != b.failures.size()) return false;
    for (std::size_t i = 0; i < a.failures.size(); ++i) {
        const drummet::ModLoadFailure& x = a.failures[i];
        const drummet::ModLoadFailure& y = b.failures[i];
        if (x.mod_id != y.mod_id || x.error != y.error || x.detail != y.detail) return false;
    }
    return true;
}

Verdict load_and_unload(drummet::ModManager& manager, const drummet::GameEntry& game) {
    Process& p = process();
    drummet::set_rom_contents(std::vector<std::uint8_t>(p.rom));
    drummet::init_overlays();
    drummet::load_overlays(layout::boot_offset, layout::boot_ram, layout::boot_size);

    Verdict verdict;
    verdict.failures = manager.load_enabled_mods(game, p.memory.rdram(), mod_ram_start, verdict.used);
    if (std::getenv("MOD_LOAD_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "%zu mods opened, %zu failures, %u bytes used\n", manager.mod_records.size(),
                     verdict.failures.size(), verdict.used);
        for (const drummet::ModLoadFailure& failure : verdict.failures) {
            std::fprintf(stderr, "  %s: %s (%s)\n", failure.mod_id.c_str(),
                         drummet::mod_load_error_to_string(failure.error).c_str(), failure.detail.c_str());
        }
    }
    if (verdict.failures.empty()) {
        check(manager.loaded_game_index == 0);
        check(std::uint64_t{mod_ram_start} + verdict.used <= 0x80000000ull + drummet::guest_read_write_size);
    } else {
        check(manager.loaded_game_index == drummet::no_game_index);
        check(manager.loaded_mod_index.empty());
        for (const drummet::ModLoadFailure& failure : verdict.failures)
            check(names_an_opened_mod(manager, failure.mod_id));
    }

    manager.unload_mods();
    check(manager.redirect_table.empty() && manager.shim_list.empty() && manager.hook_definitions.empty());
    check(base_entries() == p.entries);
    // What the load placed from the mods' start address on goes, so that
    // the next input starts from the same memory. (A fixed-address section's
    // relocated words may lie elsewhere: loading never reads them to decide
    // anything.)
    std::memset(p.memory.rdram() + (mod_ram_start - 0x80000000u), 0, verdict.used);
    return verdict;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    Process& p = process();
    const Input input = split(data, size);
    lay_out(p.data.path, input);

    drummet::ModManager manager;
    manager.register_game_id(testgame::mod_game_id);
    manager.set_mod_list_path(p.data.path / "mods.json");
    manager.set_config_folder(p.data.path / "mod_config");
    manager.scan_folder(p.data.path / "mods");
    manager.load_mod_list();
    if ((input.switches & 0x40) != 0) {
        std::vector<std::string> ids;
        for (const drummet::ModRecord& record : manager.mod_records)
            ids.push_back(record.manifest.id);
        for (const std::string& id : ids)
            manager.enable_mod(id, true, false);
    }

    drummet::GameEntry game;
    game.game_id = testgame::game_id;
    game.mod_game_id = testgame::mod_game_id;
    const Verdict first = load_and_unload(manager, game);
    if ((input.switches & 0x80) != 0) check(same(load_and_unload(manager, game), first));
    return 0;
}
