// Scanning the mods folder: the lines it prints, the open-error codes and
// details, what the opened mods hold, and the start-up wiring through the
// test game. Containers are written by Python's zipfile (zip_folder.py); the
// expected messages are the mod system's fixed texts.

#include "drummet/mods.h"
#include "drummet/runtime.h"
#include "own_process.h"
#include "testgame/testgame.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using drummet::ModOpenError;
using zip_test::Bytes;

const char* const scan_game = "scan_game";

std::string manifest(const std::string& id, const std::string& game = scan_game, const std::string& extra = "",
                     const std::string& minimum_version = "0.1.0") {
    return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": "Mod )" + id +
           R"(", "version": "1.0.0", "authors": ["Ann"], "minimum_recomp_version": ")" + minimum_version + "\"" +
           extra + "}";
}

// What a line of the scan says about one entry of the mods folder.
struct Expect {
    enum Kind { opened, skipped, failed } kind = opened;
    const char* message = ""; // the error message when failed
    std::string detail;
};

class mod_scan : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("mod_scan_test_" + std::to_string(::getpid()));
        fs::remove_all(root);
        data = root / "data";
        mods = data / "mods";
        fs::create_directories(mods);
        drummet::register_app_data_dir(data);
    }
    void TearDown() override { fs::remove_all(root); }

    void register_scan_game() {
        drummet::GameEntry game;
        game.game_id = "scan.test";
        game.mod_game_id = scan_game;
        drummet::register_game(game);
    }

    // Writes `files` (name -> content) into a staging folder, to be zipped
    // into the mods folder as `name` by write_containers.
    fs::path container(const std::string& name, const std::map<std::string, std::string>& files) {
        const fs::path staging = root / "staging" / name;
        for (const auto& [file, content] : files)
            zip_test::write_text(staging / file, content);
        fs::create_directories(staging);
        pending.emplace_back(staging, mods / name);
        return mods / name;
    }

    void write_containers() {
        zip_test::zip_folders(pending);
        pending.clear();
    }

    fs::path folder(const std::string& name, const std::map<std::string, std::string>& files) {
        fs::create_directories(mods / name);
        for (const auto& [file, content] : files)
            zip_test::write_text(mods / name / file, content);
        return mods / name;
    }

    // Names in the order the scan takes the mods folder: by path.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(mods))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string scan_output() {
        testing::internal::CaptureStdout();
        drummet::scan_mods_folder();
        return testing::internal::GetCapturedStdout();
    }

    // The lines a scan prints for `expects`, in listing order.
    std::string expected_output(const std::map<std::string, Expect>& expects) const {
        std::string lines, errors;
        for (const std::string& name : listing()) {
            const Expect& expect = expects.at(name);
            const fs::path path = mods / name;
            if (expect.kind == Expect::skipped) {
                lines += "Skipping non-mod " + name + "\n";
                continue;
            }
            lines += "Opening mod " + path.stem().string() + "\n";
            if (expect.kind == Expect::failed) {
                errors += "Error opening mod " + path.string() + ": " + expect.message + " (" + expect.detail + ")\n";
            }
        }
        return lines + errors;
    }

    fs::path root, data, mods;
    std::vector<std::pair<fs::path, fs::path>> pending;
};

void patch_manifest_entry(const fs::path& path, void (*edit)(Bytes&, const zip_test::CentralRecord&)) {
    Bytes archive = zip_test::read_bytes(path);
    edit(archive, zip_test::find_entry(archive, "mod.json"));
    zip_test::write_bytes(path, archive);
}

