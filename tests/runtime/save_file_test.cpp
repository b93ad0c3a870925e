// The save file: bursts of SRAM writes reach the disk once, switching the file
// keeps every write, refused names, write failures, their reasons and the
// saves they lose, writes around the writer's stop at shutdown, and save
// files that cannot be read, which are never written over.

#include "cartridge_fixture.h"
#include "file_size_limit.h"
#include "own_process.h"
#include "unprivileged_process.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace {

using namespace cartridge_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t source = 0x80200000;
constexpr std::uint32_t readback = 0x80210000;
constexpr std::size_t save_size = 32768; // save type 3

class SaveFileTest : public CartridgeTest {
protected:
    void save_write(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
        put_bytes(source, bytes);
        drummet::save_dma_write(rdram, source, offset, static_cast<std::uint32_t>(bytes.size()));
    }
    // What the game reads back from the save image.
    std::vector<std::uint8_t> save_read(std::uint32_t offset, std::uint32_t size) {
        drummet::do_dma(rdram, 0, readback, 0x08000000 + offset, size, 0);
        return get_bytes(readback, size);
    }
    static std::vector<std::uint8_t> prefix(const fs::path& path, std::size_t size) {
        std::vector<std::uint8_t> bytes = file_bytes(path);
        bytes.resize(std::min(bytes.size(), size));
        return bytes;
    }
    static fs::path side(const fs::path& path, const char* suffix) { return fs::path(path.string() + suffix); }
};

// Every case needs the writer running: each runs in a process of its own,
// and only there is the writer started.
class SaveFiles : public SaveFileTest {
protected:
    void SetUp() override {
        SaveFileTest::SetUp();
        if (own_process::case_alone()) start(3);
    }
};

TEST_F(SaveFiles, save_file_burst_of_ten_writes_is_written_once_10ms_after_the_last) {
    own_process::run([&] {
        // A scheduler that holds the test back for a whole burst gap splits the
        // burst legitimately: such a run proves nothing and is repeated under a
        // fresh name.
        for (int attempt = 0; attempt < 20; ++attempt) {
            ASSERT_TRUE(drummet::switch_save_file("", "burst_" + std::to_string(attempt)));
            const fs::path path = drummet::get_save_file_path();
            bool steady = true, written_early = false;
            Clock::time_point previous_begin, last_begin;
            for (std::uint8_t i = 0; i < 10; ++i) {
                if (i > 0) std::this_thread::sleep_for(1ms);
                const Clock::time_point begin = Clock::now();
                written_early |= fs::exists(path);
                save_write(0x10, std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i + 1)));
                if (i > 0 && Clock::now() - previous_begin > 8ms) steady = false;
                previous_begin = last_begin = begin;
            }
            ASSERT_TRUE(eventually([&] { return fs::exists(path); })) << "the burst was never written";
            const Clock::duration delay = Clock::now() - last_begin;
            // A second write would have kept the first one as the backup.
            std::this_thread::sleep_for(30ms);
            if (!steady) continue;
            EXPECT_FALSE(written_early);
            EXPECT_FALSE(fs::exists(side(path, ".bak"))) << "written more than once";
            EXPECT_GE(delay, 9ms);
            EXPECT_LT(delay, 1s);
            const std::vector<std::uint8_t> file = file_bytes(path);
            ASSERT_EQ(file.size(), save_size);
            EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 0x10, file.begin() + 0x20),
                      std::vector<std::uint8_t>(16, 10)); // the last write's bytes
            return;
        }
        GTEST_SKIP() << "the machine never kept the test's 1 ms steps";
    });
}

TEST_F(SaveFiles, save_file_switch_writes_pending_data_then_loads_the_new_file) {
    own_process::run([&] {
        const std::vector<std::uint8_t> stored(save_size, 0x5C);
        const std::vector<std::uint8_t> backed_up(save_size, 0xB4);
        struct Row {
            const char* name;
            const char* subfolder;
            std::vector<std::uint8_t> file, backup; // empty: absent
            std::uint8_t first, last;               // image bytes 0 and 0x7FFF after the switch
        };
        const Row rows[] = {
            {"the file", "mod_a", stored, backed_up, 0x5C, 0x5C},
            {"only its backup", "mod_b", {}, backed_up, 0xB4, 0xB4},
            {"neither", "mod_c", {}, {}, 0, 0},
            {"a file shorter than the image", "mod_d", {0x71, 0x72}, {}, 0x71, 0},
            {"no subfolder", "", stored, {}, 0x5C, 0x5C},
        };
        std::uint8_t marker = 0xE0;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const fs::path new_path = saves() / row.subfolder / "slot.bin";
            if (!row.file.empty()) write_file(new_path, row.file);
            if (!row.backup.empty()) write_file(side(new_path, ".bak"), row.backup);

            const fs::path old_path = drummet::get_save_file_path();
            ++marker;
            save_write(0, std::vector<std::uint8_t>(32, marker));
            save_write(save_size - 1, {marker});
            ASSERT_TRUE(drummet::switch_save_file(row.subfolder, "slot"));

            EXPECT_EQ(prefix(old_path, 32), std::vector<std::uint8_t>(32, marker))
                << "pending writes missed the old file";
            EXPECT_EQ(drummet::get_save_file_path(), new_path);
            EXPECT_EQ(save_read(0, 1), std::vector<std::uint8_t>{row.first});
            EXPECT_EQ(save_read(save_size - 1, 1), std::vector<std::uint8_t>{row.last});
        }
        EXPECT_TRUE(reported_errors().empty());
    });
}

