// A mod in C (fixtures/mod_faults/helper_faults.c, made by the real cvmod)
// that hands the helpers every mod is given (memcpy, memmove, memset,
// memcmp) and the mod API guest addresses outside guest memory, or writes
// outside it with a copy gcc inlined. Each ends the program as any other
// fault of a mod's code: a report with the mod's id and version, the calling
// guest function (a static one by the name cvmod kept for it) and the guest
// address of the call, the saves written, status 1.
//
// Two ways: without its hook (helper_calls.o), loaded by the mod loader in a
// forked child that has made a save just before (the writer still gathering
// it), and loaded into the test game by its headless runner, its hook making
// the call.
//
// Where each call lies in its function comes from the object's disassembly
// (fixtures/mod_faults/disassembly.txt, made by mips-linux-gnu-objdump): the
// report must name the call instruction at that distance from the function
// it names.

#include "forked_child.h"
#include "runtime_exports.h"
#include "shell_run.h"
#include "temp_folder.h"
#include "testgame_run.h"
#include "testgame_save.h"

#include "drummet/cartridge.h"
#include "drummet/guest_faults.h"
#include "drummet/guest_memory.h"
#include "drummet/mod_hooks.h"
#include "drummet/mod_links.h"
#include "drummet/mods.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "platform/fault_handler.h"
#include "sorvath/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = MOD_FAULTS_FIXTURES;
constexpr const char* mod_id = "helper_mod";
constexpr std::uint32_t mod_base = 0x81000000;
constexpr std::uint32_t stack_top = 0x80700000;
constexpr std::uint32_t wild = 0xC0000000; // past the 512 MB of guest memory
constexpr std::uint32_t mine = 0x80100000;

struct HelperFault {
    const char* name;
    const char* function; // the mod's function called
    std::uint32_t args[3];
    const char* first_line;
    // The import whose call the report names (the disassembly's relocation);
    // null for a fault of the mod's own code, which names no call.
    const char* import;
    const char* exit_function;
    const char* exit_unit;
};

void PrintTo(const HelperFault& row, std::ostream* out) { *out << row.name; }

// "<what> outside guest memory: ..." for `size` bytes at 0xC0000000.
#define CV_OUTSIDE(what, size)                                                                                         \
    what " outside guest memory: address 0xC0000000, size " size " (guest memory is 0x80000000 to 0x9FFFFFFF)"

// The order of the rows is the order of the hook's cases in helper_faults.c.
// clang-format off
const HelperFault rows[] = {
    {"memcpy_destination", "copy_into", {wild, mine, 16}, CV_OUTSIDE("memcpy destination", "0x00000010"),
     "memcpy", "memcpy", "Veltrane/Drummet/src/compiler_helpers"},
    // move_block calls the static move_within, which makes the call.
    {"memmove_source_from_a_static_function", "move_within", {mine, wild, 16}, CV_OUTSIDE("memmove source", "0x00000010"),
     "memmove", "memmove", "Veltrane/Drummet/src/compiler_helpers"},
    {"memset_destination", "fill_block", {wild, 16, 0}, CV_OUTSIDE("memset destination", "0x00000010"),
     "memset", "memset", "Veltrane/Drummet/src/compiler_helpers"},
    {"memcmp_first_range", "compare_blocks", {wild, mine, 16}, CV_OUTSIDE("memcmp first range", "0x00000010"),
     "memcmp", "memcmp", "Veltrane/Drummet/src/compiler_helpers"},
    // An unaligned word: swl at 0xC0000001 writes into the word at 0xC0000000.
    {"inlined_copy_writes", "put_word", {wild + 1, mine, 0},
     "Guest code faulted on a write to guest address 0xC0000000, outside guest memory",
     nullptr, "report_fault", "Veltrane/Drummet/src/guest_faults"},
    {"mod_version_to_a_wild_word", "read_version", {wild, 0, 0}, CV_OUTSIDE("Version word", "0x00000004"),
     "recomp_get_mod_version", "recomp_get_mod_version", "Veltrane/Drummet/src/mod_api"},
    {"release_outside_the_heap", "release", {wild, 0, 0},
     "[heap] Invalid free of guest address 0xC0000000: outside the heap",
     "recomp_free", "recomp_free", "Veltrane/Drummet/src/guest_heap"},
    {"option_id_outside_guest_memory", "option_at", {wild, 0, 0}, CV_OUTSIDE("Option id", "0x00000001"),
     "recomp_get_config_u32", "recomp_get_config_u32", "Veltrane/Drummet/src/mod_api"},
};
// clang-format on

