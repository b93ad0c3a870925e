// The program outlives its outputs: a reader of its output that goes away
// (a launcher that stops reading, `| head -n 3`), an output that fails
// (a full device) or is closed, and a file-size limit, end nothing. The
// game goes on and writes its save, and a quit ends with the usual status;
// a fatal end with a dead output writes the save before it prints.
//
// The outputs are tried on the program run for real without a display: the
// test game saves as soon as it starts. A file-size limit below the save
// would fail the software renderer's memory files too (the driver then
// faults before the game starts), and a fatal end needs a game that makes
// one: those two run the runtime's save road in a forked child, set up as
// the program's start sets up the process.

#include "child_process.h"
#include "forked_child.h"
#include "temp_folder.h"
#include "testgame_save.h"

#include "drummet/cartridge.h"
#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "platform/process.h"
#include "recomp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace x_test;

// Where one of the program's standard outputs goes.
enum class Output {
    dead_pipe,     // a pipe whose reader is gone before the program starts
    three_lines,   // a pipe whose reader takes three lines, then goes
    full_device,   // /dev/full: every write fails with ENOSPC
    closed,        // no file at all
    read_whole,    // a pipe the test reads to its end
};

struct Case {
    const char* name;
    Output output;
    Output errors;
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

const Case cases[] = {
    {"output_and_errors_to_a_dead_pipe", Output::dead_pipe, Output::dead_pipe},
    {"output_to_a_dead_pipe", Output::dead_pipe, Output::read_whole},
    {"a_reader_that_goes_after_three_lines", Output::three_lines, Output::three_lines},
    {"output_to_a_full_device_and_errors_closed", Output::full_device, Output::closed},
};

constexpr auto start_deadline = 120s;
constexpr auto quit_deadline = 60s;

// The program with standard output and error as the case says, bound to the
// test's thread; what it prints to a pipe the test reads comes back through
// `reader`.
struct Started {
    pid_t pid = -1;
    int reader = -1;
};

Started start(const Case& row, std::vector<std::string> argv, std::vector<std::string> env) {
    Started started;
    const auto used = [&](Output kind) { return row.output == kind || row.errors == kind; };
    int readable[2] = {-1, -1};
    int dead[2] = {-1, -1};
    if ((used(Output::read_whole) || used(Output::three_lines)) && pipe2(readable, O_CLOEXEC) != 0) return started;
    // A dead pipe is one nobody reads from: the test's end is closed first.
    if (used(Output::dead_pipe)) {
        if (pipe2(dead, O_CLOEXEC) != 0) return started;
        close(dead[0]);
    }
    const int full = used(Output::full_device) ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    const std::string program = find_program(argv[0]);
    std::vector<char*> arg_pointers = c_strings(argv);
    std::vector<char*> env_pointers = c_strings(env);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        const auto place = [&](Output where, int number) {
            switch (where) {
            case Output::full_device: dup2(full, number); break;
            case Output::closed: close(number); break;
            case Output::dead_pipe: dup2(dead[1], number); break;
            case Output::three_lines:
            case Output::read_whole: dup2(readable[1], number); break;
            }
        };
        place(row.output, STDOUT_FILENO);
        place(row.errors, STDERR_FILENO);
        // As from a shell: whatever the test process does with them.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        execve(program.c_str(), arg_pointers.data(), env_pointers.data());
        _exit(127);
    }
    for (const int end : {full, readable[1], dead[1]}) {
        if (end >= 0) close(end);
    }
    started.pid = pid;
    started.reader = readable[0];
    return started;
}

class closed_output : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_FALSE(root.path().empty()); }
    void TearDown() override {
        if (started.pid > 0) {
            kill(started.pid, SIGKILL);
            waitpid(started.pid, nullptr, 0);
        }
        if (started.reader >= 0) close(started.reader);
    }

    // Reads what the program printed for `time`; a reader of three lines
    // goes once it has them.
    void read_for(std::chrono::milliseconds time) {
        const auto deadline = Clock::now() + time;
        while (started.reader >= 0 && read_some(started.reader, printed, deadline)) {
            if (GetParam().output == Output::three_lines &&
                std::count(printed.begin(), printed.end(), '\n') >= 3) {
                close(started.reader);
                started.reader = -1;
            }
        }
        if (started.reader < 0) std::this_thread::sleep_for(deadline - Clock::now());
    }

    // True once the save file holds the test game's save, with the program
    // still running.
    bool wait_for_the_save() {
        const auto deadline = Clock::now() + start_deadline;
        const std::vector<unsigned char> expected = testgame_save::written_start();
        while (Clock::now() < deadline) {
            const std::vector<unsigned char> saved = testgame_save::file_bytes(save);
            if (saved.size() >= expected.size() && std::equal(expected.begin(), expected.end(), saved.begin())) {
                return true;
            }
            if (waitpid(started.pid, &raw_status, WNOHANG) == started.pid) {
                started.pid = -1;
                return false;
            }
            read_for(100ms);
        }
        return false;
    }

    // The process's end, by the deadline; -1 while it runs.
    int wait_end() {
        const auto deadline = Clock::now() + quit_deadline;
        while (Clock::now() < deadline) {
            if (waitpid(started.pid, &raw_status, WNOHANG) == started.pid) {
                started.pid = -1;
                return raw_status;
            }
            read_for(50ms);
        }
        return -1;
    }

    static std::string describe(int status) {
        if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
        if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
        return "still running";
    }

    test_files::TempFolder root{"cv_closed_output"};
    fs::path data = root.path() / "data";
    fs::path save = data / "saves" / "corvane.testgame.bin";
    Started started;
    std::string printed;
    int raw_status = 0;
};