TEST_F(mod_scan, prints_each_entry_and_each_failure_with_its_code_and_detail) {
    register_scan_game();
    drummet::init_mod_folders();
    std::map<std::string, Expect> expects;

    folder("alpha", {{"mod.json", manifest("alpha")}, {"thumb.png", "PNG alpha"}});
    expects["alpha"] = {};
    container("bravo.zvk", {{"mod.json", manifest("bravo")},
                            {"thumb.dds", "DDS bravo"},
                            {"thumb.png", "PNG bravo"},
                            {"mod_syms.bin", "syms"}});
    expects["bravo.zvk"] = {};
    container("charlie.ZVK", {{"mod.json", manifest("charlie")}});
    expects["charlie.ZVK"] = {Expect::skipped, "", ""};
    zip_test::write_text(mods / "notes.txt", "not a mod");
    expects["notes.txt"] = {Expect::skipped, "", ""};
    folder("delta.zvk", {{"mod.json", manifest("delta")}});
    expects["delta.zvk"] = {};
    folder("echo", {{"readme.txt", "no manifest"}});
    expects["echo"] = {Expect::failed, "Mod is missing a mod.json", ""};
    container("foxtrot.zvk", {{"MOD.JSON", manifest("foxtrot")}});
    expects["foxtrot.zvk"] = {Expect::failed, "Mod is missing a mod.json", ""};
    zip_test::write_bytes(mods / "golf.zvk", Bytes(300, 0x47));
    expects["golf.zvk"] = {Expect::failed, "Mod is an invalid zip file", ""};
    zip_test::write_bytes(mods / "hotel.zvk", {});
    expects["hotel.zvk"] = {Expect::failed, "Mod is an invalid zip file", ""};
    folder("india", {{"mod.json", "{\"game_id\": "}});
    expects["india"] = {Expect::failed, "Failed to parse mod's mod.json",
                        "line 1, column 12: expected a value, found the end of the file"};
    container("quebec.zvk", {{"mod.json", manifest("quebec", scan_game, R"(, "dependencies": ["a-b"])")}});
    expects["quebec.zvk"] = {Expect::failed, "Invalid dependency string in mod.json", "a-b"};
    folder("uniform", {{"mod.json", R"({"game_id": "scan_game", "id": "uniform"})"}});
    expects["uniform"] = {Expect::failed, "Missing required field in mod.json", "display_name"};

    // A container whose manifest fails its CRC, and one whose manifest claims
    // nearly 4 GiB: both are unreadable, not missing, and nothing of that
    // size is made.
    const fs::path november = container("november.zvk", {{"mod.json", manifest("november")}});
    expects["november.zvk"] = {Expect::failed, "Error reading mod file(s)", "mod.json is damaged or could not be read"};
    const fs::path oscar = container("oscar.zvk", {{"mod.json", manifest("oscar")}});
    expects["oscar.zvk"] = {Expect::failed, "Error reading mod file(s)", "mod.json is larger than 1 MiB"};

    // One id twice: the first listed opens, the second is a duplicate.
    folder("lima", {{"mod.json", manifest("twin")}});
    folder("mike", {{"mod.json", manifest("twin")}});
    // An id refused for its game stays taken for the rest of the scan.
    container("juliet.zvk", {{"mod.json", manifest("shared", "other.game")}});
    folder("kilo", {{"mod.json", manifest("shared")}});
    write_containers();
    patch_manifest_entry(november, [](Bytes& a, const zip_test::CentralRecord& r) {
        zip_test::put_u32(a, r.crc(), ~zip_test::get_u32(a, r.crc()));
    });
    patch_manifest_entry(
        oscar, [](Bytes& a, const zip_test::CentralRecord& r) { zip_test::put_u32(a, r.size(), 0xFFFFFFF0); });
    // romeo.zvk is bravo.zvk under another name, and comes second.
    fs::create_symlink(mods / "bravo.zvk", mods / "romeo.zvk");
    const auto duplicate = [&](const std::string& id, const std::string& first) {
        return Expect{Expect::failed, "Duplicate mod found", id + ", already opened from " + (mods / first).string()};
    };
    expects["romeo.zvk"] = duplicate("bravo", "bravo.zvk");
    fs::create_symlink(mods / "gone.zvk", mods / "sierra.zvk");
    expects["sierra.zvk"] = {Expect::skipped, "", ""};

    expects["lima"] = {};
    expects["mike"] = duplicate("twin", "lima");
    expects["juliet.zvk"] = {Expect::failed, "Mod is for a different game", "other.game"};
    expects["kilo"] = duplicate("shared", "juliet.zvk");

    const std::string expected = expected_output(expects);
    EXPECT_EQ(scan_output(), expected);

    std::set<std::string> opened;
    std::lock_guard lock(drummet::game_side_mutex());
    const drummet::ModManager& manager = drummet::mod_manager();
    for (const drummet::ModRecord& record : manager.mod_records)
        opened.insert(record.manifest.id);
    EXPECT_EQ(opened, (std::set<std::string>{"alpha", "bravo", "delta", "twin"}));
    const auto record = [&](const std::string& id) -> const drummet::ModRecord& {
        return manager.mod_records.at(manager.mod_index_by_id.at(id));
    };
    EXPECT_EQ(record("bravo").thumbnail, (Bytes{'D', 'D', 'S', ' ', 'b', 'r', 'a', 'v', 'o'})) << "thumb.dds wins";
    EXPECT_EQ(record("alpha").thumbnail, (Bytes{'P', 'N', 'G', ' ', 'a', 'l', 'p', 'h', 'a'}));
    EXPECT_TRUE(record("delta").thumbnail.empty());
    EXPECT_EQ(record("bravo").held_content_types, std::vector<std::uint64_t>{0});
    EXPECT_EQ(record("alpha").manifest.path, mods / "alpha");
    EXPECT_EQ(manager.load_positions.size(), manager.mod_records.size());
    for (std::uint64_t index = 0; index < manager.mod_records.size(); ++index) {
        EXPECT_EQ(manager.load_order[manager.get_load_position(index)], index);
    }
}

