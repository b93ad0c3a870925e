// A save file, "mods.json" or a mod's configuration file that is a symbolic
// link (to a file in a synced folder, say) stays that link through the real
// writers: the file the link leads to takes each new version, with the
// previous one kept as its backup beside it, and no side file is left. A
// link that leads to no file (a folder, a loop, nothing) is kept as it is:
// the save is reported kept and never written, the other writers fail.
// Every writer keeps the permission bits (and, for root, the owner) of the
// file it writes. A file in a folder that takes no new entry is still
// written, in place. The save writer runs in a forked child each time, a
// session of its own that starts the save file as the game does.

#include "drummet/cartridge.h"
#include "drummet/guest_memory.h"
#include "drummet/mod_storage.h"
#include "drummet/runtime.h"
#include "drummet/safe_file.h"
#include "forked_child.h"
#include "recomp.h"
#include "temp_folder.h"
#include "unprivileged_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* game_id = "corvane.testgame";
constexpr std::uint32_t save_type = 3; // SRAM, 32 KB
constexpr std::size_t image_size = 32768;
constexpr std::uint32_t source = 0x80200000;
constexpr std::uint32_t sram = 0x08000000;

constexpr const char* write_failed_text =
    "Failed to write to the save file. Check your file permissions and whether the save folder has been moved to "
    "Dropbox or similar, as this can cause issues.";
constexpr const char* read_failed_text =
    "Failed to read the save file. It is kept as it is: nothing the game saves in this session will be written to it "
    "or to its backup. Check the file and its permissions, then start the game again.";

// The exit's line for a save the session could not write.
std::string saves_lost_line(const fs::path& save) {
    return "[Shutdown] Saves lost: the game's latest saves could not be written to " + save.string() + "\n";
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Everything under `roots`, each link with its text and each file with its
// content: equal before and after when nothing was touched.
using Tree = std::map<std::string, std::string>;
Tree tree_of(const std::vector<fs::path>& roots) {
    Tree tree;
    for (const fs::path& root : roots) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            const fs::file_status status = entry.symlink_status();
            std::string& what = tree[entry.path().string()];
            if (fs::is_symlink(status)) {
                what = "link to " + fs::read_symlink(entry.path()).string();
            } else if (fs::is_regular_file(status)) {
                what = "file holding " + read(entry.path());
            } else {
                what = "folder";
            }
        }
    }
    return tree;
}

// --- The writers ------------------------------------------------------------

enum class Writer : std::uint8_t { write_output_file, save_writer, mod_list, mod_config };

struct WriterRow {
    const char* name;
    Writer writer;
    const char* file; // in the data folder
};

const WriterRow writer_rows[] = {
    {"write_output_file", Writer::write_output_file, "saves/corvane.testgame.bin"},
    {"save_writer", Writer::save_writer, "saves/corvane.testgame.bin"},
    {"mod_list", Writer::mod_list, "mods.json"},
    {"mod_config", Writer::mod_config, "mod_config/example_mod.json"},
};

// The save image the game has after its k-th session: 0x11 throughout
// before the first, then 32 bytes of 0xA1 at 0, then 32 of 0xB2 at 32.
std::string save_image(int k) {
    std::string image(image_size, '\x11');
    if (k >= 1) image.replace(0, 32, 32, '\xA1');
    if (k >= 2) image.replace(32, 32, 32, '\xB2');
    return image;
}

