// A fault of host code once the game runs: a mod's native library that
// faults or aborts on a thread of its own just after the game saved, or
// recurses without end on a game thread. The saves are written first, then
// one report names the signal, the address, the library and the mod with its
// version, and says the saves were written; status 1. A SIGABRT that another
// process sends, and any fault before the game starts, end the process by
// the signal as they would without the report.
//
// The faults of each kind run in a forked child that starts the save file
// and its writer as the game's start does, and loads the library as the mod
// loader does. The program itself runs the test game with a mod whose hook
// (fixtures/mod_faults/host_fault_hook.c, made by the real cvmod) starts the
// library's thread, which faults as soon as the game has saved, while the
// save is still being gathered for its file; once with its output read, once
// with its output to a pipe nobody reads.

#include "child_process.h"
#include "forked_child.h"
#include "memory_map.h"
#include "shell_run.h"
#include "temp_folder.h"
#include "testgame_save.h"

#include "drummet/cartridge.h"
#include "drummet/guest_faults.h"
#include "drummet/guest_memory.h"
#include "drummet/host_faults.h"
#include "drummet/mod_code.h"
#include "drummet/runtime.h"
#include "platform/fault_handler.h"
#include "recomp.h"
#include "sorvath/errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testgame_save::file_bytes;

constexpr const char* library_path = HOST_FAULT_MOD;
constexpr std::size_t image_size = 32768; // save type 3

std::vector<std::uint8_t> saved_bytes() {
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < 32; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x3C ^ (i * 5)));
    return bytes;
}
const std::vector<std::uint8_t> earlier_file(image_size, 0x22);

// Where the library faults: on a thread of its own that its export starts,
// `delay_ms` after the call, or on the thread that calls the export, one
// that holds a FaultStack as the game's threads do.
enum class Thread { library, game };

struct HostFault {
    const char* name;
    const char* export_name;
    std::uint32_t delay_ms;
    const char* first_line; // what the report's first line starts with
    Thread thread = Thread::library;
    // The exported function that the library line names after the offset;
    // null when it names none (the fault is in a function of no export).
    const char* symbol = nullptr;
};

void PrintTo(const HostFault& row, std::ostream* out) { *out << row.name; }

constexpr const char* abort_line =
    "Host code faulted: SIGABRT (raised by the process: abort(), a failed assert or an uncaught exception)\n";

// The causes are the Linux manual's (sigaction(2)) for the si_code each
// fault raises on x86-64. An abort is named by the library's call of the C
// library: call_abort and failed_assert end in that call (objdump -d), so
// its return address is already past them.
const HostFault rows[] = {
    {"null_write_at_once", "fault_null_write", 0,
     "Host code faulted: SIGSEGV (address not mapped to object), a write to address 0x0000000000000000"},
    {"null_write_after_1_ms", "fault_null_write", 1,
     "Host code faulted: SIGSEGV (address not mapped to object), a write to address 0x0000000000000000"},
    {"null_write_after_4_ms", "fault_null_write", 4,
     "Host code faulted: SIGSEGV (address not mapped to object), a write to address 0x0000000000000000"},
    {"read_past_a_mapped_file", "fault_bus_error", 1, "Host code faulted: SIGBUS (nonexistent physical address"},
    {"integer_division_by_zero", "fault_divide_by_zero", 1, "Host code faulted: SIGFPE (integer divide by zero)"},
    {"illegal_instruction", "fault_illegal_instruction", 1, "Host code faulted: SIGILL (illegal operand)"},
    {"abort_at_once", "fault_abort", 0, abort_line, Thread::library, "call_abort"},
    {"abort_after_2_ms", "fault_abort", 2, abort_line, Thread::library, "call_abort"},
    {"failed_assert_at_once", "fault_failed_assert", 0, abort_line, Thread::library, "failed_assert"},
    {"failed_assert_after_2_ms", "fault_failed_assert", 2, abort_line, Thread::library, "failed_assert"},
    {"recursion_without_end_on_a_game_thread", "recurse_without_end", 0,
     "Host code exhausted its thread's stack (a recursion without end?): SIGSEGV (", Thread::game},
};