// Eight folders with one id, made in reverse order: whatever order the file
// system lists them in, the first by path opens on every machine, and each
// duplicate's line names the path it lost to as well as its own.
TEST_F(mod_scan, mod_order_opens_the_first_path_of_an_id_and_names_both_paths) {
    register_scan_game();
    drummet::init_mod_folders();
    for (int i = 7; i >= 0; --i)
        folder("twin_" + std::to_string(i), {{"mod.json", manifest("twin")}});

    std::string opening, errors;
    for (int i = 0; i < 8; ++i) {
        const fs::path path = mods / ("twin_" + std::to_string(i));
        opening += "Opening mod twin_" + std::to_string(i) + "\n";
        if (i > 0) {
            errors += "Error opening mod " + path.string() + ": Duplicate mod found (twin, already opened from " +
                      (mods / "twin_0").string() + ")\n";
        }
    }
    EXPECT_EQ(scan_output(), opening + errors);

    std::lock_guard lock(drummet::game_side_mutex());
    const drummet::ModManager& manager = drummet::mod_manager();
    ASSERT_EQ(manager.mod_records.size(), 1u);
    EXPECT_EQ(manager.mod_records[0].manifest.path, mods / "twin_0");
}

// A manifest of `size` bytes: a valid one padded with spaces.
std::string padded_manifest(const std::string& id, std::size_t size) {
    std::string text = manifest(id);
    text.resize(size, ' ');
    return text;
}