// objdump's listing of `object`.o.
std::string listing_of(const std::string& object) {
    std::ifstream file(fixtures / "disassembly.txt");
    const std::string all{std::istreambuf_iterator<char>(file), {}};
    const std::size_t start = all.find("\n" + object + ".o:");
    if (start == std::string::npos) return {};
    const std::size_t end = all.find(".o:", start + 16);
    return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// How far the call of `import` lies from the start of `function`, as the
// listing's function header ("00000028 <copy_into>:") and the call's
// relocation ("34: R_MIPS_26	memcpy") give them.
std::optional<std::uint32_t> call_offset(const std::string& object, const std::string& function,
                                         const std::string& import) {
    const std::string listing = listing_of(object);
    const std::size_t header = listing.find(" <" + function + ">:\n");
    if (header == std::string::npos) return std::nullopt;
    const std::size_t line_start = listing.rfind('\n', header) + 1;
    const std::uint32_t start = std::stoul(listing.substr(line_start, header - line_start), nullptr, 16);
    const std::size_t body_end = listing.find("\n\n", header);
    std::istringstream body(listing.substr(header, body_end - header));
    for (std::string line; std::getline(body, line);) {
        const std::size_t reloc = line.find(": R_MIPS_26\t");
        if (reloc == std::string::npos || line.substr(reloc + 12) != import) continue;
        return std::stoul(line.substr(0, reloc), nullptr, 16) - start;
    }
    return std::nullopt;
}

std::string hex(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The guest address the report prints after `prefix`.
std::optional<std::uint32_t> address_after(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos || text.size() < at + prefix.size() + 10) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text.substr(at + prefix.size(), 10), nullptr, 16));
}

// The report's lines for `row` made by the mod built from `object`, in
// order, the function at the address it names, and the call (when there is
// one) at its distance from there.
void expect_report(const std::string& object, const HelperFault& row, const std::string& output) {
    const std::string function_line = std::string("Guest function: ") + row.function + " at ";
    const std::size_t first = output.find(std::string(row.first_line) + "\n");
    ASSERT_NE(first, std::string::npos) << row.first_line << "\n" << output;
    const std::string report = output.substr(first);
    EXPECT_EQ(report.find(std::string(row.first_line) + "\nMod: " + mod_id + " 1.0.0\n" + function_line), 0u) << report;
    const std::optional<std::uint32_t> function = address_after(report, function_line);
    ASSERT_TRUE(function.has_value()) << report;
    if (row.import != nullptr) {
        const std::optional<std::uint32_t> offset = call_offset(object, row.function, row.import);
        ASSERT_TRUE(offset.has_value()) << row.function << " calls no " << row.import << " in disassembly.txt";
        const std::string call = "Call at guest address " + hex(*function + *offset) + "\n";
        EXPECT_NE(report.find(function_line + hex(*function) + "\n" + call), std::string::npos) << call << report;
    } else {
        EXPECT_NE(report.find(function_line + hex(*function) + "\nHost address: 0x"), std::string::npos) << report;
    }
    const std::string exit_line =
        std::string("Exiting with exit status '1'. Function ") + row.exit_function + ", at file " + row.exit_unit + ":";
    EXPECT_NE(report.find(exit_line), std::string::npos) << exit_line << "\n" << report;
    EXPECT_EQ(report.find("returned"), std::string::npos) << report;
}

