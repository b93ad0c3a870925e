// Writing files at paths from outside: what the open takes and refuses (a
// FIFO, without a reader or with one, is refused without waiting), append
// against replace, and writes that stop short on a full disk.

#include "platform/write_only_file.h"

#include "file_size_limit.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

} // namespace
