// A replacement of a file that already has a backup, killed before each of
// its system calls in turn: at every step the file holds a whole version,
// and so does its backup, which is never missing; the side files a kill
// leaves behind are taken over by the next replacement, which leaves none.
// For a plain file and for a link, whose target is the file replaced.

#include "drummet/safe_file.h"

#include "killed_at_syscall.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using killed_at_syscall::Outcome;

// Four versions of different sizes, so that a part of one is none of them.
const std::string before_old(1000, 'a');
const std::string old_version(1500, 'b');
const std::string new_version(2000, 'c');
const std::string next_version(700, 'd');

// Every kill stops the child within a few dozen calls; a run that never
// ends is no replacement at all.
constexpr int most_calls = 2000;

std::optional<std::string> read(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool write_output(const fs::path& path, const std::string& text) {
    std::error_code error;
    return drummet::write_output_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, error);
}

// What a version read back is called in a failure.
std::string name_of(const std::optional<std::string>& content) {
    if (!content) return "missing";
    if (*content == before_old) return "the version before the old one";
    if (*content == old_version) return "the old version";
    if (*content == new_version) return "the new version";
    if (*content == next_version) return "the next version";
    return "a part of a version (" + std::to_string(content->size()) + " bytes)";
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

struct Row {
    const char* name;
    bool linked; // the path written is a link, from a folder of its own, to the file
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class backup_never_missing : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }

    // A fresh pair of folders for one run: the file with its old version and
    // the backup with the one before.
    void set_up_run(int call) {
        const fs::path run = folder.path() / std::to_string(call);
        files = run / "files";
        fs::create_directories(files);
        target = files / "slot.bin";
        write(target, old_version);
        write(target.string() + ".bak", before_old);
        written = target;
        if (GetParam().linked) {
            fs::create_directories(run / "links");
            written = run / "links" / "linked.bin";
            fs::create_symlink("../files/slot.bin", written);
        }
    }

    // The state a kill (or the finished run) left: `finished` when it is the
    // whole replacement's. Returns what the file held.
    std::optional<std::string> expect_whole_versions(bool finished) {
        if (GetParam().linked) {
            EXPECT_TRUE(fs::is_symlink(written)) << "the link was replaced";
            EXPECT_EQ(drummet::backup_file_path(written), target.string() + ".bak");
        }
        const std::optional<std::string> file = read(written);
        const std::optional<std::string> backup = read(target.string() + ".bak");
        if (finished) {
            EXPECT_EQ(name_of(file), "the new version");
        } else {
            EXPECT_TRUE(file == old_version || file == new_version) << "the file holds " << name_of(file);
        }
        if (file == new_version) {
            EXPECT_EQ(name_of(backup), "the old version") << "the file was replaced before its backup was kept";
        } else {
            EXPECT_TRUE(backup == before_old || backup == old_version) << "the backup is " << name_of(backup);
        }
        return file;
    }

    test_files::TempFolder folder{"backup_never_missing"};
    fs::path files, target, written;
};

TEST_P(backup_never_missing, kill_at_each_system_call_of_a_replacement) {
    bool finished = false, killed_before_rename = false, killed_after_rename = false;
    for (int call = 1; !finished && call <= most_calls; ++call) {
        SCOPED_TRACE("killed before system call " + std::to_string(call));
        set_up_run(call);
        const killed_at_syscall::Run run = killed_at_syscall::run_killed_at(
            [&] {
                if (!write_output(written, new_version)) _exit(1);
            },
            call);
        if (run.outcome == Outcome::failed && call == 1) GTEST_SKIP() << "no child could be stepped: " << run.why;
        ASSERT_NE(run.outcome, Outcome::failed) << run.why;
        finished = run.outcome == Outcome::finished;

        const std::optional<std::string> left = expect_whole_versions(finished);
        killed_before_rename |= !finished && left == old_version;
        killed_after_rename |= !finished && left == new_version;

        // The next replacement goes on from whatever the kill left, and
        // leaves no side file.
        const std::optional<std::string> backup_of_next = left;
        ASSERT_TRUE(write_output(written, next_version));
        EXPECT_EQ(name_of(read(written)), "the next version");
        EXPECT_EQ(name_of(read(target.string() + ".bak")), name_of(backup_of_next));
        EXPECT_EQ(names_in(files), (std::set<std::string>{"slot.bin", "slot.bin.bak"}));
        if (GetParam().linked) {
            EXPECT_TRUE(fs::is_symlink(written));
            EXPECT_EQ(names_in(written.parent_path()), std::set<std::string>{"linked.bin"});
        }
        if (HasFailure()) return;
    }
    EXPECT_TRUE(finished) << "the replacement made more than " << most_calls << " system calls";
    // Both sides of the rename were met: the kills did land inside the
    // replacement.
    EXPECT_TRUE(killed_before_rename);
    EXPECT_TRUE(killed_after_rename);
}

const Row rows[] = {
    {"plain_file", false},
    {"linked_file", true},
};

INSTANTIATE_TEST_SUITE_P(replacements, backup_never_missing, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