// Version k of the file as its writer writes it; version 0 is the one that
// was there before. The JSON texts are what Python's json.dumps(indent=4)
// writes for the same objects.
std::string version(Writer writer, int k) {
    switch (writer) {
    case Writer::write_output_file:
        return "version " + std::to_string(k) + std::string(static_cast<std::size_t>(10 * k), '.');
    case Writer::save_writer:
        return save_image(k);
    case Writer::mod_list: {
        const char* texts[] = {
            R"({"enabled_mods": [], "mod_order": []})",
            "{\n    \"enabled_mods\": [\n        \"first_mod\"\n    ],\n    \"mod_order\": [\n        \"first_mod\"\n"
            "    ]\n}",
            "{\n    \"enabled_mods\": [\n        \"first_mod\",\n        \"second_mod\"\n    ],\n    \"mod_order\": "
            "[\n        \"second_mod\",\n        \"first_mod\"\n    ]\n}",
        };
        return texts[k];
    }
    case Writer::mod_config:
        if (k == 0) return R"({"mod_id": "example_mod", "mod_version": "1.0.0", "storage": null})";
        return "{\n    \"mod_id\": \"example_mod\",\n    \"mod_version\": \"1." + std::to_string(k) +
               ".0\",\n    \"recomp_version\": \"0.9.0\",\n    \"storage\": null\n}";
    }
    return {};
}

// What a writer said of one write.
struct Written {
    bool ok = false;
    std::error_code error; // write_output_file
    fs::path refused;      // write_output_file
    std::string output;    // the save writer's session
};

// --- The links --------------------------------------------------------------

// Where a case's files go: the data folder and the folders links lead to
// are under `root`; `other` is on another file system, when there is one.
struct Places {
    fs::path root;
    fs::path other;
    fs::path file; // the linked file, in the data folder
};

struct LinkRow {
    const char* name;
    bool other_file_system; // the target is in `other`, skipped without one
    // Where the file that holds the content is.
    fs::path (*target)(const Places& at);
    // Makes the link (or links) at `at.file` that lead to `target`.
    void (*make)(const Places& at, const fs::path& target);
};

fs::path synced(const Places& at) { return at.root / "synced" / "corvane_save.bin"; }

const LinkRow link_rows[] = {
    {"absolute_link", false, synced,
     [](const Places& at, const fs::path& target) { fs::create_symlink(target, at.file); }},
    {"relative_link", false, synced,
     [](const Places& at, const fs::path& target) {
         fs::create_symlink(target.lexically_relative(at.file.parent_path()), at.file);
     }},
    // A relative link to an absolute one.
    {"chain_of_two_links", false, synced,
     [](const Places& at, const fs::path& target) {
         const fs::path hop = at.root / "hops" / "hop.bin";
         fs::create_directories(hop.parent_path());
         fs::create_symlink(target, hop);
         fs::create_symlink(hop.lexically_relative(at.file.parent_path()), at.file);
     }},
    {"link_into_a_subfolder", false,
     [](const Places& at) { return at.file.parent_path() / "slots" / "corvane_save.bin"; },
     [](const Places& at, const fs::path&) { fs::create_symlink(fs::path("slots") / "corvane_save.bin", at.file); }},
    {"link_onto_another_file_system", true, [](const Places& at) { return at.other / "corvane_save.bin"; },
     [](const Places& at, const fs::path& target) { fs::create_symlink(target, at.file); }},
};

void PrintTo(const WriterRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const LinkRow& row, std::ostream* out) { *out << row.name; }

// Links that lead to no file, and why a write of them fails.
struct KeptRow {
    const char* name;
    void (*make)(const Places& at);
    std::errc error;
};

const KeptRow kept_rows[] = {
    {"link_to_a_folder",
     [](const Places& at) {
         write(at.root / "synced" / "folder" / "inside.bin", "not the save");
         fs::create_symlink(at.root / "synced" / "folder", at.file);
     },
     std::errc::is_a_directory},
    {"link_loop",
     [](const Places& at) {
         const fs::path hop = at.root / "hops" / "hop.bin";
         fs::create_directories(hop.parent_path());
         fs::create_symlink(at.file, hop);
         fs::create_symlink(hop, at.file);
     },
     std::errc::too_many_symbolic_link_levels},
    {"link_to_nothing",
     [](const Places& at) {
         fs::create_directories(at.root / "synced");
         fs::create_symlink(at.root / "synced" / "gone.bin", at.file);
     },
     std::errc::no_such_file_or_directory},
};

void PrintTo(const KeptRow& row, std::ostream* out) { *out << row.name; }

// --- The fixture ------------------------------------------------------------

class LinkedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        at.root = root.path();
        at.file = data() / file_name();
        fs::create_directories(at.file.parent_path());
    }

    virtual Writer writer() const = 0;
    virtual const char* file_name() const = 0;

    fs::path data() const { return at.root / "data"; }

    // A folder on another file system than the data folder's, or why there
    // is none.
    std::string use_another_file_system() {
        const fs::path shared_memory = "/dev/shm";
        struct stat ours = {};
        struct stat theirs = {};
        if (stat(shared_memory.c_str(), &theirs) != 0 || stat(at.root.c_str(), &ours) != 0) {
            return "there is no /dev/shm";
        }
        if (ours.st_dev == theirs.st_dev) return "/dev/shm is on the data folder's file system";
        other.emplace("linked_save_file", shared_memory);
        if (other->path().empty()) return "no folder could be made in /dev/shm";
        at.other = other->path();
        return {};
    }

    std::vector<fs::path> roots() const {
        std::vector<fs::path> all{at.root};
        if (!at.other.empty()) all.push_back(at.other);
        return all;
    }

    // Writes version k of the file through the writer.
    Written write_version(int k) {
        Written written;
        const std::string text = version(writer(), k);
        switch (writer()) {
        case Writer::write_output_file:
            written.ok =
                drummet::write_output_file(at.file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                           written.error, written.refused);
            break;
        case Writer::save_writer:
            return save_session(k);
        case Writer::mod_list:
            written.ok =
                k == 1 ? drummet::write_mod_list(at.file, {"first_mod"}, {"first_mod"})
                       : drummet::write_mod_list(at.file, {"first_mod", "second_mod"}, {"second_mod", "first_mod"});
            break;
        case Writer::mod_config:
            written.ok = drummet::write_mod_config(at.file, "example_mod", {1, static_cast<std::uint32_t>(k), 0, ""},
                                                   {0, 9, 0, ""}, {}, {});
            break;
        }
        return written;
    }

    // The k-th session of the game: it starts the save file, saves 32 bytes
    // as the game does (one PI transfer), and ends, the save written.
    Written save_session(int k) {
        Written written;
        if (!memory) memory = drummet::GuestMemory::reserve();
        if (!memory) {
            written.output = "no guest memory";
            return written;
        }
        const forked_child::ChildRun run = forked_child::run_in_child([&] {
            if (unprivileged && !test_users::become_unprivileged(at.root)) {
                std::printf("the test could not run as an unprivileged user\n");
                return;
            }
            std::uint8_t* rdram = memory.rdram();
            drummet::register_app_data_dir(data());
            drummet::start_save_thread(rdram, game_id, save_type);
            const std::uint32_t offset = static_cast<std::uint32_t>(32 * (k - 1));
            const std::string image = save_image(k);
            for (std::uint32_t i = 0; i < 32; ++i)
                mem_u8(rdram, sign_extend_32(source + i)) = static_cast<std::uint8_t>(image[offset + i]);
            drummet::do_dma(rdram, 0, source, sram + offset, 32, 1);
            drummet::flush_save_file();
            drummet::request_exit();
            drummet::join_save_thread();
            drummet::report_lost_saves();
        });
        written.output = run.output;
        written.ok = forked_child::exited_with(run, 0) && run.output.empty();
        return written;
    }

    // Writes version k as an unprivileged user would, in a child that
    // becomes one, so that permission bits hold as for any player.
    Written write_version_unprivileged(int k) {
        unprivileged = true;
        if (writer() == Writer::save_writer) return save_session(k);
        const forked_child::ChildRun run = forked_child::run_in_child([&] {
            if (!test_users::become_unprivileged(at.root)) {
                std::printf("the test could not run as an unprivileged user\n");
                return;
            }
            const Written written = write_version(k);
            std::printf("%d %d\n%s", written.ok ? 1 : 0, written.error.value(), written.refused.c_str());
        });
        Written written;
        int ok = 0, error = 0;
        const std::size_t line_end = run.output.find('\n');
        if (!forked_child::exited_with(run, 0) || line_end == std::string::npos ||
            std::sscanf(run.output.c_str(), "%d %d", &ok, &error) != 2) {
            written.output = run.output;
            return written;
        }
        written.ok = ok == 1;
        written.error = {error, std::generic_category()};
        written.refused = run.output.substr(line_end + 1);
        return written;
    }

    test_files::TempFolder root{"linked_save_file"};
    std::optional<test_files::TempFolder> other;
    Places at;
    drummet::GuestMemory memory;
    bool unprivileged = false; // the save writer's sessions run as an unprivileged user
};