// The signals of a lost output and of a file-size limit, which the running
// program catches (the bits of /proc/<pid>/status's SigCgt).
bool catches(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal_number - 1) & 1) != 0;
    }
    return false;
}

TEST_P(closed_output, the_game_goes_on_saves_and_quits_with_its_usual_status) {
    started = start(GetParam(), {CORVANE_PROGRAM, "--rom", TESTGAME_ROM},
                    headless_program_environment(data.string(), root.path().string(), (root.path() / "local").string()));
    ASSERT_GT(started.pid, 0);
    ASSERT_TRUE(wait_for_the_save()) << "the program " << describe(raw_status)
                                     << " before its save reached the file; it printed:\n"
                                     << printed;
    EXPECT_TRUE(catches(started.pid, SIGPIPE) && catches(started.pid, SIGXFSZ));
    kill(started.pid, SIGTERM);
    const int status = wait_end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << describe(status) << ", not a quit with status 0; it printed:\n"
        << printed;
    EXPECT_EQ(printed.find("Exiting with exit status"), std::string::npos) << "not a fatal error:\n" << printed;
}

INSTANTIATE_TEST_SUITE_P(outputs, closed_output, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The runtime's save road in a forked child whose process is set up as the
// program's start sets it up, SIGPIPE and SIGXFSZ at their defaults before.
class closed_output_saves : public ::testing::Test {
protected:
    closed_output_saves() {
        fs::create_directories(saves());
        std::ofstream(save_file(), std::ios::binary) << earlier;
    }

    fs::path saves() const { return folder.path() / "saves"; }
    fs::path save_file() const { return saves() / "outputs_game.bin"; }

    // In the child: one save, which the writer is still gathering; the
    // process set up as the program's start sets it up, unless `as_program`
    // is false.
    void start_and_save(bool as_program = true) {
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (as_program) platform::outlive_lost_outputs();
        drummet::register_app_data_dir(folder.path());
        drummet::start_save_thread(memory.rdram(), "outputs_game", 3);
        for (std::uint32_t i = 0; i < 32; ++i)
            mem_u8(memory.rdram(), sign_extend_32(0x80200000 + i)) = static_cast<std::uint8_t>(0x71 + i);
        drummet::save_dma_write(memory.rdram(), 0x80200000, 0, 32);
    }

    std::string saved_start() const {
        std::ifstream in(save_file(), std::ios::binary);
        std::string bytes(32, '\0');
        in.read(bytes.data(), 32);
        return bytes;
    }
    static std::string expected_start() {
        std::string bytes;
        for (int i = 0; i < 32; ++i)
            bytes.push_back(static_cast<char>(0x71 + i));
        return bytes;
    }

    const std::string earlier = std::string(32768, 'E');
    test_files::TempFolder folder{"cv_closed_output_saves"};
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
};

// Standard output and error go to a pipe nobody reads when the game makes a
// fatal error just after a save: the save is written all the same, and the
// end comes with the fatal error's status. In a process that does not
// outlive its outputs (a host of the runtime other than the program) the
// first print kills it, and the save is on disk by then.
TEST_F(closed_output_saves, a_fatal_end_with_a_dead_output_writes_the_save_before_it_prints) {
    ASSERT_TRUE(memory);
    for (const bool as_program : {true, false}) {
        SCOPED_TRACE(as_program ? "as the program" : "SIGPIPE at its default");
        std::ofstream(save_file(), std::ios::binary) << earlier;
        const forked_child::ChildRun run = forked_child::run_in_child([&] {
            int dead[2];
            if (pipe(dead) != 0) _exit(3);
            close(dead[0]);
            dup2(dead[1], STDOUT_FILENO);
            dup2(dead[1], STDERR_FILENO);
            start_and_save(as_program);
            // Printed and unflushed: the end would flush it into the dead pipe.
            std::printf("a line on its way out\n");
            drummet::do_dma(memory.rdram(), 0, 0xC0000000, 0x10001000, 16, 0);
        });
        if (as_program) {
            EXPECT_TRUE(forked_child::exited_with(run, 1)) << run.status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGPIPE) << run.status;
        }
        EXPECT_EQ(saved_start(), expected_start());
    }
}

// A file-size limit below the save, SIGXFSZ at its default: the write fails
// as on a full disk and is told with the system's reason and the side file
// that took no more; the process goes on, and the file keeps what it held.
TEST_F(closed_output_saves, a_file_size_limit_below_the_save_fails_the_write_and_ends_nothing) {
    ASSERT_TRUE(memory);
    const forked_child::ChildRun run = forked_child::run_in_child([&] {
        const rlimit limit{16 * 1024, 16 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        start_and_save();
        drummet::flush_save_file();
        std::fprintf(stderr, "the game went on\n");
    });
    EXPECT_TRUE(forked_child::exited_with(run, 0)) << run.status << "\n" << run.output;
    EXPECT_NE(run.output.find(save_file().string() + ".temp: File too large\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the game went on"), std::string::npos) << run.output;
    std::ifstream in(save_file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
}

} // namespace