// A store to address 0 by the test's own code, as the processor makes it:
// in the sanitized build a plain one would end in the sanitizer's report of
// the null pointer instead.
void write_to_address_zero() { __asm__ volatile("movl $7, (%0)" : : "r"(std::uintptr_t{0}) : "memory"); }

void show_error_on_stderr(const std::string& text) { std::fprintf(stderr, "[shown] %s\n", text.c_str()); }

class host_fault_writes_saves : public ::testing::TestWithParam<HostFault> {
protected:
    host_fault_writes_saves() {
        fs::create_directories(folder.path() / "saves");
        std::ofstream(save_file(), std::ios::binary)
            .write(reinterpret_cast<const char*>(earlier_file.data()), static_cast<std::streamsize>(image_size));
    }

    fs::path save_file() const { return folder.path() / "saves" / "host_fault_game.bin"; }

    // In the child: the fault report, the save file and its writer as the
    // runtime and the game's start set them up; one save, which the writer
    // is still gathering.
    void start_and_save() {
        drummet::install_guest_fault_report();
        drummet::watch_guest_memory(memory.rdram());
        sorvath::set_error_callbacks({&show_error_on_stderr});
        drummet::register_app_data_dir(folder.path());
        drummet::start_save_thread(memory.rdram(), "host_fault_game", 3);
        drummet::report_host_faults();
        const std::vector<std::uint8_t> bytes = saved_bytes();
        for (std::uint32_t i = 0; i < bytes.size(); ++i)
            mem_u8(memory.rdram(), sign_extend_32(0x80200000 + i)) = bytes[i];
        drummet::save_dma_write(memory.rdram(), 0x80200000, 0, static_cast<std::uint32_t>(bytes.size()));
    }

    void expect_save_written() const {
        std::vector<std::uint8_t> expected = earlier_file;
        const std::vector<std::uint8_t> bytes = saved_bytes();
        std::copy(bytes.begin(), bytes.end(), expected.begin());
        EXPECT_EQ(file_bytes(save_file()), expected);
        EXPECT_EQ(file_bytes(fs::path(save_file().string() + ".bak")), earlier_file);
    }

    test_files::TempFolder folder{"host_fault"};
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
};

TEST_P(host_fault_writes_saves, the_save_is_written_and_the_report_names_the_mod) {
    const HostFault& row = GetParam();
    ASSERT_TRUE(memory);
    const forked_child::ChildRun run = forked_child::run_in_child([&] {
        start_and_save();
        drummet::LoadedNativeLibrary library =
            drummet::load_native_library(library_path, "host_fault_mod", "1.2.3-beta");
        if (!library.library.is_open()) {
            std::fprintf(stderr, "the library did not open: %s\n", library.library.error().c_str());
            return;
        }
        auto* start = reinterpret_cast<GuestFunction*>(library.library.symbol(row.export_name));
        if (start == nullptr) return;
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = row.delay_ms;
        if (row.thread == Thread::game) {
            std::thread([&] {
                const platform::FaultStack fault_stack;
                start(memory.rdram(), &ctx);
            }).join();
        } else {
            start(memory.rdram(), &ctx);
        }
        // The game goes on; only the fault ends it.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::fprintf(stderr, "the fault did not end the process\n");
    });

    EXPECT_TRUE(forked_child::exited_with(run, 1)) << run.status << "\n" << run.output;
    const std::size_t first = run.output.find(row.first_line);
    ASSERT_NE(first, std::string::npos) << run.output;
    const std::string report = run.output.substr(first);
    const std::string library = fs::absolute(library_path).string();
    const std::size_t library_line =
        report.find("\nMod: host_fault_mod 1.2.3-beta\nLibrary: " + library + ", at offset 0x");
    EXPECT_NE(library_line, std::string::npos) << report;
    if (row.symbol != nullptr && library_line != std::string::npos) {
        const std::size_t from = report.find("\nLibrary: ", library_line);
        const std::string line = report.substr(from, report.find('\n', from + 1) - from);
        EXPECT_NE(line.find(" (" + std::string(row.symbol) + " + 0x"), std::string::npos) << report;
    }
    EXPECT_NE(report.find("\nSaves: written; every save the game made is in " + save_file().string() + "\n"),
              std::string::npos)
        << report;
    // The same report reaches the message box, and the exit comes after it.
    EXPECT_NE(report.find("[shown] " + std::string(row.first_line)), std::string::npos) << report;
    EXPECT_NE(report.find("Exiting with exit status '1'. Function report_fault"), std::string::npos) << report;
    EXPECT_EQ(run.output.find("[Shutdown] Saves lost"), std::string::npos) << run.output;
    expect_save_written();
}

