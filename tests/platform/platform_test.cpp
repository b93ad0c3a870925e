// The platform layer's thread names, folders, file replacement and reads of
// outside files.

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/read_only_file.h"
#include "platform/thread_name.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace {

// One row per case: the name handed to set_current_thread_name and what current_thread_name should
// give back. "Game Start Thread" is 17 bytes, so only its first 15, "Game Start Thre", are kept; a
// name of exactly 15 bytes stays whole.
struct NameCase {
    const char* given;
    const char* kept;
};
constexpr NameCase name_cases[] = {
    {"Gfx Thread", "Gfx Thread"},
    {"Game Start Thread", "Game Start Thre"},
    {"exactly15bytes!", "exactly15bytes!"},
    {"", ""},
};

TEST(platform, thread_names_are_cut_to_15_bytes) {
    for (const NameCase& c : name_cases) {
        std::string kept;
        // Each case runs on a fresh thread, so the name lands on that thread and not on the test
        // runner's; `kept` is filled inside and read only after join.
        std::thread([&] {
            platform::set_current_thread_name(c.given);
            kept = platform::current_thread_name();
        }).join();
        EXPECT_EQ(kept, c.kept) << c.given;
    }
}

struct FolderCase {
    const char* local_app_data;
    const char* xdg_data_home;
    const char* home;
    const char* expected;
};
// Rows walk the lookup order: LOCALAPPDATA, then XDG_DATA_HOME, then HOME with .local/share
// appended. An empty value is passed over like an absent one (rows two and three), and with all
// three unset the answer is an empty path.
constexpr FolderCase folder_cases[] = {
    {"/la", "/xdg", "/home/u", "/la"},
    {"", "/xdg", "/home/u", "/xdg"},
    {nullptr, "", "/home/u", "/home/u/.local/share"},
    {nullptr, nullptr, nullptr, ""},
};

// nullptr unsets the variable, so a row can tell an absent variable from an empty one.
void set_or_unset(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

// The variables stay as the rows leave them; after the last row all three are unset.
TEST(platform, local_app_data_folder_order) {
    for (const FolderCase& c : folder_cases) {
        set_or_unset("LOCALAPPDATA", c.local_app_data);
        set_or_unset("XDG_DATA_HOME", c.xdg_data_home);
        set_or_unset("HOME", c.home);
        EXPECT_EQ(platform::local_app_data_folder().string(), c.expected) << c.expected;
    }
}

// --- Durable and atomic file changes --------------------------------------

namespace fs = std::filesystem;

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return read(in);
    }

    // `folder` is declared before `dir` because `dir` is initialised from it; swapping the two
    // members would read a folder not yet made.
    const test_files::TempFolder folder{"platform_files"};
    const fs::path dir = folder.path();
};

TEST_F(PlatformFiles, platform_sync_answers_false_for_what_is_missing) {
    write(dir / "a", "content");
    EXPECT_TRUE(platform::sync_file(dir / "a"));
    EXPECT_FALSE(platform::sync_file(dir / "missing"));
    EXPECT_TRUE(platform::sync_folder(dir));
    EXPECT_FALSE(platform::sync_folder(dir / "missing"));
}

// `reader` opens the old target before the replacement. If the replacement wrote into the old
// file, this reader would see the new bytes; it still reads "old content".
TEST_F(PlatformFiles, platform_replace_file_swaps_whole_files) {
    write(dir / "target", "old content");
    write(dir / "new", "new content, longer");
    std::ifstream reader(dir / "target", std::ios::binary);
    ASSERT_TRUE(platform::replace_file(dir / "new", dir / "target"));
    EXPECT_EQ(read(dir / "target"), "new content, longer");
    EXPECT_FALSE(fs::exists(dir / "new"));
    // Overwriting in place would show the reader the new bytes.
    EXPECT_EQ(read(reader), "old content");

    write(dir / "first", "first");
    // With no file at the target, replacing simply moves the new file into place.
    EXPECT_TRUE(platform::replace_file(dir / "first", dir / "absent_target"));
    EXPECT_EQ(read(dir / "absent_target"), "first");

    // A missing source fails and leaves the target as it was.
    EXPECT_FALSE(platform::replace_file(dir / "missing", dir / "target"));
    EXPECT_EQ(read(dir / "target"), "new content, longer");
}

