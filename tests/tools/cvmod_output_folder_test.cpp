// cvmod's output folder, as the modding guide's first command meets it: made
// when it is missing, its three files replaced together while the rest of
// the folder stays, and every failure told in one line that names the
// output path and the system's reason, with the old mod left whole.
//
// Permission bits do not stop root, under which CI runs: there cvmod runs
// without the capabilities that pass over them (setpriv drops them from its
// bounding set), so that the folder's bits and owners hold for it as for any
// user.
//
// A file system that cannot exchange two files (exFAT, NFS, FUSE), or link
// them either (FAT, exFAT), is met on any disk: the kernel refuses those
// calls to cvmod as such a file system does (refused_calls.h).

#include "file_size_limit.h"
#include "forked_child.h"
#include "refused_calls.h"
#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_calls::Refused;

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
// override permission bits and owners, with the calls `refused` refused;
// killed just before its `killed_at`th change to the folder's names
// (kill_at_folder_change.cpp), where not 0.
x_test::ShellRun cvmod(const std::string& object, const fs::path& folder, Refused refused = Refused::nothing,
                       int killed_at = 0) {
    const std::string unprivileged =
        geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search,-fowner -- " : "";
    // Under AddressSanitizer the preloaded library comes before its runtime,
    // which is harmless here.
    const std::string killed = killed_at == 0 ? ""
                                              : "env KILL_AT_FOLDER_CHANGE=" + std::to_string(killed_at) +
                                                    " LD_PRELOAD='" + KILL_AT_FOLDER_CHANGE_LIBRARY +
                                                    "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    const std::string command = unprivileged + killed + CVMOD + " '" + object + "' '" + folder.string() + "'";
    if (refused == Refused::nothing) return x_test::run_shell(command);
    const forked_child::ChildRun child = forked_child::run_in_child([&] {
        if (test_calls::refuse_calls(refused)) execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        std::printf("cannot refuse the calls (%s)\n", reason(errno).c_str());
        std::fflush(nullptr);
        _exit(125);
    });
    return {WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1, child.output};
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

// The old mod as a rebuild meets it: whole, or short of a file (as from a
// build that wrote no mod_names.txt yet).
struct OldMod {
    const char* name;
    const char* missing = nullptr;
};

void PrintTo(const OldMod& old, std::ostream* out) { *out << old.name; }

const OldMod whole_old_mod{"whole_old_mod"};
const OldMod old_mod_without_names{"old_mod_without_names", "mod_names.txt"};
const OldMod old_mod_without_binary{"old_mod_without_binary", "mod_binary.bin"};

class cvmod_output_folder_rebuild : public cvmod_output_folder,
                                    public ::testing::WithParamInterface<std::tuple<OldMod, Refused>> {};

// A rebuilt mod replaces the files of the old one, on any file system; the
// manifest and a native library beside them stay, and no side file is left.
TEST_P(cvmod_output_folder_rebuild, takes_the_new_mod_and_keeps_the_rest) {
    const auto& [old, refused] = GetParam();
    const fs::path folder = root.path() / "my_mod";
    fs::copy(other, folder);
    if (old.missing != nullptr) fs::remove(folder / old.missing);
    write_text(folder / "mod.json", "{\"id\": \"my_mod\"}\n");
    write_text(folder / "helpers.so", "not really a library");
    auto expected = contents(example);
    expected["mod.json"] = "{\"id\": \"my_mod\"}\n";
    expected["helpers.so"] = "not really a library";

    const auto run = cvmod(example_object, folder, refused);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(contents(folder), expected);
}

INSTANTIATE_TEST_SUITE_P(rows, cvmod_output_folder_rebuild,
                         ::testing::Combine(::testing::Values(whole_old_mod, old_mod_without_names),
                                            ::testing::Values(Refused::nothing, Refused::exchange,
                                                              Refused::exchange_and_links)),
                         [](const ::testing::TestParamInfo<std::tuple<OldMod, Refused>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    test_calls::refused_name(std::get<1>(info.param));
                         });

class cvmod_output_folder_killed : public cvmod_output_folder, public ::testing::WithParamInterface<Refused> {};

// cvmod killed before each of its changes to the folder in turn, as by
// kill -9: the game never finds the binary of one build beside the symbol
// file of another, and until the new mod is whole, the old one's files are
// all still in the folder, under their names or hidden ones.
TEST_P(cvmod_output_folder_killed, never_leaves_a_binary_beside_the_symbols_of_another_build) {
    const auto old_mod = contents(other);
    const auto new_mod = contents(example);
    for (int change = 1;; ++change) {
        ASSERT_LE(change, 30) << "cvmod never got to its end";
        SCOPED_TRACE("killed before change " + std::to_string(change));
        const fs::path folder = root.path() / ("my_mod_" + std::to_string(change));
        fs::copy(other, folder);
        const auto run = cvmod(example_object, folder, GetParam(), change);
        const auto held = contents(folder);
        if (run.status == 0) {
            // It made fewer changes: the new mod, and nothing beside it. No
            // way puts three files in place with fewer than three changes.
            EXPECT_GT(change, 3) << "cvmod was not stopped";
            EXPECT_EQ(held, new_mod);
            break;
        }
        ASSERT_NE(run.status, 1) << run.output;
        std::map<std::string, std::string> shown; // the mod's files under their own names
        for (const std::string& name : mod_files)
            if (held.count(name) != 0) shown[name] = held.at(name);
        if (shown.count("mod_binary.bin") != 0 && shown.count("mod_syms.bin") != 0) {
            const auto of_build = [&](const std::map<std::string, std::string>& mod) {
                return shown["mod_binary.bin"] == mod.at("mod_binary.bin") &&
                       shown["mod_syms.bin"] == mod.at("mod_syms.bin");
            };
            EXPECT_TRUE(of_build(old_mod) || of_build(new_mod));
        }
        if (shown == new_mod) continue;
        for (const auto& [name, bytes] : old_mod) {
            const bool kept =
                std::any_of(held.begin(), held.end(), [&](const auto& file) { return file.second == bytes; });
            EXPECT_TRUE(kept) << "the old " << name << " is lost";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(rows, cvmod_output_folder_killed,
                         ::testing::Values(Refused::nothing, Refused::exchange, Refused::exchange_and_links),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             return std::string(test_calls::refused_name(info.param));
                         });

// An object that cannot become a mod makes no folder.
TEST_F(cvmod_output_folder, is_not_made_for_a_refused_object) {
    const fs::path folder = root.path() / "my_mod";
    const auto run = cvmod(std::string(MOD_TOOL_FIXTURES) + "/divide.o", folder);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(fs::exists(folder));
}

struct Failure {
    std::string name;
    // Prepares the failure around a folder that holds the old mod (a copy
    // of `old`); returns the output path to give cvmod.
    std::function<fs::path(const fs::path& folder)> prepare;
    // The one line cvmod prints, after "cvmod: ".
    std::function<std::string(const fs::path& folder)> said;
    bool needs_root = false;
    rlim_t size_limit = 0; // a file-size limit for cvmod, where not 0
    Refused refused = Refused::nothing;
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
    const auto run = cvmod(example_object, output, row.refused);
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
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

// A file of the old mod is another user's in a folder with the sticky bit
// (as /tmp), so that it can be neither renamed nor replaced: the step that
// reaches it fails after those before it are made, and they are undone.
// Where files can be exchanged, the symbol file is renamed last, after the
// other two; where they cannot, the old files are set aside first, and on
// FAT and exFAT by renames, for want of hard links.
std::vector<Failure> rename_failures() {
    struct Row {
        const char* name;
        const char* file; // the other user's
        OldMod old;
    };
    const Row rows[] = {
        {"symbol_file_of_another_user_in_a_sticky_folder", "mod_syms.bin", whole_old_mod},
        {"binary_of_another_user_in_a_sticky_folder", "mod_binary.bin", whole_old_mod},
        {"names_of_another_user_in_a_sticky_folder", "mod_names.txt", whole_old_mod},
        // A file new to the folder goes again.
        {"symbol_file_of_another_user_beside_no_names", "mod_syms.bin", old_mod_without_names},
        {"symbol_file_of_another_user_beside_no_binary", "mod_syms.bin", old_mod_without_binary},
    };
    std::vector<Failure> failures;
    for (const Refused refused : {Refused::nothing, Refused::exchange, Refused::exchange_and_links}) {
        for (const Row& row : rows) {
            const std::string file = row.file;
            const OldMod old = row.old;
            failures.push_back(
                Failure{std::string(row.name) +
                            (refused == Refused::nothing ? "" : std::string("_") + test_calls::refused_name(refused)),
                        [file, old](const fs::path& folder) {
                            if (old.missing != nullptr) fs::remove(folder / old.missing);
                            EXPECT_EQ(::chown(folder.c_str(), nobody, nobody), 0) << reason(errno);
                            EXPECT_EQ(::chmod(folder.c_str(), 01777), 0) << reason(errno);
                            EXPECT_EQ(::chown((folder / file).c_str(), nobody, nobody), 0) << reason(errno);
                            return folder;
                        },
                        [file](const fs::path& folder) {
                            return (folder / file).string() + ": Cannot put the new file in place (" + reason(EPERM) +
                                   "); the folder keeps its old mod";
                        },
                        true, 0, refused});
        }
    }
    return failures;
}

INSTANTIATE_TEST_SUITE_P(renames, cvmod_output_folder_failure, ::testing::ValuesIn(rename_failures()),
                         [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

} // namespace
