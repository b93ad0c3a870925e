// A live code mod that faults: each case runs in a child process, which
// installs the fault report as the runtime does at start, runs the mod's
// function and is expected to end with status 1 after a report that names
// the mod and what it touched. A fault outside guest memory and generated
// code still ends the process by the signal.

#include "code_mod_fixture.h"
#include "forked_child.h"

#include "drummet/cartridge.h"
#include "drummet/guest_faults.h"
#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "platform/fault_handler.h"
#include "sorvath/errors.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace {

using namespace code_mod_test;

// An instruction word as the ROM bytes hold it.
std::uint32_t rom_word(std::uint32_t instruction) { return __builtin_bswap32(instruction); }

using forked_child::ChildRun;
using forked_child::exited_with;
using forked_child::run_in_child;

// A program of one function at 0x81000000 made of `words`.
Pellarin::RecompProgram one_function(const char* name, std::vector<std::uint32_t> words) {
    Pellarin::RecompProgram program;
    Pellarin::RecompSection section;
    section.ram_address = 0x81000000;
    section.size = static_cast<std::uint32_t>(4 * words.size());
    program.sections.push_back(section);
    Pellarin::RecompFunction function;
    function.ram_address = 0x81000000;
    function.name = name;
    for (std::uint32_t word : words)
        function.words.push_back(rom_word(word));
    program.add_function(function);
    return program;
}

// "lui t0, 0xC000; sw zero, 0x10(t0); jr ra; nop": a store to guest
// 0xC0000010, beyond the 512 MB of readable and writable guest memory.
const std::vector<std::uint32_t> wild_store_words = {0x3C08C000, 0xAD000010, 0x03E00008, 0};

// "addiu sp, sp, -24; sw ra, 20(sp); jal 0x81000000; nop; lw ra, 20(sp);
// jr ra; addiu sp, sp, 24": calls itself without end.
const std::vector<std::uint32_t> recursion_words = {0x27BDFFE8, 0x0C400000, 0xAFBF0014,
                                                    0x8FBF0014, 0x03E00008, 0x27BD0018};

void show_error_on_stderr(const std::string& text) { std::fprintf(stderr, "[shown] %s\n", text.c_str()); }

class ModFaultReport : public CodeModTest {
protected:
    // The mod's function 0, made live under the id "fault_mod", version 2.3.4,
    // loaded at 0x81400000; `side_names` as its mod_names.txt gives them.
    GuestFunction* make_mod(const char* name, const std::vector<std::uint32_t>& words,
                            std::vector<std::string> side_names = {}) {
        ModRecord& mod = add_mod("fault_mod", "fault_mod.zvk", one_function(name, words));
        mod.manifest.version = Version{2, 3, 4, ""};
        mod.function_names = std::move(side_names);
        EXPECT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
        EXPECT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), CodeModLoadError::Good) << detail;
        return mod.code_handle ? mod.code_handle->find_function(0) : nullptr;
    }

    // In the child: guest memory and the fault report as the runtime sets
    // them up, then `function` on a thread of its own as a game thread
    // runs, with the guest stack pointer at 0x80400000.
    static void run_as_game_thread(GuestFunction* function, const std::function<void(std::uint8_t*)>& before = {}) {
        GuestMemory memory = GuestMemory::reserve();
        if (!memory || !install_guest_fault_report()) return;
        watch_guest_memory(memory.rdram());
        sorvath::set_error_callbacks({&show_error_on_stderr});
        if (before) before(memory.rdram());
        std::thread([&] {
            const platform::FaultStack fault_stack;
            GuestContext ctx{};
            init_guest_context(&ctx);
            ctx.r29 = sign_extend_32(0x80400000);
            function(memory.rdram(), &ctx);
        }).join();
        std::fprintf(stderr, "the mod's function returned\n");
    }
};

TEST_F(ModFaultReport, mod_fault_report_a_wild_store_names_the_mod_function_and_guest_address) {
    GuestFunction* function = make_mod("wild_store", wild_store_words);
    ASSERT_NE(function, nullptr);

    const ChildRun run = run_in_child([&] { run_as_game_thread(function); });

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    for (const char* expected : {
             "Guest code faulted on a write to guest address 0xC0000010, outside guest memory\n",
             "Mod: fault_mod 2.3.4\n",
             "Guest function: wild_store at 0x81400000\n",
             "Host address: 0x",
             // The same text reaches the program's message box.
             "[shown] Guest code faulted on a write to guest address 0xC0000010",
             "Exiting with exit status '1'.",
         }) {
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    }
    EXPECT_EQ(run.output.find("returned"), std::string::npos) << run.output;
}

