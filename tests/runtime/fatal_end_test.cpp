// Every fatal end after the game has started writes the saves it holds: a
// save transferred just before the end, while the save writer still waits
// out its burst, reaches the file, whichever way the program ends (a guest
// range refused, an exit through exit_with_error, a trap of translated code).
// A flush that cannot finish holds the end up no longer than its bound, and
// the saves it leaves behind are named. Each case runs in a forked child,
// which starts the save file as the game start does.

#include "forked_child.h"
#include "temp_folder.h"
#include "testgame_save.h"
#include "time_margins.h"

#include "drummet/cartridge.h"
#include "drummet/guest_heap.h"
#include "drummet/guest_memory.h"
#include "drummet/mod_hooks.h"
#include "drummet/runtime.h"
#include "recomp.h"
#include "sorvath/errors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Once set (in a child), the disk hangs: a sync of a file never returns. The
// program's own fsync calls reach this one, which the executable defines
// ahead of the C library's.
std::atomic<bool> disk_hangs{false};

} // namespace

extern "C" int fsync(int fd) {
    if (disk_hangs.load()) {
        while (true)
            pause();
    }
    static const auto library_fsync = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return library_fsync(fd);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using forked_child::exited_with;
using forked_child::run_in_child;

constexpr std::uint32_t save_type = 3; // SRAM, 32 KB
constexpr std::size_t image_size = 32768;
constexpr std::uint32_t source = 0x80200000;
constexpr std::uint32_t sram = 0x08000000;
// How long a fatal end waits for its flush (cartridge.h).
constexpr auto flush_bound = 2s;

using testgame_save::file_bytes;

// The 32 bytes the game saves, and what the file held before.
std::vector<std::uint8_t> saved_bytes() {
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < 32; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0xA0 ^ (i * 7)));
    return bytes;
}
const std::vector<std::uint8_t> earlier_file(image_size, 0x11);

class FatalEnd : public ::testing::Test {
protected:
    FatalEnd() {
        fs::create_directories(saves());
        std::ofstream(save_file(), std::ios::binary)
            .write(reinterpret_cast<const char*>(earlier_file.data()), static_cast<std::streamsize>(image_size));
    }

    fs::path saves() const { return folder.path() / "saves"; }
    fs::path save_file() const { return saves() / "fatal_game.bin"; }

    // In the child: the save file as the game start selects it and its
    // writer, then one save through the PI, as the game makes it; the
    // writer now gathers writes for 10 ms.
    void start_and_save() {
        drummet::register_app_data_dir(folder.path());
        drummet::start_save_thread(rdram(), "fatal_game", save_type);
        const std::vector<std::uint8_t> bytes = saved_bytes();
        for (std::uint32_t i = 0; i < bytes.size(); ++i)
            mem_u8(rdram(), sign_extend_32(source + i)) = bytes[i];
        drummet::do_dma(rdram(), 0, source, sram, static_cast<std::uint32_t>(bytes.size()), 1);
    }

    // The file holds the save over what it held before, written once: its
    // backup is the earlier file.
    void expect_save_written_once() const {
        std::vector<std::uint8_t> expected = earlier_file;
        const std::vector<std::uint8_t> bytes = saved_bytes();
        std::copy(bytes.begin(), bytes.end(), expected.begin());
        EXPECT_EQ(file_bytes(save_file()), expected);
        EXPECT_EQ(file_bytes(fs::path(save_file().string() + ".bak")), earlier_file);
    }

    std::uint8_t* rdram() { return memory.rdram(); }

    test_files::TempFolder folder{"fatal_end"};
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
};

struct Ending {
    const char* name;
    void (*end)(std::uint8_t* rdram);
    const char* says; // a line of what the end prints
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

const Ending endings[] = {
    {"pi_transfer_outside_guest_memory",
     [](std::uint8_t* rdram) { drummet::do_dma(rdram, 0, 0xC0000000, 0x10001000, 16, 0); },
     "Cartridge transfer outside guest memory: address 0xC0000000, size 0x00000010"},
    {"misaligned_pi_handle",
     [](std::uint8_t* rdram) {
         GuestContext ctx{};
         ctx.r4 = sign_extend_32(0x80100002);
         ctx.r5 = sign_extend_32(0x80100100);
         osEPiStartDma_recomp(rdram, &ctx);
     },
     "PI handle misaligned: address 0x80100002, alignment 4"},
    {"hook_slot_out_of_range",
     [](std::uint8_t* rdram) {
         GuestContext ctx{};
         drummet::run_hook(rdram, &ctx, 7);
     },
     "Encountered an error with loaded mods: hook slot out of bounds"},
    {"break_in_translated_code", [](std::uint8_t*) { do_break(0x80001234); },
     "Encountered break at original vram 0x80001234"},
    {"call_where_no_function_starts", [](std::uint8_t*) { get_function(0x80123450); },
     "Failed to find function at 0x80123450"},
    {"release_outside_the_heap",
     [](std::uint8_t* rdram) {
         GuestContext ctx{};
         ctx.r4 = sign_extend_32(0x80400000);
         recomp_free(rdram, &ctx);
     },
     "[heap] Invalid free of guest address 0x80400000: outside the heap"},
};

class fatal_end_writes_saves : public FatalEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(fatal_end_writes_saves, the_save_made_just_before_reaches_its_file) {
    ASSERT_TRUE(memory);
    const Ending& ending = GetParam();

