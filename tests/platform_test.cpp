// The platform layer's thread names and folders.

#include "platform/folders.h"
#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct NameCase {
    const char* given;
    const char* kept;
};
// Each name keeps at most its first 15 bytes: "Game Start Thread" has 17, so it reads back as
// "Game Start Thre"; a 15-byte name and the empty name come back whole.
constexpr NameCase name_cases[] = {
    {"Gfx Thread", "Gfx Thread"},
    {"Game Start Thread", "Game Start Thre"},
    {"exactly15bytes!", "exactly15bytes!"},
    {"", ""},
};

TEST(platform, thread_names_are_cut_to_15_bytes) {
    for (const NameCase& c : name_cases) {
        std::string kept;
        // The name is set and read on a thread of its own, joined at once, so the test's own
        // thread keeps its name.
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
// The rows show the order: LOCALAPPDATA, then XDG_DATA_HOME, then HOME plus "/.local/share"; an
// empty value is passed over like an unset one, and with none set the path is empty.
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
        // The 1 overwrites a value left by the row before.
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

} // namespace