// --- Links to a file --------------------------------------------------------

// The cases of a table of rows, each through every writer.
template <typename Row>
class EachWriter : public LinkedFileTest, public ::testing::WithParamInterface<std::tuple<Row, WriterRow>> {
protected:
    using Base = ::testing::WithParamInterface<std::tuple<Row, WriterRow>>;
    Writer writer() const override { return std::get<1>(Base::GetParam()).writer; }
    const char* file_name() const override { return std::get<1>(Base::GetParam()).file; }
};

class LinkedFile : public EachWriter<LinkRow> {};

TEST_P(LinkedFile, stays_a_link_and_its_target_takes_each_version) {
    const LinkRow& link = std::get<0>(GetParam());
    if (link.other_file_system) {
        const std::string none = use_another_file_system();
        if (!none.empty()) GTEST_SKIP() << none;
    }
    const fs::path target = link.target(at);
    const fs::path target_backup = target.string() + ".bak";
    write(target, version(writer(), 0));
    link.make(at, target);
    const std::string link_text = fs::read_symlink(at.file).string();
    // Every write leaves this, and the target's backup, and nothing more.
    Tree expected = tree_of(roots());

    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        const Written written = write_version(k);
        ASSERT_TRUE(written.ok) << written.error.message() << written.output;
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(at.file))) << "the link was replaced by a file";
        EXPECT_EQ(fs::read_symlink(at.file), link_text);
        EXPECT_TRUE(read(target) == version(writer(), k)) << "the target does not hold the new version";
        // The backup goes with the file, and the readers find it there.
        EXPECT_EQ(drummet::backup_file_path(at.file), target_backup);
        EXPECT_TRUE(read(target_backup) == version(writer(), k - 1)) << "the backup is not the previous version";
        expected[target.string()] = "file holding " + version(writer(), k);
        expected[target_backup.string()] = "file holding " + version(writer(), k - 1);
        const Tree now = tree_of(roots());
        EXPECT_TRUE(now == expected) << "a side file is left, or another file changed";
        for (const auto& [path, what] : now) {
            if (!expected.contains(path)) ADD_FAILURE() << "left behind: " << path;
        }
    }
}

// A case's name: its row's, then its writer's.
template <typename Param> std::string case_name(const ::testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(linked_save_file, LinkedFile,
                         ::testing::Combine(::testing::ValuesIn(link_rows), ::testing::ValuesIn(writer_rows)),
                         case_name<LinkedFile::ParamType>);

// The save loader finds a link's backup where the writers keep it: when the
// target is gone (a sync tool took it away), the game goes on from the
// backup beside it, and the link, kept, is written no more.
class linked_save_file_loader : public LinkedFileTest {
protected:
    Writer writer() const override { return Writer::save_writer; }
    const char* file_name() const override { return "saves/corvane.testgame.bin"; }
};

TEST_F(linked_save_file_loader, goes_on_from_the_backup_beside_a_missing_target) {
    const fs::path target = synced(at);
    write(target, save_image(0));
    fs::create_symlink(target, at.file);
    ASSERT_TRUE(write_version(1).ok);
    fs::remove(target);
    const Tree before = tree_of(roots());

    const Written written = write_version(2);
    EXPECT_NE(written.output.find(std::string(read_failed_text) + "\n" + at.file.string() + ": "), std::string::npos)
        << written.output;
    EXPECT_NE(written.output.find("\nThe game goes on from the backup " + target.string() + ".bak.\n"),
              std::string::npos)
        << written.output;
    EXPECT_TRUE(tree_of(roots()) == before) << "the kept link or the backup changed";
}

// --- Links that lead to no file -----------------------------------------------

class UnfollowableLink : public EachWriter<KeptRow> {};

TEST_P(UnfollowableLink, is_kept_byte_for_byte_and_never_written) {
    const KeptRow& link = std::get<0>(GetParam());
    link.make(at);
    const Tree before = tree_of(roots());

    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        const Written written = write_version(k);
        EXPECT_FALSE(written.ok);
        switch (writer()) {
        case Writer::write_output_file:
            EXPECT_EQ(written.error, link.error) << written.error.message();
            break;
        case Writer::save_writer:
            EXPECT_NE(written.output.find(std::string(read_failed_text) + "\n" + at.file.string() + ": "),
                      std::string::npos)
                << written.output;
            EXPECT_NE(written.output.find(saves_lost_line(at.file)), std::string::npos) << written.output;
            break;
        default:
            break; // a false is all the mod writers say
        }
        EXPECT_TRUE(tree_of(roots()) == before) << "the link, what it leads to or their folders changed";
    }
}