TEST_F(SaveFiles, save_file_switch_keeps_every_write_of_long_bursts) {
    own_process::run([&] {
        // More writes than one writer cycle takes: the ones past the cap are
        // still owed to the old file when the switch comes.
        for (std::uint8_t round = 1; round <= 16; ++round) {
            const fs::path old_path = drummet::get_save_file_path();
            for (std::uint32_t i = 0; i < 300; ++i) save_write(i, {round});
            ASSERT_TRUE(drummet::switch_save_file("", "round_" + std::to_string(round)));
            EXPECT_EQ(prefix(old_path, 300), std::vector<std::uint8_t>(300, round)) << "round " << int(round);
        }
    });
}

TEST_F(SaveFiles, save_file_switch_refuses_names_that_are_not_plain) {
    own_process::run([&] {
        save_write(0, {0x42});
        const fs::path before = drummet::get_save_file_path();
        struct Row {
            std::string subfolder, name;
        };
        const Row refused[] = {
            {"", ""},
            {"", "."},
            {"", ".."},
            {"", "../escape"},
            {"", "/tmp/escape"},
            {"", "a\\b"},
            {"", std::string("a\0b", 3)},
            {"", std::string(256, 'n')},
            {"..", "slot"},
            {".", "slot"},
            {"a/b", "slot"},
            {"/abs", "slot"},
            {"a\\b", "slot"},
            {std::string("m\0d", 3), "slot"},
            {std::string(256, 's'), "slot"},
        };
        for (const Row& row : refused) {
            SCOPED_TRACE("subfolder \"" + row.subfolder + "\" name \"" + row.name + "\"");
            const std::size_t errors_before = reported_errors().size();
            EXPECT_FALSE(drummet::switch_save_file(row.subfolder, row.name));
            EXPECT_EQ(reported_errors().size(), errors_before + 1);
            EXPECT_EQ(drummet::get_save_file_path(), before);
            EXPECT_EQ(save_read(0, 1), std::vector<std::uint8_t>{0x42});
        }
        EXPECT_EQ(reported_errors().front(),
                  "Refused to switch the save file to subfolder \"\", name \"\": both must be plain file names");
        EXPECT_FALSE(fs::exists(data / "escape.bin"));

        const Row accepted[] = {
            {"", "slot"},
            {"mod.id", "x..y"},
            {"", std::string(255, 'n')},
        };
        for (const Row& row : accepted) {
            SCOPED_TRACE("subfolder \"" + row.subfolder + "\" name \"" + row.name + "\"");
            EXPECT_TRUE(drummet::switch_save_file(row.subfolder, row.name));
            EXPECT_EQ(drummet::get_save_file_path().filename(), row.name + ".bin");
        }
    });
}

