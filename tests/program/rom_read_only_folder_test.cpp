// "--rom" given again at a later start (make run passes it every time) on a
// data folder the user keeps read-only, which already holds the stored copy
// of that image: the program runs without a display, the ROM step passes
// and the game starts from the stored copy, which is left as it was. When
// the copy is missing, the folder still refuses it and the program ends
// with the store failure, as before.
//
// Permission bits do not stop root, under which CI runs: there the program
// runs as root without the capabilities that pass over them (setpriv drops
// them from its bounding set), so that the folder's bits hold for it as for
// any user. What happens to the game's saves in such a folder is told
// elsewhere (program_saves_test); here the run is ended once the game is up.

#include "child_process.h"
#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace x_test;

constexpr char stored_name[] = "corvane.testgame.z64";
// The test game's first check: its boot segment came from the ROM the
// runtime loaded from the stored copy.
constexpr char game_started[] = "[testgame] boot segment copied from ROM: ok\n";

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What would change if the file were written again, even with the same
// bytes: its inode (a replacement) and its modification time.
struct FileStamp {
    ino_t inode = 0;
    long long modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return {};
    return {status.st_ino, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
}

class rom_read_only_folder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        fs::create_directories(data);
        fs::create_directories(home);
        // The test game's image is in the cartridge's own byte order, as
        // the stored copy is.
        const std::string image = file_text(TESTGAME_ROM);
        ASSERT_GE(image.size(), 4u);
        ASSERT_EQ(image.substr(0, 4), std::string("\x80\x37\x12\x40", 4));
        ASSERT_EQ(image.size() % 4, 0u);
    }
    void TearDown() override { make_data_writable(); }

    void make_data_writable() const {
        std::error_code ignored;
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    // The program on `rom`, as root without the capabilities that override
    // permission bits.
    static std::vector<std::string> command(const fs::path& rom) {
        std::vector<std::string> argv;
        if (geteuid() == 0) {
            argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", "--"};
        }
        argv.insert(argv.end(), {CORVANE_PROGRAM, "--rom", rom.string()});
        return argv;
    }

    std::vector<std::string> environment() const {
        return headless_program_environment(data.string(), home.string(), (root.path() / "local").string());
    }

    // Everything in the data folder read-only, as `chmod -R a-w` leaves it.
    void make_data_read_only() const {
        for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
            fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
        fs::permissions(data, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    test_files::TempFolder root{"cv_rom_read_only"};
    fs::path data = root.path() / "data";
    fs::path home = root.path() / "home";
};

TEST_F(rom_read_only_folder, the_same_image_again_starts_the_game_and_a_missing_copy_is_still_refused) {
    // The same image in another byte order: what is compared is the image
    // as it would be stored. dd swaps its 16-bit pairs.
    const fs::path swapped = root.path() / "testgame.v64";
    const ShellRun swab =
        run_shell("dd if='" + std::string(TESTGAME_ROM) + "' of='" + swapped.string() + "' conv=swab status=none");
    ASSERT_EQ(swab.status, 0) << swab.output;

    struct Row {
        const char* name;
        fs::path rom;
        bool stored; // the data folder holds the stored copy
    };
    const Row rows[] = {
        {"the image as stored", TESTGAME_ROM, true},
        {"the image 16-bit swapped", swapped, true},
        {"no stored copy", TESTGAME_ROM, false},
    };
    const fs::path stored = data / stored_name;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make_data_writable();
        fs::remove_all(data);
        fs::create_directories(data);
        if (row.stored) {
            fs::copy_file(TESTGAME_ROM, stored);
            // A day back, so that a write within the run would show.
            fs::last_write_time(stored, fs::last_write_time(stored) - std::chrono::hours(24));
        }
        make_data_read_only();
        const std::string stored_before = row.stored ? file_text(stored) : std::string();
        const FileStamp stamp_before = stamp_of(stored);

        Process program(command(row.rom), environment());
        ASSERT_TRUE(program.started());
        if (row.stored) {
            // A first start on a machine without a GPU builds its shaders
            // before the game's first frame.
            EXPECT_TRUE(program.wait_for(game_started, Clock::now() + 120s)) << program.output();
            program.signal(SIGTERM);
            program.wait_exit(Clock::now() + 60s);
            const std::string& output = program.output();
            EXPECT_EQ(output.find("ROM validation failed"), std::string::npos) << output;
            EXPECT_EQ(output.find("could not be stored"), std::string::npos) << output;
            EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
            EXPECT_EQ(file_text(stored), stored_before);
            EXPECT_TRUE(stamp_of(stored) == stamp_before) << "the stored copy was written again";
        } else {
            EXPECT_EQ(program.wait_exit(Clock::now() + 60s), 1) << program.output();
            const std::string& output = program.output();
            const std::string refusal = "The ROM " + row.rom.string() +
                                        " is valid, but it could not be stored in the data folder " + data.string() +
                                        " as " + stored_name + ": Permission denied";
            EXPECT_NE(output.find(refusal), std::string::npos) << output;
            EXPECT_EQ(output.find(game_started), std::string::npos) << output;
            EXPECT_FALSE(fs::exists(stored));
        }
    }
}

} // namespace