INSTANTIATE_TEST_SUITE_P(linked_save_file, UnfollowableLink,
                         ::testing::Combine(::testing::ValuesIn(kept_rows), ::testing::ValuesIn(writer_rows)),
                         case_name<UnfollowableLink::ParamType>);

// --- Permission bits and owner --------------------------------------------------

// A file's permission bits and owner as the fixture set them.
struct ModeRow {
    const char* name;
    bool linked; // reached through a link into the synced folder
    mode_t mode; // what the fixture sets, and what every write must keep
    uid_t user;  // -1: the test's own
    gid_t group; // -1: the test's own
};

constexpr uid_t own = static_cast<uid_t>(-1);
constexpr gid_t own_group = static_cast<gid_t>(-1);

const ModeRow mode_rows[] = {
    {"private", false, 0600, own, own_group},
    {"private_link_target", true, 0600, own, own_group},
    {"group_readable_for_its_group", false, 0640, own, 4343},
    {"set_group_id_and_sticky", true, 03640, own, own_group},
    {"another_users", true, 0604, 4242, 4343},
};

void PrintTo(const ModeRow& row, std::ostream* out) { *out << row.name; }

class ModeKept : public EachWriter<ModeRow> {};

TEST_P(ModeKept, every_write_keeps_the_bits_and_the_owner) {
    const ModeRow& row = std::get<0>(GetParam());
    const bool other_owner = row.user != own || row.group != own_group;
    if (other_owner && geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user or group";
    const fs::path file = row.linked ? synced(at) : at.file;
    write(file, version(writer(), 0));
    if (row.linked) fs::create_symlink(file, at.file);
    ASSERT_EQ(chown(file.c_str(), row.user, row.group), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(file.c_str(), row.mode), 0) << std::strerror(errno);
    struct stat set = {};
    ASSERT_EQ(stat(file.c_str(), &set), 0);
    if ((set.st_mode & 07777) != row.mode) GTEST_SKIP() << "the file system does not keep these bits";

    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        const Written written = write_version(k);
        ASSERT_TRUE(written.ok) << written.error.message() << written.output;
        EXPECT_TRUE(read(file) == version(writer(), k)) << "the file does not hold the new version";
        struct stat now = {};
        ASSERT_EQ(stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, row.mode) << std::oct << (now.st_mode & 07777);
        EXPECT_EQ(now.st_uid, set.st_uid);
        EXPECT_EQ(now.st_gid, set.st_gid);
    }
}

INSTANTIATE_TEST_SUITE_P(linked_save_file, ModeKept,
                         ::testing::Combine(::testing::ValuesIn(mode_rows), ::testing::ValuesIn(writer_rows)),
                         case_name<ModeKept::ParamType>);

// --- Folders that take no new file ----------------------------------------------

// The file is in a folder the player may not make files in (a synced folder
// shared read-only), so no side file can go beside it.
struct ReadOnlyFolderRow {
    const char* name;
    bool linked;         // the file is the synced one, reached through a link in a writable folder
    bool file_read_only; // the file itself refuses writes too
    bool side_folder;    // a folder is at the side file's place
    // On a refusal: the file's path and this suffix is named. Null: written.
    const char* refused;
    std::errc error;
};