INSTANTIATE_TEST_SUITE_P(faults, host_fault_writes_saves, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<HostFault>& info) { return std::string(info.param.name); });

class host_fault_report : public host_fault_writes_saves {};

// Host code of no mod (the program's own): the report names the executable
// and no mod.
TEST_F(host_fault_report, a_fault_of_the_program_itself_names_no_mod) {
    ASSERT_TRUE(memory);
    const forked_child::ChildRun run = forked_child::run_in_child([&] {
        start_and_save();
        std::thread([] { write_to_address_zero(); }).join();
    });
    EXPECT_TRUE(forked_child::exited_with(run, 1)) << run.status << "\n" << run.output;
    const std::size_t first = run.output.find("Host code faulted: SIGSEGV (address not mapped to object)");
    ASSERT_NE(first, std::string::npos) << run.output;
    const std::string report = run.output.substr(first);
    EXPECT_EQ(report.find("\nMod: "), std::string::npos) << report;
    EXPECT_NE(report.find("\nLibrary: "), std::string::npos) << report;
    expect_save_written();
}

// The faulting thread holds standard error's lock, as a library that faults
// inside its own fprintf does: the report cannot print, and the process
// still ends, the saves written and the claim's words on standard error.
TEST_F(host_fault_report, a_fault_that_holds_the_output_still_ends_with_the_save_written) {
    ASSERT_TRUE(memory);
    const forked_child::ChildRun run = forked_child::run_in_child([&] {
        start_and_save();
        std::thread([] {
            flockfile(stderr);
            write_to_address_zero();
        }).join();
    });
    EXPECT_TRUE(forked_child::exited_with(run, 1)) << run.status << "\n" << run.output;
    EXPECT_NE(run.output.find("Host code faulted: SIGSEGV (address not mapped to object), a write to address "
                              "0x0000000000000000, instruction at 0x"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("[Shutdown] The fault's report could not be completed within 4.0 s"),
              std::string::npos)
        << run.output;
    expect_save_written();
}

// Before the game starts there is nothing to save: a fault of host code
// then ends the process by its signal, as it would without the program's
// handler.
struct EarlyFault {
    const char* name;
    void (*fault)();
    int signal;
};

void PrintTo(const EarlyFault& row, std::ostream* out) { *out << row.name; }

const EarlyFault early_faults[] = {
    {"null_write", write_to_address_zero, SIGSEGV},
    {"abort", [] { std::abort(); }, SIGABRT},
};

class host_fault_before_the_game : public ::testing::TestWithParam<EarlyFault> {};

TEST_P(host_fault_before_the_game, before_the_game_starts_a_host_fault_ends_by_its_signal) {
    const EarlyFault& row = GetParam();
    const forked_child::ChildRun run = forked_child::run_in_child([&] {
        drummet::install_guest_fault_report();
        std::thread(row.fault).join();
    });
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == row.signal) << run.status << "\n" << run.output;
    EXPECT_EQ(run.output.find("Host code faulted"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(faults, host_fault_before_the_game, ::testing::ValuesIn(early_faults),
                         [](const ::testing::TestParamInfo<EarlyFault>& info) { return std::string(info.param.name); });

// SIGABRT from another process is no fault of this one: once the game runs
// too, it ends the process by the signal.
TEST_F(host_fault_report, a_sigabrt_sent_by_another_process_ends_by_the_signal) {
    ASSERT_TRUE(memory);
    const forked_child::ChildRun run = forked_child::run_in_child([&] {
        start_and_save();
        const pid_t game = getpid();
        const pid_t sender = fork();
        if (sender == 0) {
            kill(game, SIGABRT);
            _exit(0);
        }
        if (sender > 0) waitpid(sender, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::fprintf(stderr, "the signal did not end the process\n");
    });
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.status << "\n" << run.output;
    EXPECT_EQ(run.output.find("Host code faulted"), std::string::npos) << run.output;
}

enum class Output { read, dead_pipe };

class host_fault_in_the_game : public ::testing::TestWithParam<Output> {
protected:
    void SetUp() override { ASSERT_FALSE(root.path().empty()); }

    // The mod folder: cvmod's files from the hook's object, the library, and
    // the manifest that names the library's export.
    ::testing::AssertionResult make_mod() const {
        const fs::path mod = data / "mods" / "host_fault_mod";
        fs::create_directories(mod);
        const x_test::ShellRun cvmod = x_test::run_shell(
            "'" CVMOD "' '" + (fs::path(MOD_FAULTS_FIXTURES) / "host_fault_hook.o").string() + "' '" + mod.string() +
            "'");
        if (cvmod.status != 0) return ::testing::AssertionFailure() << "cvmod failed: " << cvmod.output;
        fs::copy_file(library_path, mod / "host_fault_mod.so");
        std::ofstream(mod / "mod.json") << R"({"game_id": "corvane_testgame", "id": "host_fault_mod",)"
                                        << R"( "display_name": "Host fault", "version": "1.0.0", "authors": ["Ann"],)"
                                        << R"( "minimum_recomp_version": "0.0.1",)"
                                        << R"( "native_libraries": {"host_fault_mod": ["fault_after_save"]}})";
        return ::testing::AssertionSuccess();
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = x_test::headless_program_environment(data.string(), root.path().string(),
                                                                            (root.path() / "local").string());
        char address[16];
        std::snprintf(address, sizeof address, "%08X", testgame::memory::save_in);
        env.push_back(std::string("HOST_FAULT_SAVE_WATCH=") + address);
        return env;
    }

    void expect_the_save_on_disk() const {
        const std::vector<unsigned char> expected = testgame_save::written_start();
        std::vector<unsigned char> saved = file_bytes(data / "saves" / "corvane.testgame.bin");
        saved.resize(std::min(saved.size(), expected.size()));
        EXPECT_EQ(saved, expected);
    }

    test_files::TempFolder root{"host_fault_game"};
    fs::path data = root.path() / "data";
};

TEST_P(host_fault_in_the_game, the_game_ends_with_the_save_written_and_the_mod_named) {
    ASSERT_TRUE(make_mod());
    const std::vector<std::string> command{CORVANE_PROGRAM, "--rom", TESTGAME_ROM};
    if (GetParam() == Output::read) {
        x_test::Process program(command, environment());
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.wait_exit(x_test::Clock::now() + std::chrono::seconds(120)), 1) << program.output();
        const std::string& output = program.output();
        const std::size_t first =
            output.find("Host code faulted: SIGSEGV (address not mapped to object), a write to address "
                        "0x0000000000000000\nMod: host_fault_mod 1.0.0\nLibrary: ");
        ASSERT_NE(first, std::string::npos) << output;
        const std::string report = output.substr(first);
        EXPECT_NE(report.find("/mods/host_fault_mod/host_fault_mod.so, at offset 0x"), std::string::npos) << report;
        EXPECT_NE(report.find("\nSaves: written; every save the game made is in " +
                              (data / "saves" / "corvane.testgame.bin").string() + "\n"),
                  std::string::npos)
            << report;
    } else {
        int dead[2];
        ASSERT_EQ(pipe2(dead, O_CLOEXEC), 0);
        close(dead[0]);
        const pid_t pid = x_test::spawn_bound(command, environment(), dead[1], dead[1], SIGKILL);
        close(dead[1]);
        ASSERT_GT(pid, 0);
        int status = 0;
        const auto deadline = x_test::Clock::now() + std::chrono::seconds(120);
        while (waitpid(pid, &status, WNOHANG) == 0 && x_test::Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (x_test::Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    }
    expect_the_save_on_disk();
}

INSTANTIATE_TEST_SUITE_P(outputs, host_fault_in_the_game, ::testing::Values(Output::read, Output::dead_pipe),
                         [](const ::testing::TestParamInfo<Output>& info) {
                             return std::string(info.param == Output::read ? "output_read" : "output_to_a_dead_pipe");
                         });

} // namespace