    const forked_child::ChildRun run = run_in_child([&] {
        start_and_save();
        ending.end(rdram());
    });

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    EXPECT_NE(run.output.find(ending.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[Shutdown]"), std::string::npos) << run.output;
    expect_save_written_once();
}

INSTANTIATE_TEST_SUITE_P(endings, fatal_end_writes_saves, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

using fatal_end_writes_saves_within_bound = FatalEnd;

// The disk hangs: whoever writes the save (the flush of the fatal end, or
// the writer before it, holding the file's lock) waits in its sync for
// good, as on a network share whose server went away. The end waits out
// its bound, then goes all the same and names the saves it lost; the
// error's own line comes after, as every print of a fatal end does.
TEST_F(fatal_end_writes_saves_within_bound, a_flush_that_cannot_finish_holds_the_end_up_only_for_its_bound) {
    ASSERT_TRUE(memory);

    const auto started = Clock::now();
    const forked_child::ChildRun run = run_in_child([&] {
        disk_hangs.store(true);
        start_and_save();
        do_break(0x80001234);
    });
    const auto took = Clock::now() - started;

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    EXPECT_GE(took, flush_bound - 100ms) << run.output;
    EXPECT_LT(took, flush_bound + time_margins::prompt) << run.output;
    EXPECT_NE(run.output.find("[Shutdown] The save file could not be written within 2.0 s of the fatal error\n"
                              "[Shutdown] Saves lost: the game's latest saves could not be written to " +
                              save_file().string() + "\nEncountered break at original vram 0x80001234\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(file_bytes(save_file()), earlier_file);
}

// The side file the writer writes first is taken by a folder.
fs::path& blocked_side_file() {
    static fs::path path;
    return path;
}

// The writer's first write fails (a folder has its side file's place), and
// its report of the failure, once the folder is gone, ends the program on
// the writer's own thread: the end writes the save, once, and does not wait
// on the writer it runs on.
TEST_F(fatal_end_writes_saves_within_bound, a_fatal_end_on_the_save_writer_itself_writes_the_save) {
    ASSERT_TRUE(memory);
    blocked_side_file() = save_file().string() + ".temp";
    ASSERT_TRUE(fs::create_directory(blocked_side_file()));

    const auto started = Clock::now();
    const forked_child::ChildRun run = run_in_child([&] {
        sorvath::set_error_callbacks({[](const std::string&) {
            fs::remove(blocked_side_file());
            sorvath::exit_with_error("tests/runtime/fatal_end_test", 1, "end_on_report", 1);
        }});
        start_and_save();
        // The writer ends the process; a child still here has hung.
        std::this_thread::sleep_for(time_margins::hang);
    });
    const auto took = Clock::now() - started;

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    EXPECT_LT(took, time_margins::prompt) << run.output;
    EXPECT_NE(run.output.find("Failed to write to the save file."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Exiting with exit status '1'. Function end_on_report"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[Shutdown]"), std::string::npos) << run.output;
    expect_save_written_once();
}

// Before the game has started there is no save to write: the end is the
// report and the exit line alone.
TEST_F(fatal_end_writes_saves_within_bound, a_fatal_end_before_the_game_starts_has_nothing_to_write) {
    const forked_child::ChildRun run = run_in_child([] {
        sorvath::report_error("the start failed");
        sorvath::exit_with_error("tests/runtime/fatal_end_test", 2, "start", 1);
    });

    EXPECT_TRUE(exited_with(run, 1)) << run.status << "\n" << run.output;
    EXPECT_EQ(
        run.output,
        "the start failed\nExiting with exit status '1'. Function start, at file tests/runtime/fatal_end_test:2\n");
    EXPECT_EQ(file_bytes(save_file()), earlier_file);
}

} // namespace