TEST_F(PlatformFiles, platform_write_new_file_makes_only_new_files_and_never_follows_links) {
    ASSERT_TRUE(platform::write_new_file(dir / "made", "made content"));
    EXPECT_EQ(read(dir / "made"), "made content");
    EXPECT_TRUE(platform::write_new_file(dir / "empty", ""));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);

    // Whatever is at the path stays as it was, and so does what a link names.
    write(dir / "outside", "outside");
    fs::create_symlink(dir / "outside", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directories(dir / "folder");
    // An existing file, a link to a file, a dangling link and a folder are all refused with
    // EEXIST. errno is zeroed first so a value left from an earlier call can't satisfy the check.
    for (const char* name : {"made", "link", "dangling", "folder"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(platform::write_new_file(dir / name, "planted"));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(read(dir / "made"), "made content");
    EXPECT_EQ(read(dir / "outside"), "outside");
    // The dangling link is not followed: the file it names is never made.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

    // A missing parent folder fails with ENOENT.
    EXPECT_FALSE(platform::write_new_file(dir / "missing" / "file", "x"));
    EXPECT_EQ(errno, ENOENT);
}

// --- Reading outside files -------------------------------------------------

TEST_F(PlatformFiles, platform_read_only_file_opens_regular_files_only_and_never_waits) {
    write(dir / "file", "content");
    fs::create_directories(dir / "folder");
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "file", dir / "link");
    const struct {
        const char* name;
        platform::OpenFileResult result;
        std::error_code error; // the reason the caller is given
    } rows[] = {
        {"file", platform::OpenFileResult::opened, {}},
        {"link", platform::OpenFileResult::opened, {}},
        {"folder", platform::OpenFileResult::not_a_file, std::make_error_code(std::errc::is_a_directory)},
        {"pipe", platform::OpenFileResult::not_a_file, std::make_error_code(std::errc::no_such_device_or_address)},
        {"missing", platform::OpenFileResult::cannot_open, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ReadOnlyFile file;
        // Every row first opens the regular file, so a failed open is seen to close what the
        // object held: is_open turns false and size 0, against 7 for "content".
        ASSERT_EQ(platform::ReadOnlyFile::open(dir / "file", file), platform::OpenFileResult::opened);
        EXPECT_EQ(platform::ReadOnlyFile::open(dir / row.name, file), row.result);
        EXPECT_EQ(file.is_open(), row.result == platform::OpenFileResult::opened);
        EXPECT_EQ(file.size(), row.result == platform::OpenFileResult::opened ? 7u : 0u);
        // `error` starts as io_error, so a successful open must clear it to an empty code.
        std::error_code error = std::make_error_code(std::errc::io_error);
        EXPECT_EQ(platform::ReadOnlyFile::open(dir / row.name, file, error), row.result);
        EXPECT_EQ(error, row.error) << error.message();
    }
    std::uint8_t byte = 0;
    EXPECT_EQ(platform::ReadOnlyFile().read_at(0, {&byte, 1}), -1) << "a closed file reads nothing";
    // The kernel gives no page at offset 0 of a process's memory.
    platform::ReadOnlyFile memory;
    ASSERT_EQ(platform::ReadOnlyFile::open("/proc/self/mem", memory), platform::OpenFileResult::opened);
    std::error_code error;
    EXPECT_EQ(memory.read_at(0, {&byte, 1}, error), -1);
    EXPECT_EQ(error, std::errc::io_error) << error.message();
}

TEST_F(PlatformFiles, platform_read_only_file_reads_what_the_file_holds_now) {
    write(dir / "file", "0123456789");
    platform::ReadOnlyFile file;
    ASSERT_EQ(platform::ReadOnlyFile::open(dir / "file", file), platform::OpenFileResult::opened);
    // Returns the byte count, a colon, then the buffer, with bytes not read left as '#'. read(8,
    // 4) on the 10-byte file gets "89" and reports "2:89##".
    const auto read = [&](std::uint64_t offset, std::size_t count) {
        std::string bytes(count, '#');
        const std::int64_t got = file.read_at(offset, {reinterpret_cast<std::uint8_t*>(bytes.data()), count});
        return std::to_string(got) + ":" + bytes;
    };
    EXPECT_EQ(read(2, 3), "3:234");
    EXPECT_EQ(read(8, 4), "2:89##");
    EXPECT_EQ(read(10, 2), "0:##");
    // An offset two below the largest value, where offset plus count would overflow, reads nothing
    // rather than failing.
    EXPECT_EQ(read(~std::uint64_t{0} - 1, 2), "0:##");
    // Cut short and rewritten by another program while open: reads show the
    // file as it is now, the size stays what it was when opened.
    fs::resize_file(dir / "file", 4);
    // After the cut to 4 bytes, a read from offset 2 finds only "23".
    EXPECT_EQ(read(2, 4), "2:23##");
    EXPECT_EQ(read(6, 2), "0:##");
    {
        std::fstream out(dir / "file", std::ios::in | std::ios::out | std::ios::binary);
        out << "abcd";
    }
    EXPECT_EQ(read(0, 4), "4:abcd");
    // The size stays at the 10 bytes the file had when it was opened.
    EXPECT_EQ(file.size(), 10u);
}

} // namespace
