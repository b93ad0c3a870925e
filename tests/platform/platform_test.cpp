// The platform layer's thread names, folders and file replacement.

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/thread_name.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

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
constexpr FolderCase folder_cases[] = {
    {"/la", "/xdg", "/home/u", "/la"},
    {"", "/xdg", "/home/u", "/xdg"},
    {nullptr, "", "/home/u", "/home/u/.local/share"},
    {nullptr, nullptr, nullptr, ""},
};

void set_or_unset(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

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
    EXPECT_TRUE(platform::replace_file(dir / "first", dir / "absent_target"));
    EXPECT_EQ(read(dir / "absent_target"), "first");

    EXPECT_FALSE(platform::replace_file(dir / "missing", dir / "target"));
    EXPECT_EQ(read(dir / "target"), "new content, longer");
}

} // namespace