// Files read at every start have limits of their own: a mod.json over
// 1 MiB and a thumbnail over 16 MiB are refused before they are read, and
// so is one that is no regular file (a named pipe would hold the scan until
// something wrote to it). The limits and messages are the mod system's.
TEST_F(mod_scan, mod_limits_refuse_large_or_special_files_with_a_line_saying_why) {
    register_scan_game();
    drummet::init_mod_folders();
    std::map<std::string, Expect> expects;
    const auto refused = [](const std::string& detail) {
        return Expect{Expect::failed, "Error reading mod file(s)", detail};
    };
    constexpr std::size_t mib = 1 << 20;

    folder("manifest_at_limit", {{"mod.json", padded_manifest("manifest_at_limit", mib)}});
    expects["manifest_at_limit"] = {};
    folder("manifest_over", {{"mod.json", padded_manifest("manifest_over", mib + 1)}});
    expects["manifest_over"] = refused("mod.json is larger than 1 MiB");
    container("packed_manifest_over.zvk", {{"mod.json", padded_manifest("packed_manifest_over", mib + 1)}});
    expects["packed_manifest_over.zvk"] = refused("mod.json is larger than 1 MiB");
    fs::create_directories(mods / "manifest_pipe");
    ASSERT_EQ(mkfifo((mods / "manifest_pipe" / "mod.json").c_str(), 0600), 0);
    expects["manifest_pipe"] = refused("mod.json is not a regular file");

    // Thumbnails as sparse files: their size is what counts.
    folder("thumb_at_limit", {{"mod.json", manifest("thumb_at_limit")}, {"thumb.png", ""}});
    fs::resize_file(mods / "thumb_at_limit" / "thumb.png", 16 * mib);
    expects["thumb_at_limit"] = {};
    folder("thumb_over", {{"mod.json", manifest("thumb_over")}, {"thumb.png", ""}});
    fs::resize_file(mods / "thumb_over" / "thumb.png", 16 * mib + 1);
    expects["thumb_over"] = refused("thumb.png is larger than 16 MiB");
    folder("thumb_pipe", {{"mod.json", manifest("thumb_pipe")}});
    ASSERT_EQ(mkfifo((mods / "thumb_pipe" / "thumb.dds").c_str(), 0600), 0);
    expects["thumb_pipe"] = refused("thumb.dds is not a regular file");
    const fs::path packed_thumb =
        container("packed_thumb_over.zvk", {{"mod.json", manifest("packed_thumb_over")}, {"thumb.dds", "DDS"}});
    expects["packed_thumb_over.zvk"] = refused("thumb.dds is larger than 16 MiB");

    ASSERT_EQ(mkfifo((mods / "pipe.zvk").c_str(), 0600), 0);
    expects["pipe.zvk"] = {Expect::skipped, "", ""};
    folder("slash_id", {{"mod.json", manifest("a/b")}});
    expects["slash_id"] = {Expect::failed, "Incorrect type for field in mod.json", "id holds a path separator"};
    folder("dot_id", {{"mod.json", manifest("..")}});
    expects["dot_id"] = {Expect::failed, "Incorrect type for field in mod.json", R"(id is "..")"};
    write_containers();
    // Declared over the limit, though it holds 3 bytes: refused unread.
    Bytes archive = zip_test::read_bytes(packed_thumb);
    zip_test::put_u32(archive, zip_test::find_entry(archive, "thumb.dds").size(), 16 * mib + 1);
    zip_test::write_bytes(packed_thumb, archive);

    EXPECT_EQ(scan_output(), expected_output(expects));
    std::lock_guard lock(drummet::game_side_mutex());
    const drummet::ModManager& manager = drummet::mod_manager();
    const auto& at_limit = manager.mod_records.at(manager.mod_index_by_id.at("thumb_at_limit"));
    EXPECT_EQ(at_limit.thumbnail.size(), 16 * mib);
}

TEST_F(mod_scan, a_second_scan_starts_from_no_mods) {
    register_scan_game();
    drummet::init_mod_folders();
    folder("alpha", {{"mod.json", manifest("alpha")}});
    container("bravo.zvk", {{"mod.json", manifest("bravo")}});
    folder("stranger", {{"mod.json", manifest("stranger", "far.game")}});
    write_containers();
    const std::string first = scan_output();
    EXPECT_NE(
        first.find("Error opening mod " + (mods / "stranger").string() + ": Mod is for a different game (far.game)\n"),
        std::string::npos)
        << first;
    EXPECT_EQ(scan_output(), first) << "no duplicates on a rescan";
    std::lock_guard lock(drummet::game_side_mutex());
    EXPECT_EQ(drummet::mod_manager().mod_records.size(), 2u);
}