// The mod folder `data`/mods/helper_mod made by cvmod from `object`.o,
// version 1.0.0; its option "case" (the hook's) defaults to `hook_case`.
::testing::AssertionResult make_mod(const fs::path& data, const std::string& object, std::size_t hook_case) {
    const fs::path mod = data / "mods" / mod_id;
    fs::create_directories(mod);
    const x_test::ShellRun cvmod =
        x_test::run_shell("'" CVMOD "' '" + (fixtures / (object + ".o")).string() + "' '" + mod.string() + "'");
    if (cvmod.status != 0) return ::testing::AssertionFailure() << "cvmod failed: " << cvmod.output;
    std::string cases;
    for (std::size_t i = 0; i < std::size(rows); ++i)
        cases += std::string(i == 0 ? "" : ", ") + "\"" + rows[i].name + "\"";
    std::ofstream(mod / "mod.json")
        << R"({"game_id": "corvane_testgame", "id": ")" << mod_id << R"(", "display_name": "Helper faults",)"
        << R"( "version": "1.0.0", "authors": ["Ann"], "minimum_recomp_version": "0.0.0", "config_schema":)"
        << R"( {"options": [{"id": "case", "name": "Case", "description": "What the hook hands over.",)"
        << R"( "type": "Enum", "options": [)" << cases << R"(], "default": ")" << rows[hook_case].name << R"("}]}})";
    return ::testing::AssertionSuccess();
}

using testgame_save::file_bytes;

std::vector<std::uint8_t> saved_bytes() {
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < 32; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x5A ^ (i * 13)));
    return bytes;
}

void show_error_on_stderr(const std::string& text) { std::fprintf(stderr, "[shown] %s\n", text.c_str()); }

class mod_helper_faults_named : public ::testing::TestWithParam<HelperFault> {
protected:
    static void SetUpTestSuite() { mod_test::ready_runtime_for_mods(); }

    mod_helper_faults_named() {
        manager.register_game_id("corvane_testgame");
        game.mod_game_id = "corvane_testgame";
        drummet::init_overlays();
    }
    ~mod_helper_faults_named() override { manager.unload_mods(); }

    void load() {
        ASSERT_TRUE(memory);
        const fs::path data = folder.path() / "data";
        ASSERT_TRUE(make_mod(data, "helper_calls", 0));
        std::string detail;
        ASSERT_EQ(manager.open_mod_from_path(data / "mods" / mod_id, detail, {}, true), drummet::ModOpenError::Good)
            << detail;
        manager.enabled_ids.insert(mod_id);
        std::uint32_t used = 0;
        const std::vector<drummet::ModLoadFailure> failures =
            manager.load_enabled_mods(game, memory.rdram(), mod_base, used);
        for (const drummet::ModLoadFailure& failure : failures)
            ADD_FAILURE() << drummet::mod_load_error_to_string(failure.error) << " (" << failure.detail << ")";
        ASSERT_TRUE(failures.empty());
    }

    const drummet::ModRecord& mod() const { return manager.mod_records[manager.mod_index_by_id.at(mod_id)]; }

    // Where the loader placed the mod's function `name` (exported, or named
    // by the side file cvmod wrote).
    std::optional<std::uint32_t> placed_address(const std::string& name) const {
        const drummet::ModRecord& record = mod();
        const auto& functions = record.program.functions;
        for (std::size_t i = 0; i < functions.size(); ++i) {
            const bool named =
                functions[i].name == name || (i < record.function_names.size() && record.function_names[i] == name);
            if (!named) continue;
            const auto& section = record.program.sections[functions[i].section_index];
            return record.section_load_addresses[functions[i].section_index] + functions[i].ram_address -
                   section.ram_address;
        }
        return std::nullopt;
    }

    // The mod's exported `name`; move_within, static, is called through its
    // exported caller move_block.
    GuestFunction* entry(const std::string& name) const {
        GuestFunction* function = nullptr;
        const std::string exported = name == "move_within" ? "move_block" : name;
        if (!drummet::find_mod_export(mod(), exported, function)) return nullptr;
        return function;
    }

