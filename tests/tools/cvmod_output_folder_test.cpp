// cvmod's output folder, as the modding guide's first command meets it: made
// when it is missing, its three files replaced together while the rest of
// the folder stays, and every failure told in one line that names the
// output path and the system's reason, with the old mod left whole.
//
// Permission bits do not stop root, under which CI runs: there cvmod runs
// without the capabilities that pass over them (setpriv drops them from its
// bounding set), so that the folder's bits and owners hold for it as for any
// user.

#include "file_size_limit.h"
#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string example_object = std::string(EXAMPLE_MOD_DIR) + "/example_mod.o";
const std::string other_object = std::string(MOD_TOOL_FIXTURES) + "/runtime_calls_provided.o";
const std::set<std::string> mod_files = {"mod_binary.bin", "mod_names.txt", "mod_syms.bin"};

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : entries(folder))
        if (fs::is_regular_file(folder / name)) files[name] = file_text(folder / name);
    return files;
}

std::string reason(int error) { return std::strerror(error); }

// cvmod on an object and a folder, as root without the capabilities that
// override permission bits and owners.
x_test::ShellRun cvmod(const std::string& object, const fs::path& folder) {
    const std::string unprivileged =
        geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search,-fowner -- " : "";
    return x_test::run_shell(unprivileged + CVMOD + " '" + object + "' '" + folder.string() + "'");
}

class cvmod_output_folder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        // What cvmod makes of each object, to hold the folders against.
        for (const auto& [object, folder] : {std::pair{example_object, example}, std::pair{other_object, other}}) {
            const auto run = x_test::run_shell(std::string(CVMOD) + " '" + object + "' '" + folder.string() + "'");
            ASSERT_EQ(run.status, 0) << run.output;
        }
    }

    test_files::TempFolder root{"cvmod_output"};
    fs::path example = root.path() / "example_reference";
    fs::path other = root.path() / "other_reference";
};

// The guide's command on a folder that does not exist yet, two levels deep
// and written with the guide's trailing slash.
TEST_F(cvmod_output_folder, is_made_with_its_parents) {
    const fs::path folder = root.path() / "mods" / "my_mod_folder/";
    const auto run = cvmod(example_object, folder);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(entries(folder), mod_files);
    EXPECT_EQ(contents(folder), contents(example));
}

// A rebuilt mod replaces the three files of the old one; the manifest and a
// native library beside them stay, and no side file is left.
TEST_F(cvmod_output_folder, takes_the_new_mod_and_keeps_the_rest) {
    const fs::path folder = root.path() / "my_mod";
    fs::copy(other, folder);
    write_text(folder / "mod.json", "{\"id\": \"my_mod\"}\n");
    write_text(folder / "helpers.so", "not really a library");
    auto expected = contents(example);
    expected["mod.json"] = "{\"id\": \"my_mod\"}\n";
    expected["helpers.so"] = "not really a library";

    const auto run = cvmod(example_object, folder);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(contents(folder), expected);
}

// An object that cannot become a mod makes no folder.
TEST_F(cvmod_output_folder, is_not_made_for_a_refused_object) {
    const fs::path folder = root.path() / "my_mod";
    const auto run = cvmod(std::string(MOD_TOOL_FIXTURES) + "/divide.o", folder);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(fs::exists(folder));
}