TEST_F(mod_scan, folders_are_made_and_an_empty_or_missing_folder_prints_nothing) {
    fs::remove_all(mods);
    drummet::init_mod_folders();
    EXPECT_TRUE(fs::is_directory(mods));
    EXPECT_TRUE(fs::is_directory(data / "mod_config"));
    EXPECT_EQ(drummet::mod_manager().mod_list_path, data / "mods.json");
    EXPECT_EQ(drummet::mod_manager().config_folder, data / "mod_config");
    EXPECT_EQ(scan_output(), "");
    fs::remove_all(mods);
    EXPECT_EQ(scan_output(), "");
    EXPECT_TRUE(drummet::mod_manager().mod_records.empty());
}

// A folder that cannot be made (here a file in its place, which stops root
// too, as a read-only data folder stops a user) is named and start-up goes
// on; a scan of the missing mods folder opens nothing and says nothing.
TEST_F(mod_scan, folders_that_cannot_be_made_are_named_and_start_up_goes_on) {
    fs::remove_all(mods);
    fs::remove_all(data / "mod_config");
    std::ofstream(mods) << "not a folder";
    std::ofstream(data / "mod_config") << "not a folder";
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(drummet::init_mod_folders());
    const std::string errors = testing::internal::GetCapturedStderr();
    // The reason is the system's own text.
    const std::string first = "Cannot create the folder " + mods.string() + ": ";
    const std::string second = "Cannot create the folder " + (data / "mod_config").string() + ": ";
    const std::string tail = "; going on without it";
    const std::size_t line_end = errors.find('\n');
    ASSERT_NE(line_end, std::string::npos) << errors;
    ASSERT_GT(line_end, first.size() + tail.size()) << errors;
    const std::string reason = errors.substr(first.size(), line_end - first.size() - tail.size());
    EXPECT_EQ(errors, first + reason + tail + "\n" + second + reason + tail + "\n");
    EXPECT_EQ(drummet::mod_manager().mod_list_path, data / "mods.json");
    EXPECT_EQ(drummet::mod_manager().config_folder, data / "mod_config");
    fs::remove(mods);
    EXPECT_EQ(scan_output(), "");
    EXPECT_TRUE(drummet::mod_manager().mod_records.empty());
}

// A registered game stays registered for the whole process: a registry with
// no game exists only in a process of its own.
TEST_F(mod_scan, with_no_game_registered_every_mod_is_for_a_different_game) {
    own_process::run([&] {
        drummet::init_mod_folders();
        folder("alpha", {{"mod.json", manifest("alpha")}});
        container("bravo.zvk", {{"mod.json", manifest("bravo", "another")}});
        write_containers();
        const std::string output = scan_output();
        EXPECT_NE(output.find("Error opening mod " + (mods / "alpha").string() +
                              ": Mod is for a different game (scan_game)\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("Error opening mod " + (mods / "bravo.zvk").string() +
                              ": Mod is for a different game (another)\n"),
                  std::string::npos)
            << output;
        EXPECT_TRUE(drummet::mod_manager().mod_records.empty());
    });
}

