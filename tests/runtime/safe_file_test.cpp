// Safe replacement of a file through its ".temp" and ".bak" side files: a
// failure at any step leaves the current version complete.

#include "drummet/safe_file.h"

#include "file_size_limit.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <sys/stat.h>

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
        std::error_code unfollowable; // a link loop
        if (!fs::is_regular_file(path, unfollowable)) return std::nullopt;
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

// A link's backup is kept beside the file it leads to; a backup beside the
// link itself (from before the file became a link) is read while the target
// has none. Here the target is gone, as a sync tool may leave it, so every
// reader falls back.
TEST_F(SafeReplace, safe_replace_readers_find_the_backup_of_a_link) {
    struct Row {
        const char* name;
        const char* beside_target;
        const char* beside_link;
        const char* expected; // null: the stream does not open
    };
    const Row rows[] = {
        {"beside the target", "target's backup", nullptr, "target's backup"},
        {"beside both", "target's backup", "link's backup", "target's backup"},
        {"only beside the link", nullptr, "link's backup", "link's backup"},
        {"neither", nullptr, nullptr, nullptr},
    };
    const fs::path synced = dir / "synced";
    fs::create_directory(synced);
    const fs::path target_backup = synced / "real.bin.bak";
    fs::create_symlink("synced/real.bin", target);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(target_backup);
        fs::remove(backup);
        if (row.beside_target) write(target_backup, row.beside_target);
        if (row.beside_link) write(backup, row.beside_link);
        std::ifstream in = drummet::open_input_file_with_backup(target, std::ios::binary);
        ASSERT_EQ(in.is_open(), row.expected != nullptr);
        if (row.expected) {
            EXPECT_EQ(read(in), row.expected);
        }
    }
}

// The one-call writer says why it failed in the host's words, whichever step
// failed, names the path that refused, and leaves the current version, its
// backup and any entry that is not its own as they were.
TEST_F(SafeReplace, safe_replace_failure_says_why) {
    fs::path refused;
    const auto write_content = [&](const std::string& content, std::error_code& error) {
        return drummet::write_output_file(
            target, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, error, refused);
    };
    struct Row {
        const char* name;
        void (*set_up)(const fs::path& target, const fs::path& temp, const fs::path& backup);
        std::errc expected;
        const char* refused; // the target's name and this suffix
    };
    const Row rows[] = {
        // Following the links.
        {"a link loop in the file's place",
         [](const fs::path& target, const fs::path&, const fs::path&) {
             fs::remove(target);
             fs::create_symlink(target.filename().string() + ".hop", target);
             fs::create_symlink(target.filename(), target.string() + ".hop");
         },
         std::errc::too_many_symbolic_link_levels, ""},
        // Making the side file.
        {"a folder in the side file's place",
         [](const fs::path&, const fs::path& temp, const fs::path&) { fs::create_directory(temp); },
         std::errc::is_a_directory, ".temp"},
        // Keeping the backup: the rename onto it is refused.
        {"a folder holding a file in the backup's place",
         [](const fs::path&, const fs::path&, const fs::path& backup) {
             fs::remove(backup);
             fs::create_directories(backup / "occupied");
         },
         std::errc::is_a_directory, ".bak"},
        // Putting it in place.
        {"a folder in the file's place",
         [](const fs::path& target, const fs::path&, const fs::path&) {
             fs::remove(target);
             fs::create_directory(target);
         },
         std::errc::is_a_directory, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(target);
        fs::remove_all(temp);
        fs::remove_all(backup);
        fs::remove(dir / "slot.bin.hop");
        write(target, "current");
        write(backup, "previous");
        row.set_up(target, temp, backup);
        const std::optional<std::string> current = read(target);
        const std::optional<std::string> previous = read(backup);

        std::error_code error;
        EXPECT_FALSE(write_content("new", error));
        EXPECT_EQ(error, row.expected) << error.message();
        EXPECT_EQ(refused, target.string() + row.refused);
        EXPECT_EQ(read(target), current);
        EXPECT_EQ(read(backup), previous);
        EXPECT_TRUE(fs::exists(temp) == fs::is_directory(temp)) << "the side file was left behind";
    }

    // Writing: a file-size limit below the content cuts the side file short.
    fs::remove_all(target);
    fs::remove_all(temp);
    fs::remove_all(backup);
    write(target, "current");
    std::error_code error;
    {
        test_files::FileSizeLimit limit(4);
        EXPECT_FALSE(write_content("longer than four bytes", error));
        ASSERT_TRUE(limit.applied());
    }
    EXPECT_EQ(error, std::errc::file_too_large) << error.message();
    EXPECT_EQ(refused, temp);
    EXPECT_EQ(read(target), "current");
    EXPECT_FALSE(fs::exists(temp));

    EXPECT_TRUE(write_content("new", error));
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(refused.empty()) << refused;
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(read(backup), "current");
}

// The stream writer (config.toml's) keeps the permission bits of the file it
// replaces, and of the file a link leads to; a file it makes anew gets what
// any new file gets. The backup keeps the previous version's bits.
TEST_F(SafeReplace, safe_replace_stream_writer_keeps_the_file_mode) {
    const mode_t mask = umask(0);
    umask(mask);
    struct Row {
        const char* name;
        mode_t mode; // 0: no file before
        bool linked;
        mode_t expected;
    };
    const Row rows[] = {
        {"private config.toml", 0600, false, 0600},
        {"private file a link leads to", 0600, true, 0600},
        {"set-group-id and sticky", 03640, false, 03640},
        {"a new file", 0, false, static_cast<mode_t>(0666 & ~mask)},
    };
    const fs::path synced = dir / "synced" / "slot.bin";
    fs::create_directories(synced.parent_path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = row.linked ? synced : target;
        for (const fs::path& path : {target, synced, backup, fs::path(synced.string() + ".bak")})
            fs::remove(path);
        if (row.linked) fs::create_symlink(synced, target);
        if (row.mode != 0) {
            write(file, "old");
            fs::permissions(file, static_cast<fs::perms>(row.mode));
            // A file system that does not keep the bits has none to copy.
            if (fs::status(file).permissions() != static_cast<fs::perms>(row.mode)) continue;
        }

        ASSERT_TRUE(replace("new"));
        EXPECT_EQ(read(file), "new");
        EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(row.expected));
        if (row.mode != 0) {
            EXPECT_EQ(fs::status(file.string() + ".bak").permissions(), static_cast<fs::perms>(row.mode));
        }
        EXPECT_FALSE(fs::exists(file.string() + ".temp"));
    }
}

} // namespace