struct Failure {
    const char* name;
    // Prepares the failure around a folder that holds the old mod (a copy
    // of `old`); returns the output path to give cvmod.
    std::function<fs::path(const fs::path& folder)> prepare;
    // The one line cvmod prints, after "cvmod: ".
    std::function<std::string(const fs::path& folder)> said;
    bool needs_root = false;
    rlim_t size_limit = 0; // a file-size limit for cvmod, where not 0
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

class cvmod_output_folder_failure : public cvmod_output_folder, public ::testing::WithParamInterface<Failure> {};

// Each failure is one line, "cvmod: <output path>: <what> (<reason>)"; the
// folder keeps the old mod byte for byte, and nothing beside it.
TEST_P(cvmod_output_folder_failure, names_the_output_path_and_leaves_the_old_mod) {
    const Failure& row = GetParam();
    if (row.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const fs::path folder = root.path() / "my_mod";
    fs::copy(other, folder);
    const fs::path output = row.prepare(folder);
    const auto before = contents(folder);
    const auto names_before = entries(folder);

    std::optional<test_files::FileSizeLimit> limit;
    if (row.size_limit != 0) {
        limit.emplace(row.size_limit);
        ASSERT_TRUE(limit->applied());
    }
    const auto run = cvmod(example_object, output);
    limit.reset();
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, "cvmod: " + row.said(folder) + "\n");
    EXPECT_EQ(entries(folder), names_before) << "a side file was left";
    EXPECT_EQ(contents(folder), before);
}

const uid_t nobody = 65534;

INSTANTIATE_TEST_SUITE_P(
    rows, cvmod_output_folder_failure,
    ::testing::Values(
        // Nothing can be written: the first file to be written is named.
        Failure{"read_only_folder",
                [](const fs::path& folder) {
                    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                    fs::perm_options::remove);
                    return folder;
                },
                [](const fs::path& folder) {
                    return (folder / "mod_names.txt").string() + ": Cannot write the file (" + reason(EACCES) + ")";
                }},
        // A write that fails part-way, as on a full disk: the example's
        // symbol file is the one of its files over 200 bytes.
        Failure{"write_fails_part_way", [](const fs::path& folder) { return folder; },
                [](const fs::path& folder) {
                    return (folder / "mod_syms.bin").string() + ": Cannot write the file (" + reason(EFBIG) + ")";
                },
                false, 200},
        // The symbol file, renamed last, is another user's in a folder with
        // the sticky bit (as /tmp): the two files already renamed go back.
        Failure{"symbol_file_of_another_user_in_a_sticky_folder",
                [](const fs::path& folder) {
                    EXPECT_EQ(::chown(folder.c_str(), nobody, nobody), 0) << reason(errno);
                    EXPECT_EQ(::chmod(folder.c_str(), 01777), 0) << reason(errno);
                    EXPECT_EQ(::chown((folder / "mod_syms.bin").c_str(), nobody, nobody), 0) << reason(errno);
                    return folder;
                },
                [](const fs::path& folder) {
                    return (folder / "mod_syms.bin").string() + ": Cannot put the new file in place (" + reason(EPERM) +
                           "); the folder keeps its old mod";
                },
                true},
        Failure{"output_path_is_a_file", [](const fs::path& folder) { return folder / "mod_syms.bin"; },
                [](const fs::path& folder) { return (folder / "mod_syms.bin").string() + ": Not a folder"; }},
        Failure{"parent_is_a_file", [](const fs::path& folder) { return folder / "mod_syms.bin" / "my_mod"; },
                [](const fs::path& folder) {
                    return (folder / "mod_syms.bin" / "my_mod").string() + ": Cannot make the folder (" +
                           reason(ENOTDIR) + ")";
                }},
        Failure{"parent_is_read_only",
                [](const fs::path& folder) {
                    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                    fs::perm_options::remove);
                    return folder / "my_new_mod";
                },
                [](const fs::path& folder) {
                    return (folder / "my_new_mod").string() + ": Cannot make the folder (" + reason(EACCES) + ")";
                }},
        // A folder where a file of the mod goes is left alone, and so is
        // everything else.
        Failure{"a_file_of_the_mod_is_a_folder",
                [](const fs::path& folder) {
                    fs::remove(folder / "mod_binary.bin");
                    fs::create_directory(folder / "mod_binary.bin");
                    return folder;
                },
                [](const fs::path& folder) {
                    return (folder / "mod_binary.bin").string() + ": Is a folder, where the mod's file goes";
                }}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

} // namespace