    test_files::TempFolder folder{"mod_helper_faults"};
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    drummet::ModManager manager;
    drummet::GameEntry game;
};

TEST_P(mod_helper_faults_named, the_report_names_the_mod_function_and_call_and_the_save_is_written) {
    const HelperFault& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(load());
    GuestFunction* function = entry(row.function);
    ASSERT_NE(function, nullptr);
    std::uint8_t* rdram = memory.rdram();
    const fs::path save_file = folder.path() / "saves" / "helper_game.bin";

    const forked_child::ChildRun run = forked_child::run_in_child([&] {
        // The fault report and the save file, as the runtime's start and the
        // game's start set them up; then a save, still being gathered.
        if (!drummet::install_guest_fault_report()) return;
        drummet::watch_guest_memory(rdram);
        sorvath::set_error_callbacks({&show_error_on_stderr});
        drummet::register_app_data_dir(folder.path());
        drummet::start_save_thread(rdram, "helper_game", 3);
        const std::vector<std::uint8_t> bytes = saved_bytes();
        for (std::uint32_t i = 0; i < bytes.size(); ++i)
            mem_u8(rdram, sign_extend_32(0x80200000 + i)) = bytes[i];
        drummet::save_dma_write(rdram, 0x80200000, 0, static_cast<std::uint32_t>(bytes.size()));
        // The mod's function on a thread of its own, as a game thread runs it.
        std::thread([&] {
            const platform::FaultStack fault_stack;
            GuestContext ctx;
            init_guest_context(&ctx);
            ctx.r4 = sign_extend_32(row.args[0]);
            ctx.r5 = sign_extend_32(row.args[1]);
            ctx.r6 = sign_extend_32(row.args[2]);
            ctx.r29 = sign_extend_32(stack_top - 64);
            function(rdram, &ctx);
        }).join();
        std::fprintf(stderr, "the mod's function returned\n");
    });

    EXPECT_TRUE(forked_child::exited_with(run, 1)) << run.status << "\n" << run.output;
    expect_report("helper_calls", row, run.output);
    const std::optional<std::uint32_t> placed = placed_address(row.function);
    ASSERT_TRUE(placed.has_value());
    EXPECT_NE(run.output.find(std::string("Guest function: ") + row.function + " at " + hex(*placed) + "\n"),
              std::string::npos)
        << run.output;
    // The same text reaches the program's message box.
    EXPECT_NE(run.output.find(std::string("[shown] ") + row.first_line), std::string::npos) << run.output;
    std::vector<std::uint8_t> saved = file_bytes(save_file);
    saved.resize(std::min<std::size_t>(saved.size(), 32));
    EXPECT_EQ(saved, saved_bytes()) << run.output;
}

INSTANTIATE_TEST_SUITE_P(calls, mod_helper_faults_named, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<HelperFault>& info) {
                             return std::string(info.param.name);
                         });

class mod_helper_faults_named_in_game : public ::testing::TestWithParam<std::size_t> {};

// The hook on the test game's hookable function makes the call of the row
// its option names, as the program loads and links the mod.
TEST_P(mod_helper_faults_named_in_game, the_game_ends_with_the_mod_named_and_status_1) {
    const HelperFault& row = rows[GetParam()];
    const test_files::TempFolder folder("mod_helper_faults_game");
    const fs::path data = folder.path() / "data";
    ASSERT_TRUE(make_mod(data, "helper_faults", GetParam()));

    const auto run = testgame_run::run_testgame(TESTGAME_RUNNER, TESTGAME_ROM, data);

    const std::string shown = run.output + "\nstandard error:\n" + run.errors;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status << "\n" << shown;
    expect_report("helper_faults", row, run.errors);
    EXPECT_EQ(run.output.find("[testgame] hookable function answered"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(calls, mod_helper_faults_named_in_game, ::testing::Range<std::size_t>(0, std::size(rows)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(rows[info.param].name);
                         });

} // namespace
