// Safe replacement of a file through its ".temp" and ".bak" side files: a
// failure at any step leaves the current version complete.

#include "drummet/safe_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

class SafeReplace : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    // The writer's sequence; false at the first step that fails.
    bool replace(const std::string& content) {
        std::ofstream out = drummet::open_temp_output_file(target, std::ios::binary);
        if (!out.is_open()) return false;
        out << content;
        out.close();
        return !out.fail() && drummet::finalize_output_file(target);
    }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }
    static std::optional<std::string> read(const fs::path& path) {
        if (!fs::is_regular_file(path)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        return read(in);
    }

    const test_files::TempFolder folder{"safe_replace"};
    const fs::path dir = folder.path();
    const fs::path target = dir / "slot.bin";
    const fs::path temp = dir / "slot.bin.temp";
    const fs::path backup = dir / "slot.bin.bak";
};

TEST_F(SafeReplace, safe_replace_writes_keep_the_previous_version_as_backup) {
    ASSERT_TRUE(replace("first"));
    EXPECT_EQ(read(target), "first");
    EXPECT_FALSE(fs::exists(backup)) << "a first write has nothing to keep";
    EXPECT_FALSE(fs::exists(temp));

    ASSERT_TRUE(replace("second, longer"));
    EXPECT_EQ(read(target), "second, longer");
    EXPECT_EQ(read(backup), "first");
    EXPECT_FALSE(fs::exists(temp));

    ASSERT_TRUE(replace("3rd"));
    EXPECT_EQ(read(target), "3rd");
    EXPECT_EQ(read(backup), "second, longer");
}

TEST_F(SafeReplace, safe_replace_reader_falls_back_to_the_backup) {
    struct Row {
        const char* name;
        const char* current;
        const char* previous;
        const char* expected; // null: the stream does not open
    };
    const Row rows[] = {
        {"both present", "current", "previous", "current"},
        {"only the file", "current", nullptr, "current"},
        {"only the backup", nullptr, "previous", "previous"},
        {"neither", nullptr, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(target);
        fs::remove(backup);
        if (row.current) write(target, row.current);
        if (row.previous) write(backup, row.previous);
        std::ifstream in = drummet::open_input_file_with_backup(target, std::ios::binary);
        ASSERT_EQ(in.is_open(), row.expected != nullptr);
        if (row.expected) {
            EXPECT_EQ(read(in), row.expected);
        }
    }
}

TEST_F(SafeReplace, safe_replace_side_file_that_cannot_be_created_touches_nothing) {
    ASSERT_TRUE(replace("first"));
    ASSERT_TRUE(replace("second"));
    // Folder permissions do not stop root, under which CI runs: a folder in
    // the side file's place refuses the open for every user.
    fs::create_directory(temp);
    EXPECT_FALSE(drummet::open_temp_output_file(target, std::ios::binary).is_open());
    EXPECT_FALSE(replace("third"));
    EXPECT_EQ(read(target), "second");
    EXPECT_EQ(read(backup), "first");
}

TEST_F(SafeReplace, safe_replace_failing_after_the_side_file_keeps_the_file_complete) {
    ASSERT_TRUE(replace("the old complete content"));
    // A non-empty folder where the backup goes fails the replacement after
    // the new version was written in full.
    fs::create_directories(backup / "occupied");
    EXPECT_FALSE(replace("new"));
    EXPECT_EQ(read(target), "the old complete content");
    EXPECT_EQ(read(temp), "new");

    fs::remove_all(backup);
    ASSERT_TRUE(replace("new"));
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(read(backup), "the old complete content");
}

TEST_F(SafeReplace, safe_replace_never_writes_into_the_current_file) {
    ASSERT_TRUE(replace("the old complete content"));
    // Copying the new version over the file would change what this reader
    // sees, and a crash in the middle would leave a truncated file in place.
    std::ifstream reader(target, std::ios::binary);
    ASSERT_TRUE(replace("new"));
    EXPECT_EQ(read(reader), "the old complete content");
    EXPECT_EQ(read(target), "new");
}

} // namespace