const ReadOnlyFolderRow read_only_folder_rows[] = {
    {"link_to_a_writable_file", true, false, false, nullptr, {}},
    {"writable_file", false, false, false, nullptr, {}},
    {"link_to_a_read_only_file", true, true, false, "", std::errc::permission_denied},
    {"folder_at_the_side_file_place", true, false, true, ".temp", std::errc::is_a_directory},
};

void PrintTo(const ReadOnlyFolderRow& row, std::ostream* out) { *out << row.name; }

class ReadOnlyFolder : public EachWriter<ReadOnlyFolderRow> {
protected:
    // A test that is not root cannot clean up a read-only folder.
    void TearDown() override {
        std::error_code ignored;
        if (!locked.empty()) fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    fs::path locked;
};

// A writable file is written in place, and stays reached through its link
// with its bits; its previous version is kept beside the link when the
// link's folder takes it, and no side file is left anywhere. A read-only
// file fails, and the report names it (the file the link leads to, not the
// link), as it names a folder in the side file's place; nothing changes then.
TEST_P(ReadOnlyFolder, a_writable_file_is_written_in_place) {
    const ReadOnlyFolderRow& row = std::get<0>(GetParam());
    const fs::path file = row.linked ? synced(at) : at.file;
    write(file, version(writer(), 0));
    if (row.linked) fs::create_symlink(file, at.file);
    if (row.side_folder) fs::create_directory(file.string() + ".temp");
    const fs::perms bits = row.file_read_only ? fs::perms::owner_read | fs::perms::group_read
                                              : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(file, bits);
    locked = file.parent_path();
    fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    Tree expected = tree_of(roots());

    const Written written = write_version_unprivileged(1);
    if (row.refused == nullptr) {
        ASSERT_TRUE(written.ok) << written.error.message() << written.output;
        EXPECT_TRUE(read(file) == version(writer(), 1)) << "the file does not hold the new version";
        EXPECT_EQ(fs::status(file).permissions(), bits);
        expected[file.string()] = "file holding " + version(writer(), 1);
        if (row.linked) {
            ASSERT_TRUE(fs::is_symlink(fs::symlink_status(at.file))) << "the link was replaced by a file";
            const fs::path beside_link = at.file.string() + ".bak";
            EXPECT_TRUE(read(beside_link) == version(writer(), 0)) << "the previous version was not kept";
            EXPECT_EQ(fs::status(beside_link).permissions(), bits);
            EXPECT_EQ(drummet::backup_file_path(at.file), beside_link) << "the readers do not find the backup";
            expected[beside_link.string()] = "file holding " + version(writer(), 0);
        }
    } else {
        const fs::path refused = file.string() + row.refused;
        EXPECT_FALSE(written.ok);
        switch (writer()) {
        case Writer::write_output_file:
            EXPECT_EQ(written.error, row.error) << written.error.message();
            EXPECT_EQ(written.refused, refused);
            break;
        case Writer::save_writer: {
            const std::string report = std::string(write_failed_text) + "\n" + refused.string() + ": " +
                                       std::make_error_code(row.error).message() + "\n";
            EXPECT_NE(written.output.find(report), std::string::npos) << written.output;
            EXPECT_NE(written.output.find(saves_lost_line(at.file)), std::string::npos) << written.output;
            break;
        }
        default:
            break; // a false is all the mod writers say
        }
    }
    const Tree now = tree_of(roots());
    EXPECT_TRUE(now == expected) << "a side file is left, or another file changed";
    for (const auto& [path, what] : now) {
        if (!expected.contains(path)) ADD_FAILURE() << "left behind: " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(linked_save_file, ReadOnlyFolder,
                         ::testing::Combine(::testing::ValuesIn(read_only_folder_rows),
                                            ::testing::ValuesIn(writer_rows)),
                         case_name<ReadOnlyFolder::ParamType>);

} // namespace