// A static function exports no name; the one cvmod recorded for it in the
// mod's side file names it.
TEST_F(ModFaultReport, mod_fault_report_names_a_static_function_by_the_side_file) {
    GuestFunction* function = make_mod("", wild_store_words, {"clear_flag"});
    ASSERT_NE(function, nullptr);

    const ChildRun run = run_in_child([&] { run_as_game_thread(function); });

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    EXPECT_NE(run.output.find("Guest function: clear_flag at 0x81400000\n"), std::string::npos) << run.output;
}

TEST_F(ModFaultReport, mod_fault_report_a_runaway_recursion_names_the_mod_and_the_exhausted_stack) {
    GuestFunction* function = make_mod("recurses", recursion_words);
    ASSERT_NE(function, nullptr);

    const ChildRun run = run_in_child([&] { run_as_game_thread(function); });

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    for (const char* expected : {
             "Guest code exhausted its thread's stack",
             "Mod: fault_mod 2.3.4\n",
             "Guest function: recurses at 0x81400000\n",
             "Exiting with exit status '1'.",
         }) {
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    }
}

// A save written by the game just before the fault reaches its file,
// although the writer waits for a pause in the writes that never comes.
TEST_F(ModFaultReport, mod_fault_report_writes_the_saves_queued_before_the_fault) {
    GuestFunction* function = make_mod("wild_store", wild_store_words);
    ASSERT_NE(function, nullptr);
    const fs::path save_file = folder.path() / "saves" / "fault_game.bin";

    const ChildRun run = run_in_child([&] {
        run_as_game_thread(function, [&](std::uint8_t* rdram) {
            register_app_data_dir(folder.path());
            start_save_thread(rdram, "fault_game", 3);
            for (std::uint32_t i = 0; i < 16; ++i)
                mem_u8(rdram, sign_extend_32(0x80001000 + i)) = static_cast<std::uint8_t>(0xA0 + i);
            save_dma_write(rdram, 0x80001000, 0, 16);
        });
    });

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    std::ifstream file(save_file, std::ios::binary);
    const std::vector<std::uint8_t> saved{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GE(saved.size(), 16u) << run.output;
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(saved[i], 0xA0 + i) << "save byte " << i;
}

// Code of the program itself faulting outside guest memory is no guest
// fault: the process dies by the signal, as it would without the handler.
TEST_F(ModFaultReport, mod_fault_report_leaves_other_faults_to_the_signal) {
    const ChildRun run = run_in_child([] {
        GuestMemory memory = GuestMemory::reserve();
        if (!memory || !install_guest_fault_report()) return;
        watch_guest_memory(memory.rdram());
        const platform::FaultStack fault_stack;
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return;
        *static_cast<volatile int*>(page) = 1;
    });

    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status << "\n" << run.output;
    EXPECT_EQ(run.output.find("Guest code"), std::string::npos) << run.output;
}

// "lui t9, 0x8040; jalr t9; nop; jr ra; nop" (as mips-linux-gnu-as encodes
// it): a call through a register to 0x80400000, where no function starts.
// The mod's section, linked at 0x81000000, is placed at 0x81400000, and the
// call is reported where the mod runs.
TEST_F(ModFaultReport, mod_fault_report_a_call_where_no_function_starts_names_the_mod_function_and_call) {
    Pellarin::RecompProgram program = one_function("calls_wild", {0x3C198040, 0x0320F809, 0, 0x03E00008, 0});
    program.sections[0].relocatable = true;
    ModRecord& mod = add_mod("fault_mod", "fault_mod.zvk", std::move(program));
    mod.manifest.version = Version{2, 3, 4, ""};
    ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), CodeModLoadError::Good) << detail;
    GuestFunction* function = mod.code_handle->find_function(0);
    ASSERT_NE(function, nullptr);

    const ChildRun run = run_in_child([&] { run_as_game_thread(function); });

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    EXPECT_NE(run.output.find("Guest code called guest address 0x80400000, where no function starts\n"
                              "Mod: fault_mod 2.3.4\n"
                              "Guest function: calls_wild at 0x81400000\n"
                              "Call at guest address 0x81400004\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Exiting with exit status '1'."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("returned"), std::string::npos) << run.output;
}

// The report called from code that no watch knows still names the target
// and the call.
TEST(mod_fault_report, mod_fault_report_a_call_from_outside_generated_code_names_the_target_and_call) {
    const ChildRun run = run_in_child([] {
        if (!install_guest_fault_report()) return;
        report_unresolved_call(0x12345678, 0x80001234);
    });

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    EXPECT_NE(run.output.find("Guest code called guest address 0x12345678, where no function starts\n"
                              "Guest function: unknown, the call is not from generated code\n"
                              "Call at guest address 0x80001234\n"),
              std::string::npos)
        << run.output;
}

} // namespace