TEST_F(mod_scan, paths_that_are_no_mod_and_images_held_in_memory) {
    drummet::ModManager manager;
    manager.register_game_id(scan_game);
    std::string detail = "stale";
    EXPECT_EQ(manager.open_mod_from_path(mods / "absent.zvk", detail, {}, true), ModOpenError::DoesNotExist);
    EXPECT_EQ(detail, "");
    EXPECT_EQ(manager.open_mod_from_path("/dev/null", detail, {}, true), ModOpenError::NotAFileOrFolder);

    // A container that cannot be opened. Root opens any file, so the row
    // holds only where permissions bind.
    const fs::path locked = container("locked.zvk", {{"mod.json", manifest("locked")}});
    const fs::path alpha_path = container("alpha.zvk", {{"mod.json", manifest("alpha")}});
    const fs::path held_path = container("held.zvk", {{"mod.json", manifest("held")}});
    const fs::path shared_path = container("shared.zvk", {{"mod.json", manifest("shared")}});
    // Refused for its game, its id still counts as opened when the held
    // images come after the folder.
    container("juliet.zvk", {{"mod.json", manifest("shared", "other.game")}});
    write_containers();
    fs::permissions(locked, fs::perms::none);
    if (!std::ifstream(locked)) {
        EXPECT_EQ(manager.open_mod_from_path(locked, detail, {}, true), ModOpenError::FileError);
    }
    fs::remove(locked);

    const Bytes alpha = zip_test::read_bytes(alpha_path);
    const Bytes held = zip_test::read_bytes(held_path);
    const Bytes shared = zip_test::read_bytes(shared_path);
    fs::remove(held_path);
    fs::remove(shared_path);
    const Bytes garbage(100, 0x33);
    EXPECT_EQ(manager.open_mod_from_memory(garbage, detail, {}, true), ModOpenError::InvalidZip);
    EXPECT_EQ(manager.open_mod_from_memory(Bytes{}, detail, {}, true), ModOpenError::InvalidZip);

    fs::remove(mods / "alpha.zvk");
    folder("alpha", {{"mod.json", manifest("alpha")}});
    manager.in_memory_mods = {{"alpha", alpha}, {"held", held}, {"broken", garbage}, {"shared_image", shared}};
    testing::internal::CaptureStdout();
    const std::vector<drummet::ModOpenFailure> failures = manager.scan_folder(mods);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Opening mod alpha\nOpening mod juliet\n") << "held images print no line";
    // Folder entries come first; the held images after them in no set order.
    ASSERT_EQ(failures.size(), 3u) << "alpha, already opened from the folder, is skipped silently";
    EXPECT_EQ(failures[0].path, mods / "juliet.zvk");
    EXPECT_EQ(failures[0].error, ModOpenError::WrongGame);
    EXPECT_EQ(failures[0].detail, "other.game");
    std::map<std::string, std::pair<ModOpenError, std::string>> held_failures;
    for (std::size_t i = 1; i < failures.size(); ++i) {
        held_failures[failures[i].path.string()] = {failures[i].error, failures[i].detail};
    }
    EXPECT_EQ(held_failures,
              (std::map<std::string, std::pair<ModOpenError, std::string>>{
                  {"broken", {ModOpenError::InvalidZip, ""}},
                  {"shared_image",
                   {ModOpenError::DuplicateMod, "shared, already opened from " + (mods / "juliet.zvk").string()}}}));
    ASSERT_EQ(manager.mod_records.size(), 2u);
    EXPECT_EQ(manager.mod_records[0].manifest.id, "alpha");
    EXPECT_EQ(manager.mod_records[1].manifest.id, "held");
    EXPECT_TRUE(manager.mod_records[1].manifest.path.empty());
}

// The program's start-up runs the scan: the test game registers a mod game
// id, so its own mods open and load (the runner is version 0.0.1) and others
// are refused, and the game still runs.
TEST_F(mod_scan, the_test_game_start_opens_its_mods) {
    folder("for_testgame", {{"mod.json", manifest("for_testgame", testgame::mod_game_id, "", "0.0.1")}});
    container("elsewhere.zvk", {{"mod.json", manifest("elsewhere", "other.game")}});
    write_containers();
    const std::string command =
        std::string("timeout 60 ") + TESTGAME_RUNNER + " '" + data.string() + "' '" + TESTGAME_ROM + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("Opening mod for_testgame\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Opening mod elsewhere\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error opening mod " + (mods / "elsewhere.zvk").string() +
                          ": Mod is for a different game (other.game)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Error opening mod " + (mods / "for_testgame").string()), std::string::npos) << output;
    EXPECT_TRUE(fs::is_directory(data / "mod_config"));
}

} // namespace
