// Writing files at paths from outside: what the open takes and refuses (a
// FIFO, without a reader or with one, is refused without waiting), append
// against replace, writes that stop short on a full disk, a file written over
// in place and cut only at the end, and side files that take the owner and
// bits of the file they are to replace.

#include "platform/write_only_file.h"

#include "file_size_limit.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::OpenFileResult;
using platform::WriteMode;
using platform::WriteOnlyFile;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct stat stat_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status;
}

class write_only_file : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    const test_files::TempFolder folder{"write_only_file"};
    const fs::path dir = folder.path();
};

// Every entry starts as "old" where it is a file; "x" is written where the
// open takes it. Links are followed to what they name.
TEST_F(write_only_file, platform_write_only_file_opens_regular_files_only) {
    std::ofstream(dir / "file", std::ios::binary) << "old";
    std::ofstream(dir / "target", std::ios::binary) << "old";
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "read pipe").c_str(), 0600), 0);
    const int reader = open((dir / "read pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Row {
        const char* name;
        fs::path path;
        WriteMode mode;
        OpenFileResult result;
        fs::path holder; // the file written through the path
        const char* content;
    };
    const Row rows[] = {
        {"append keeps the file", dir / "file", WriteMode::append, OpenFileResult::opened, dir / "file", "oldx"},
        {"replace empties it", dir / "file", WriteMode::replace, OpenFileResult::opened, dir / "file", "x"},
        {"a new file", dir / "new", WriteMode::replace, OpenFileResult::opened, dir / "new", "x"},
        {"a link to a file", dir / "link", WriteMode::append, OpenFileResult::opened, dir / "target", "oldx"},
        {"a folder", dir / "folder", WriteMode::replace, OpenFileResult::not_a_file, {}, nullptr},
        {"a FIFO without a reader", dir / "pipe", WriteMode::append, OpenFileResult::not_a_file, {}, nullptr},
        {"a FIFO with a reader", dir / "read pipe", WriteMode::replace, OpenFileResult::not_a_file, {}, nullptr},
        {"a device", "/dev/null", WriteMode::append, OpenFileResult::not_a_file, {}, nullptr},
        {"a missing folder", dir / "missing" / "file", WriteMode::append, OpenFileResult::cannot_open, {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(dir / "file", std::ios::binary) << "old";
        std::ofstream(dir / "target", std::ios::binary) << "old";
        WriteOnlyFile file;
        std::error_code error;
        ASSERT_EQ(WriteOnlyFile::open(dir / "file", WriteMode::append, file, error), OpenFileResult::opened);
        EXPECT_EQ(WriteOnlyFile::open(row.path, row.mode, file, error), row.result);
        EXPECT_EQ(file.is_open(), row.result == OpenFileResult::opened);
        EXPECT_EQ(static_cast<bool>(error), row.result != OpenFileResult::opened);
        const std::size_t written = file.write(std::string_view("x"), error);
        if (row.content == nullptr) {
            EXPECT_EQ(written, 0u) << "a closed file takes nothing";
            continue;
        }
        EXPECT_EQ(written, 1u);
        EXPECT_FALSE(error) << error.message();
        EXPECT_TRUE(file.close(error));
        EXPECT_EQ(read(row.holder), row.content);
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO with a reader got a byte";
    close(reader);
}

// A file-size limit fails a write past it as a full disk does: the write
// says how far it got and why it stopped.
TEST_F(write_only_file, platform_write_only_file_write_stops_short_on_a_full_disk) {
    WriteOnlyFile file;
    std::error_code error;
    ASSERT_EQ(WriteOnlyFile::open(dir / "file", WriteMode::replace, file, error), OpenFileResult::opened);
    {
        const test_files::FileSizeLimit full(5);
        ASSERT_TRUE(full.applied());
        EXPECT_EQ(file.write(std::string_view("abc"), error), 3u);
        EXPECT_FALSE(error);
        EXPECT_EQ(file.write(std::string_view("defg"), error), 2u);
        EXPECT_EQ(error, std::errc::file_too_large);
        EXPECT_EQ(file.write(std::string_view("h"), error), 0u);
        EXPECT_EQ(error, std::errc::file_too_large);
    }
    EXPECT_TRUE(file.close(error));
    EXPECT_EQ(read(dir / "file"), "abcde");
}

// A file written in place keeps its old bytes past what was written until
// cut_and_sync cuts it there: never shorter than the old content while the
// writes go on.
TEST_F(write_only_file, platform_write_only_file_keep_writes_over_the_start_and_cuts_at_the_end) {
    struct Row {
        const char* name;
        const char* old_content; // null: no file
        const char* written;
        const char* before_the_cut;
    };
    const Row rows[] = {
        {"shorter content", "the old content", "NEW", "NEW old content"},
        {"longer content", "old", "the new content", "the new content"},
        {"no file yet", nullptr, "new", "new"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir / "kept";
        fs::remove(path);
        if (row.old_content) std::ofstream(path, std::ios::binary) << row.old_content;
        WriteOnlyFile file;
        std::error_code error;
        ASSERT_EQ(WriteOnlyFile::open(path, WriteMode::keep, file, error), OpenFileResult::opened) << error.message();
        EXPECT_EQ(read(path), row.old_content ? row.old_content : "") << "the open cut the file";
        EXPECT_EQ(file.write(std::string_view(row.written), error), std::string_view(row.written).size());
        EXPECT_EQ(read(path), row.before_the_cut);
        EXPECT_TRUE(file.cut_and_sync(error)) << error.message();
        EXPECT_TRUE(file.close(error));
        EXPECT_EQ(read(path), row.written);
    }
    WriteOnlyFile closed;
    std::error_code error;
    EXPECT_FALSE(closed.cut_and_sync(error));
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

// The side file of a replacement has the replaced file's permission bits,
// and for root its owner and group, as soon as it is open, before a byte is
// in it; without a file to replace it is made as any new file. A side file
// left behind is emptied and takes them too.
TEST_F(write_only_file, platform_write_only_file_replacement_takes_the_owner_and_bits_of_the_replaced_file) {
    const mode_t mask = umask(0);
    umask(mask);
    const bool root = geteuid() == 0;
    struct Row {
        const char* name;
        mode_t replaced_mode; // 0: no file to replace
        bool linked;          // the replaced path is a link to the file
        bool left_behind;     // a side file of 0644 with content is there
        bool other_owner;     // the file belongs to another user and group (root only)
        mode_t expected;
    };
    const Row rows[] = {
        {"private", 0600, false, false, false, 0600},
        {"private, through a link", 0600, true, false, false, 0600},
        {"set-group-id and sticky", 03640, false, false, false, 03640},
        {"a side file left behind", 0600, false, true, false, 0600},
        {"another user's", 0640, false, false, true, 0640},
        {"nothing to replace", 0, false, false, false, static_cast<mode_t>(0666 & ~mask)},
    };
    constexpr uid_t other_user = 4242;
    constexpr gid_t other_group = 4343;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.other_owner && !root) continue; // only root gives files away
        const fs::path target = dir / "target";
        const fs::path replaced = row.linked ? dir / "link" : target;
        const fs::path side = dir / "side";
        fs::remove(target);
        fs::remove(dir / "link");
        fs::remove(side);
        if (row.replaced_mode != 0) {
            std::ofstream(target, std::ios::binary) << "old";
            if (row.other_owner) {
                ASSERT_EQ(chown(target.c_str(), other_user, other_group), 0);
            }
            ASSERT_EQ(chmod(target.c_str(), row.replaced_mode), 0);
            // A file system that does not keep the bits has none to copy.
            if ((stat_of(target).st_mode & 07777) != row.replaced_mode) continue;
        }
        if (row.linked) fs::create_symlink(target, replaced);
        if (row.left_behind) {
            std::ofstream(side, std::ios::binary) << "a killed writer's";
            ASSERT_EQ(chmod(side.c_str(), 0644), 0);
        }

        WriteOnlyFile file;
        std::error_code error;
        ASSERT_EQ(WriteOnlyFile::open_replacement(side, replaced, file, error), OpenFileResult::opened)
            << error.message();
        const struct stat status = stat_of(side);
        EXPECT_EQ(status.st_mode & 07777, row.expected) << std::oct << (status.st_mode & 07777);
        EXPECT_EQ(status.st_size, 0);
        if (row.other_owner) {
            EXPECT_EQ(status.st_uid, other_user);
            EXPECT_EQ(status.st_gid, other_group);
        } else {
            EXPECT_EQ(status.st_uid, geteuid());
        }
        EXPECT_EQ(file.write(std::string_view("new"), error), 3u);
        EXPECT_TRUE(file.close(error));
        EXPECT_EQ(read(side), "new");
        EXPECT_EQ(read(target), row.replaced_mode != 0 ? "old" : "") << "the replaced file was touched";
    }

    // A folder in the side file's place is no file to write, and stays.
    fs::create_directory(dir / "side folder");
    WriteOnlyFile file;
    std::error_code error;
    EXPECT_EQ(WriteOnlyFile::open_replacement(dir / "side folder", dir / "target", file, error),
              OpenFileResult::not_a_file);
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(dir / "side folder"));
}

} // namespace