TEST_F(SaveFiles, save_file_write_failure_is_reported_and_the_game_goes_on) {
    own_process::run([&] {
        const fs::path path = drummet::get_save_file_path();
        // A read-only folder does not stop root, under which CI runs; a folder in
        // the side file's place makes the write fail for every user, and the
        // report names it.
        fs::create_directories(side(path, ".temp"));
        save_write(0, {1, 2, 3, 4});
        ASSERT_TRUE(eventually([] { return !reported_errors().empty(); }));
        EXPECT_EQ(reported_errors().front(),
                  "Failed to write to the save file. Check your file permissions and whether the save folder has been "
                  "moved to Dropbox or similar, as this can cause issues.\n" +
                      side(path, ".temp").string() + ": " + std::strerror(EISDIR));
        EXPECT_FALSE(fs::exists(path));

        fs::remove(side(path, ".temp"));
        save_write(4, {5, 6, 7, 8});
        EXPECT_EQ(save_read(0, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        ASSERT_TRUE(eventually([&] { return fs::exists(path); }));
        EXPECT_EQ(prefix(path, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    });
}

TEST_F(SaveFiles, save_file_writes_after_the_writer_stopped_reach_the_disk) {
    own_process::run([&] {
        const fs::path path = drummet::get_save_file_path();
        drummet::request_exit();
        // The writer sees the exit flag within one 10 ms cycle.
        std::this_thread::sleep_for(100ms);
        save_write(0, {0x11, 0x22});
        drummet::join_save_thread();
        EXPECT_EQ(prefix(path, 2), (std::vector<std::uint8_t>{0x11, 0x22}));

        // A game thread that outlives the shutdown still saves.
        save_write(2, {0x33});
        EXPECT_EQ(prefix(path, 3), (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    });
}

TEST_F(SaveFiles, save_file_switch_after_the_writer_stopped_does_not_block) {
    own_process::run([&] {
        const fs::path old_path = drummet::get_save_file_path();
        save_write(0, {0x0A});
        stop_writer();
        save_write(1, {0x0B});

        // Shared, so that a switch that never returns outlives the test safely.
        auto switched = std::make_shared<std::promise<bool>>();
        std::future<bool> result = switched->get_future();
        std::thread([switched] { switched->set_value(drummet::switch_save_file("mod", "after_stop")); }).detach();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "switch_save_file blocked";
        EXPECT_TRUE(result.get());
        EXPECT_EQ(prefix(old_path, 2), (std::vector<std::uint8_t>{0x0A, 0x0B}));
        EXPECT_EQ(drummet::get_save_file_path(), saves() / "mod" / "after_stop.bin");
        EXPECT_EQ(save_read(0, 2), (std::vector<std::uint8_t>{0, 0}));
    });
}

// --- Saves that are lost ------------------------------------------------------

constexpr const char* write_failed_text =
    "Failed to write to the save file. Check your file permissions and whether the save folder has been moved to "
    "Dropbox or similar, as this can cause issues.";

std::string lost_line(const fs::path& path) {
    return "[Shutdown] Saves lost: the game's latest saves could not be written to " + path.string() + "\n";
}

// The report of a failed write: the sentence, then the path that refused (the
// save file, or the side file the write went to) and the system's reason in
// its own words.
std::string write_failure(const fs::path& path, int error) {
    return std::string(write_failed_text) + "\n" + path.string() + ": " + std::strerror(error);
}

// A full folder: the process's file-size limit, half the image, fails every
// write part-way with EFBIG as a full disk fails it with ENOSPC, even for
// root; the report names the side file that was cut. The failure is told
// once through the error callback however often the write is tried again
// (the next bursts, the writer's stop and the join at exit); the file keeps
// its previous content and no side file is left; the exit summary names the
// file once. The program's status 1 follows from report_lost_saves
// (program_saves_test runs it on a read-only folder and file).
TEST_F(SaveFiles, save_lost_status_full_folder_is_told_once_and_leaves_no_side_file) {
    own_process::run([&] {
        const fs::path path = drummet::get_save_file_path();
        save_write(0, {0x5A});
        ASSERT_TRUE(eventually([&] { return fs::exists(path); }));
        std::this_thread::sleep_for(30ms); // the burst's write is over
        const std::vector<std::uint8_t> previous = file_bytes(path);
        ASSERT_EQ(previous.size(), save_size);

        bool told = false;
        std::size_t told_before_exit = 0;
        std::string printed;
        {
            // Asserting waits until the limit is lifted: the case's output
            // goes to a file, which the limit would cut.
            test_files::FileSizeLimit limit(save_size / 2);
            ::testing::internal::CaptureStderr();
            save_write(0, {1, 2, 3, 4});
            told = limit.applied() && eventually([] { return !reported_errors().empty(); });
            // Each a burst of its own, each written and failing again.
            for (std::uint8_t i = 0; i < 3; ++i) {
                save_write(8 + i, {i});
                std::this_thread::sleep_for(50ms);
            }
            told_before_exit = reported_errors().size();
            drummet::request_exit();
            drummet::join_save_thread();
            printed = ::testing::internal::GetCapturedStderr();
        }
        ASSERT_TRUE(told) << "the failure was never told";
        EXPECT_EQ(told_before_exit, 1u);
        EXPECT_EQ(reported_errors(), std::vector<std::string>{write_failure(side(path, ".temp"), EFBIG)});
        // report_error prints what it hands to the callback; nothing else was
        // printed, at exit neither.
        EXPECT_EQ(printed, write_failure(side(path, ".temp"), EFBIG) + "\n");

        EXPECT_EQ(file_bytes(path), previous);
        EXPECT_FALSE(fs::exists(side(path, ".temp"))) << "the cut side file was left behind";
        EXPECT_EQ(save_read(0, 4), (std::vector<std::uint8_t>{1, 2, 3, 4})) << "the game goes on from its image";

        EXPECT_EQ(drummet::lost_save_files(), std::vector<fs::path>{path});
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(drummet::report_lost_saves());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), lost_line(path));
    });
}

// A failure is told once for each run of failures of a file: a write that
// lands ends it, and then nothing is lost. A switch away from a file whose
// last write failed loses what it lacked; the exit summary names that file,
// and a later file that was written loses nothing. A folder in the side
// file's place fails the write, even for root, and is not the writer's to
// remove.
TEST_F(SaveFiles, save_lost_status_failures_told_once_a_run_and_lost_only_when_dropped) {
    own_process::run([&] {
        const fs::path first = drummet::get_save_file_path();
        fs::create_directories(side(first, ".temp"));
        save_write(0, {1});
        ASSERT_TRUE(eventually([] { return reported_errors().size() == 1; }));
        save_write(1, {2});
        std::this_thread::sleep_for(50ms);
        drummet::flush_save_file();
        EXPECT_EQ(reported_errors().size(), 1u) << "retries of a failing file are not told again";
        EXPECT_TRUE(fs::is_directory(side(first, ".temp")));

        fs::remove(side(first, ".temp"));
        drummet::flush_save_file();
        EXPECT_EQ(prefix(first, 2), (std::vector<std::uint8_t>{1, 2}));
        EXPECT_TRUE(drummet::lost_save_files().empty()) << "the write that landed holds every save";

        // A new run of failures is told again; the switch drops what the file lacks.
        fs::create_directories(side(first, ".temp"));
        save_write(2, {3});
        ASSERT_TRUE(eventually([] { return reported_errors().size() == 2; }));
        ASSERT_TRUE(drummet::switch_save_file("mod", "second"));
        EXPECT_EQ(reported_errors().size(), 2u) << "the switch's own try was not told again";
        EXPECT_EQ(prefix(first, 3), (std::vector<std::uint8_t>{1, 2, 0})) << "the old file kept its last good content";
        EXPECT_EQ(drummet::lost_save_files(), std::vector<fs::path>{first});

        const fs::path second = drummet::get_save_file_path();
        save_write(0, {4});
        drummet::request_exit();
        drummet::join_save_thread();
        EXPECT_EQ(prefix(second, 1), std::vector<std::uint8_t>{4});
        EXPECT_EQ(drummet::lost_save_files(), std::vector<fs::path>{first});
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(drummet::report_lost_saves());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), lost_line(first));
        fs::remove(side(first, ".temp"));
    });
}

// Nothing failed: the exit summary says nothing and the status stays 0.
TEST_F(SaveFiles, save_lost_status_nothing_lost_when_every_write_landed) {
    own_process::run([&] {
        save_write(0, {7});
        drummet::request_exit();
        drummet::join_save_thread();
        EXPECT_EQ(prefix(drummet::get_save_file_path(), 1), std::vector<std::uint8_t>{7});
        EXPECT_TRUE(drummet::lost_save_files().empty());
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(drummet::report_lost_saves());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    });
}

// --- Faults around the writer ------------------------------------------------

// The user's error callback as a message box that cannot be shown may behave:
// it throws, on every thread but the test's own ones, so on the save writer.
// Every text is still recorded.
thread_local bool on_test_side = false;
void record_error_and_throw_off_the_test_side(const std::string& text) {
    record_error(text);
    if (!on_test_side) throw std::runtime_error("the message box failed");
}

TEST_F(SaveFiles, save_thread_faults_writer_survives_a_throwing_write_and_ends_at_exit) {
    own_process::run([&] {
        on_test_side = true;
        sorvath::set_error_callbacks({record_error_and_throw_off_the_test_side});
        const fs::path path = drummet::get_save_file_path();
        // A folder in the side file's place fails the write, even for root.
        fs::create_directories(side(path, ".temp"));
        ::testing::internal::CaptureStderr();
        save_write(0, {1, 2, 3, 4});
        ASSERT_TRUE(eventually([] { return !reported_errors().empty(); }));

        fs::remove(side(path, ".temp"));
        save_write(4, {5, 6, 7, 8});
        ASSERT_TRUE(eventually([&] { return fs::exists(path); })) << "the writer wrote nothing more";
        EXPECT_EQ(prefix(path, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

        drummet::request_exit();
        // Shared, so that a join that never returns outlives the test safely.
        auto joined = std::make_shared<std::promise<void>>();
        std::future<void> done = joined->get_future();
        std::thread([joined] {
            drummet::join_save_thread();
            joined->set_value();
        }).detach();
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "the writer did not end";
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("[WARN] The save writer failed while writing the save file: the message box failed\n"),
                  std::string::npos)
            << errors;
    });
}

// A switch waits for the writer to flush; a flush that throws still answers it.
TEST_F(SaveFiles, save_thread_faults_switch_is_answered_when_the_flush_throws) {
    own_process::run([&] {
        on_test_side = true;
        sorvath::set_error_callbacks({record_error_and_throw_off_the_test_side});
        const fs::path old_path = drummet::get_save_file_path();
        fs::create_directories(side(old_path, ".temp"));
        save_write(0, {0x0C});

        auto switched = std::make_shared<std::promise<bool>>();
        std::future<bool> result = switched->get_future();
        std::thread([switched] {
            on_test_side = true;
            switched->set_value(drummet::switch_save_file("mod", "after_fault"));
        }).detach();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "switch_save_file blocked";
        EXPECT_TRUE(result.get());
        EXPECT_EQ(drummet::get_save_file_path(), saves() / "mod" / "after_fault.bin");
        fs::remove(side(old_path, ".temp"));
    });
}

// The runtime joins the writer at shutdown even when it had to leave the
// start thread running (a game thread would not stop); that thread may reach
// the writer's start only later, or at the same moment.
// The runtime joins the writer once: so do these cases, leaving out the
// fixture's own stop, so that a writer started after the join is still there
// when the process ends.
class LateSaveWriter : public SaveFileTest {
protected:
    void TearDown() override {
        fs::remove_all(data);
        folder_of_this_process().clear();
    }
};

TEST_F(LateSaveWriter, save_thread_faults_start_after_the_join_starts_no_writer) {
    own_process::run([&] {
        drummet::request_exit();
        drummet::join_save_thread();
        std::thread([&] { start(3); }).join();
        // No writer is left to outlive the process, and saves go to the file
        // at once.
        save_write(0, {0x5A});
        EXPECT_EQ(prefix(drummet::get_save_file_path(), 1), std::vector<std::uint8_t>{0x5A});
    });
}

TEST_F(LateSaveWriter, save_thread_faults_join_racing_the_start) {
    own_process::run([&] {
        drummet::request_exit();
        std::thread late_start([&] { start(3); });
        drummet::join_save_thread();
        late_start.join();
        save_write(0, {0x5B});
        EXPECT_EQ(prefix(drummet::get_save_file_path(), 1), std::vector<std::uint8_t>{0x5B});
    });
}

// --- Why a save failed --------------------------------------------------------

// A mount namespace of this thread's own, private, so that the mounts made
// in it are seen by no other process; threads started later share it, so
// it comes before the writer starts. Empty when made, else why not.
std::string own_mount_namespace() {
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("the kernel refused the test a mount namespace of its own: ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("the mounts could not be made private: ") + std::strerror(errno);
    }
    return {};
}

// A mount made by a case, gone when the case ends, so that its folder can
// be removed.
class CaseMount {
public:
    explicit CaseMount(fs::path at) : at_(std::move(at)) {}
    CaseMount(const CaseMount&) = delete;
    CaseMount& operator=(const CaseMount&) = delete;
    ~CaseMount() { umount2(at_.c_str(), MNT_DETACH); }

private:
    fs::path at_;
};

// How the saves folder is broken once the game has loaded its save.
enum class Breakage : std::uint8_t {
    read_only_folder_and_file, // their permission bits, for an unprivileged user
    full_disk,                 // a tmpfs with room for the save but not for its side file
    read_only_mount,           // a read-only bind mount of the folder
    file_size_limit,           // RLIMIT_FSIZE at half the save
    side_file_folder,          // a folder where the side file goes
    save_became_folder         // the save file replaced by a folder after it was read
};

struct FailureRow {
    const char* name;
    Breakage breakage;
    const char* refused; // the path the report names: the save, or it with this suffix
    int error;           // the errno whose text the report ends with
};

// A folder that takes no side file while the save itself is writable is no
// failure: the save is written in place (linked_save_file_test).
constexpr FailureRow failure_rows[] = {
    {"read_only_folder_and_file", Breakage::read_only_folder_and_file, "", EACCES},
    {"full_disk", Breakage::full_disk, ".temp", ENOSPC},
    {"read_only_file_system", Breakage::read_only_mount, "", EROFS},
    {"file_size_limit", Breakage::file_size_limit, ".temp", EFBIG},
    {"folder_in_the_side_file_place", Breakage::side_file_folder, ".temp", EISDIR},
    {"folder_in_the_save_place", Breakage::save_became_folder, "", EISDIR},
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class SaveFailureReason : public SaveFileTest, public ::testing::WithParamInterface<FailureRow> {};

// The report names the path that refused (the save file, or the side file
// where that was made but could not be written whole) and the system's
// reason for the step that failed, once; the file keeps its content, no side
// file of the writer's is left, and the exit summary names the save file.
TEST_P(SaveFailureReason, names_the_file_and_the_reason) {
    own_process::run([&] {
        const FailureRow& row = GetParam();
        const fs::path path = saves() / (std::string(game_id) + ".bin");
        const fs::path temp = side(path, ".temp");
        const std::vector<std::uint8_t> previous(save_size, 0x3C);
        fs::create_directories(saves());

        std::optional<CaseMount> mounted;
        if (row.breakage == Breakage::full_disk || row.breakage == Breakage::read_only_mount) {
            const std::string refused = own_mount_namespace();
            if (!refused.empty()) GTEST_SKIP() << refused;
        }
        if (row.breakage == Breakage::full_disk) {
            // Ten pages: the save takes eight, its side file cannot get more
            // than the two left.
            if (mount("tmpfs", saves().c_str(), "tmpfs", 0, "size=40k") != 0) {
                GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
            }
            mounted.emplace(saves());
        }
        write_file(path, previous);
        if (row.breakage == Breakage::read_only_mount) {
            if (mount(saves().c_str(), saves().c_str(), nullptr, MS_BIND, nullptr) != 0) {
                GTEST_SKIP() << "no bind mount could be made: " << std::strerror(errno);
            }
            mounted.emplace(saves());
            ASSERT_EQ(mount(nullptr, saves().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        }
        if (row.breakage == Breakage::read_only_folder_and_file) {
            ASSERT_TRUE(test_users::become_unprivileged(data)) << "the test could not run as an unprivileged user";
        }

        start(3);
        ASSERT_EQ(save_read(0, 1), std::vector<std::uint8_t>{0x3C});
        switch (row.breakage) {
        case Breakage::read_only_folder_and_file:
            fs::permissions(saves(), fs::perms::owner_write, fs::perm_options::remove);
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
            break;
        case Breakage::side_file_folder:
            fs::create_directories(temp);
            break;
        case Breakage::save_became_folder:
            fs::remove(path);
            fs::create_directories(path);
            break;
        default:
            break;
        }

        bool told;
        {
            // Asserting waits until the limit is lifted: the case's output
            // goes to a file, which the limit would cut.
            std::optional<test_files::FileSizeLimit> limit;
            if (row.breakage == Breakage::file_size_limit) limit.emplace(save_size / 2);
            save_write(0, {1, 2, 3, 4});
            told = eventually([] { return !reported_errors().empty(); });
            drummet::request_exit();
            drummet::join_save_thread();
        }
        std::error_code ignored; // a read-only mount refuses it
        fs::permissions(saves(), fs::perms::owner_all, fs::perm_options::add, ignored);
        ASSERT_TRUE(told) << "the failure was never told";
        EXPECT_EQ(reported_errors(), std::vector<std::string>{write_failure(side(path, row.refused), row.error)});

        if (row.breakage == Breakage::save_became_folder) {
            EXPECT_TRUE(fs::is_empty(path)) << "the folder is not the writer's";
        } else {
            EXPECT_EQ(file_bytes(path), previous);
        }
        if (row.breakage == Breakage::side_file_folder) {
            EXPECT_TRUE(fs::is_empty(temp)) << "the folder is not the writer's";
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << "the side file was left behind";
        }
        EXPECT_EQ(drummet::lost_save_files(), std::vector<fs::path>{path});
    });
}

INSTANTIATE_TEST_SUITE_P(save_failure_reason, SaveFailureReason, ::testing::ValuesIn(failure_rows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

// --- Saves that cannot be read ------------------------------------------------

constexpr const char* read_failed_text =
    "Failed to read the save file. It is kept as it is: nothing the game saves in this session will be written to it "
    "or to its backup. Check the file and its permissions, then start the game again.";

// What can stand at the save file's or its backup's place.
enum class Entry : std::uint8_t {
    absent,
    readable,
    no_permission, // mode 000, for an unprivileged user
    folder,        // holding a file
    pipe,          // no writer ever comes
    dangling_link, // to a file that is not there
    read_error,    // a link to this process's memory, whose first page is unmapped: EIO
    short_read,    // a link to a kernel attribute, whose size says more than it gives
};

// A kernel attribute: its size says a page, it gives a few bytes.
constexpr const char* short_read_source = "/sys/devices/system/cpu/online";

struct KeptRow {
    const char* name;
    Entry file;
    Entry backup;
};

constexpr KeptRow kept_rows[] = {
    {"no_permission_with_a_readable_backup", Entry::no_permission, Entry::readable},
    {"backup_without_permission_and_no_file", Entry::absent, Entry::no_permission},
    {"file_and_backup_both_unreadable", Entry::no_permission, Entry::folder},
    {"folder", Entry::folder, Entry::absent},
    {"backup_folder_and_no_file", Entry::absent, Entry::folder},
    {"pipe", Entry::pipe, Entry::absent},
    {"dangling_link", Entry::dangling_link, Entry::absent},
    {"read_error", Entry::read_error, Entry::readable},
    {"short_read", Entry::short_read, Entry::absent},
};

// Sets `entry` up at `path`; a readable file holds `fill` throughout.
void make_entry(Entry entry, const fs::path& path, std::uint8_t fill) {
    fs::create_directories(path.parent_path());
    switch (entry) {
    case Entry::absent:
        break;
    case Entry::readable:
        write_file(path, std::vector<std::uint8_t>(save_size, fill));
        break;
    case Entry::no_permission:
        write_file(path, std::vector<std::uint8_t>(save_size, fill));
        fs::permissions(path, fs::perms::none);
        break;
    case Entry::folder:
        write_file(path / "inside", {fill});
        break;
    case Entry::pipe:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        break;
    case Entry::dangling_link:
        fs::create_symlink(path.parent_path() / "gone.bin", path);
        break;
    case Entry::read_error:
        fs::create_symlink("/proc/self/mem", path);
        break;
    case Entry::short_read:
        fs::create_symlink(short_read_source, path);
        break;
    }
}

// The attribute's size and what it gives, when it gives less than its size.
std::optional<std::pair<std::uintmax_t, std::size_t>> short_read_sizes() {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(short_read_source, error);
    const std::size_t given = file_bytes(short_read_source).size();
    if (error || given == 0 || given >= size) return std::nullopt;
    return std::pair{size, given};
}

// Why an entry cannot be read, as the report says it.
std::string reason(Entry entry, const fs::path& path) {
    switch (entry) {
    case Entry::no_permission:
        return std::strerror(EACCES);
    case Entry::folder:
        return std::strerror(EISDIR);
    case Entry::pipe:
        return "it is not a regular file";
    case Entry::dangling_link:
        return std::string(std::strerror(ENOENT)) + " (it is a link to " + fs::read_symlink(path).string() + ")";
    case Entry::read_error:
        return std::strerror(EIO);
    case Entry::short_read: {
        const auto sizes = short_read_sizes();
        return "only " + std::to_string(sizes->second) + " of its " + std::to_string(sizes->first) +
               " bytes could be read";
    }
    default:
        return "(readable)";
    }
}

// What stands at `path`, its content and mode included: equal before and
// after when nothing touched it. A file that its owner may not read is
// opened to it for the moment of the reading.
std::string entry_state(const fs::path& path) {
    const fs::file_status status = fs::symlink_status(path);
    switch (status.type()) {
    case fs::file_type::not_found:
        return "absent";
    case fs::file_type::symlink:
        return "link to " + fs::read_symlink(path).string();
    case fs::file_type::fifo:
        return "pipe";
    case fs::file_type::directory: {
        std::string names = "folder holding";
        for (const fs::directory_entry& inside : fs::directory_iterator(path)) {
            names += " " + inside.path().filename().string();
        }
        return names;
    }
    case fs::file_type::regular: {
        const fs::perms mode = status.permissions();
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        const std::vector<std::uint8_t> bytes = file_bytes(path);
        fs::permissions(path, mode, fs::perm_options::replace);
        return "file of mode " + std::to_string(static_cast<unsigned>(mode)) + " holding " +
               std::to_string(bytes.size()) + " bytes, hash " +
               std::to_string(std::hash<std::string_view>{}(
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    default:
        return "another kind of entry";
    }
}

// Runs the save's first load, which must not wait on what it finds: false
// when it did not end in time.
template <typename Load> bool loads_in_time(Load load) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([done, load] {
        load();
        done->set_value();
    }).detach();
    return ended.wait_for(5s) == std::future_status::ready;
}

void PrintTo(const KeptRow& row, std::ostream* out) { *out << row.name; }

class UnreadableSave : public SaveFileTest, public ::testing::WithParamInterface<KeptRow> {};

// A save file (or, in its absence, its backup) that is there but cannot be
// read whole is said at start with its path and reason; the game goes on
// from the backup when that reads, else from an empty save; nothing of this
// run is written over the file or its backup; the exit names the file.
TEST_P(UnreadableSave, said_at_start_and_kept_whole) {
    own_process::run([&] {
        const KeptRow& row = GetParam();
        if ((row.file == Entry::short_read || row.backup == Entry::short_read) && !short_read_sizes()) {
            GTEST_SKIP() << short_read_source << " is missing or gives as much as its size says";
        }
        const fs::path path = saves() / (std::string(game_id) + ".bin");
        const fs::path backup = side(path, ".bak");
        make_entry(row.file, path, 0x5C);
        make_entry(row.backup, backup, 0xB4);
        const std::string file_before = entry_state(path), backup_before = entry_state(backup);
        ASSERT_TRUE(test_users::become_unprivileged(data)) << "the test could not run as an unprivileged user";

        ASSERT_TRUE(loads_in_time([this] { start(3); })) << "the load waited on the save file";
        std::string expected = read_failed_text;
        if (row.file != Entry::absent) expected += "\n" + path.string() + ": " + reason(row.file, path);
        if (row.backup != Entry::readable && row.backup != Entry::absent) {
            expected += "\n" + backup.string() + ": " + reason(row.backup, backup);
        }
        expected += row.backup == Entry::readable ? "\nThe game goes on from the backup " + backup.string() + "."
                                                  : std::string("\nThe game goes on with an empty save.");
        EXPECT_EQ(reported_errors(), std::vector<std::string>{expected});
        const std::uint8_t first = row.backup == Entry::readable ? 0xB4 : 0;
        EXPECT_EQ(save_read(0, 1), std::vector<std::uint8_t>{first});

        // The game saves, in bursts and at exit: nothing reaches the disk,
        // and nothing more is told until the exit.
        save_write(0, {0x77});
        drummet::flush_save_file();
        save_write(1, {0x78});
        drummet::request_exit();
        drummet::join_save_thread();
        EXPECT_EQ(reported_errors().size(), 1u);
        EXPECT_EQ(save_read(0, 2), (std::vector<std::uint8_t>{0x77, 0x78})) << "the game goes on from its image";

        EXPECT_EQ(entry_state(path), file_before);
        EXPECT_EQ(entry_state(backup), backup_before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(side(path, ".temp")))) << "a side file was made";
        EXPECT_EQ(drummet::lost_save_files(), std::vector<fs::path>{path});
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(drummet::report_lost_saves());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), lost_line(path));
    });
}

INSTANTIATE_TEST_SUITE_P(unreadable_save_kept, UnreadableSave, ::testing::ValuesIn(kept_rows),
                         [](const ::testing::TestParamInfo<KeptRow>& info) { return info.param.name; });

// A mod's switch to a file that cannot be read is the first load over again;
// the file the game switches back to is written as before.
TEST_F(SaveFiles, unreadable_save_kept_after_a_switch) {
    own_process::run([&] {
        const fs::path first = drummet::get_save_file_path();
        const fs::path kept = saves() / "mod" / "slot.bin";
        ASSERT_TRUE(test_users::become_unprivileged(data)) << "the test could not run as an unprivileged user";
        make_entry(Entry::no_permission, kept, 0x5C);
        const std::string kept_before = entry_state(kept);

        ASSERT_TRUE(drummet::switch_save_file("mod", "slot"));
        EXPECT_EQ(reported_errors(),
                  std::vector<std::string>{std::string(read_failed_text) + "\n" + kept.string() + ": " +
                                           std::strerror(EACCES) + "\nThe game goes on with an empty save."});
        save_write(0, {0x77});
        drummet::flush_save_file();
        ASSERT_TRUE(drummet::switch_save_file("", game_id));
        save_write(0, {0x79});
        drummet::request_exit();
        drummet::join_save_thread();

        EXPECT_EQ(reported_errors().size(), 1u);
        EXPECT_EQ(entry_state(kept), kept_before);
        EXPECT_FALSE(fs::exists(side(kept, ".bak")));
        EXPECT_EQ(prefix(first, 1), std::vector<std::uint8_t>{0x79});
        EXPECT_EQ(drummet::lost_save_files(), std::vector<fs::path>{kept});
    });
}

} // namespace
