// The ModManager: what construction registers, game ids and container types,
// records of opened mods and their summaries, and the end of its save thread.

#include "drummet/mods.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using drummet::ModManager;
using drummet::ModOpenError;
using zip_test::Bytes;

// A fresh manager registers two content types: the code type (keyed by mod_syms.bin) at index 0,
// with an enable callback and no disable callback, and the ROM patch type (patch.bps) at index 1.
// Neither may be toggled while a game runs. It also registers one container extension, .zvk, which
// adds no content types but needs a manifest.
TEST(mod_manager, construction_registers_the_content_and_container_types) {
    ModManager manager;
    ASSERT_EQ(manager.content_types.size(), 2u);
    EXPECT_EQ(manager.content_types[0].name, "mod_syms.bin");
    EXPECT_FALSE(manager.content_types[0].allow_runtime_toggle);
    EXPECT_EQ(manager.content_types[0].on_enabled, &drummet::on_code_content_enabled);
    EXPECT_EQ(manager.content_types[0].on_disabled, nullptr);
    EXPECT_EQ(manager.content_types[1].name, "patch.bps");
    EXPECT_FALSE(manager.content_types[1].allow_runtime_toggle);
    EXPECT_EQ(manager.content_types[1].on_enabled, nullptr);
    EXPECT_EQ(manager.rom_patch_content_type, 1u);
    ASSERT_EQ(manager.container_types.size(), 1u);
    EXPECT_TRUE(manager.container_types.at(".zvk").content_types.empty());
    EXPECT_TRUE(manager.container_types.at(".zvk").manifest_required);
    // The loaded game index starts with every bit set, meaning no game has been loaded yet.
    EXPECT_EQ(manager.loaded_game_index, ~std::uint64_t{0});
    EXPECT_TRUE(manager.accepted_game_ids.empty());
    EXPECT_TRUE(manager.mod_records.empty());
}

// Registering an id again keeps the index it got first: "first" stays 0 and no index 2 is handed
// out.
TEST(mod_manager, game_ids_keep_their_first_index) {
    ModManager manager;
    manager.register_game_id("first");
    manager.register_game_id("second");
    manager.register_game_id("first");
    EXPECT_EQ(manager.accepted_game_ids, (std::unordered_map<std::string, std::uint64_t>{{"first", 0}, {"second", 1}}));
}

// The extension is given without its dot and stored with one, so the table keys read ".pak".
TEST(mod_manager, container_types_refuse_bad_or_repeated_extensions) {
    ModManager manager;
    struct Row {
        const char* extension;
        std::vector<std::uint64_t> types;
        bool manifest_required;
        bool registered;
    } const rows[] = {
        {"zvk", {}, true, false},     {"a.b", {}, true, false}, {".pak", {}, true, false}, {"pak", {2}, true, false},
        {"pak", {0, 1}, false, true}, {"pak", {}, true, false}, {"", {}, true, true},
    };
    // Traced row by row. "zvk" repeats the built-in ".zvk". "a.b" and ".pak" contain a dot. {2}
    // names a content type that does not exist, since only 0 and 1 are registered. The first valid
    // "pak" is taken, and the second "pak" is a repeat. An empty extension is accepted.
    for (const Row& row : rows) {
        EXPECT_EQ(manager.register_container_type(row.extension, row.types, row.manifest_required), row.registered)
            << row.extension;
    }
    // Three keys: the built-in ".zvk", ".pak", and "." from the empty extension.
    EXPECT_EQ(manager.container_types.size(), 3u);
    EXPECT_EQ(manager.container_types.at(".pak").content_types, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_FALSE(manager.container_types.at(".pak").manifest_required);
    // The empty extension is stored as a lone dot.
    EXPECT_TRUE(manager.container_types.contains("."));
}

// A data folder of its own for each case.
class mod_manager_folder : public ::testing::Test {
protected:
    // The folder is named after the process id and cleared first, so files left by an earlier run
    // under the same name cannot leak into a case.
    void SetUp() override {
        root = fs::temp_directory_path() / ("mod_manager_test_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes mod.json and each listed file. Each file's text is just "content of <name>", which is
    // enough for detection by name.
    fs::path mod_folder(const std::string& name, const std::string& manifest,
                        std::initializer_list<const char*> files = {}) {
        const fs::path folder = root / name;
        zip_test::write_text(folder / "mod.json", manifest);
        for (const char* file : files)
            zip_test::write_text(folder / file, std::string("content of ") + file);
        return folder;
    }

    fs::path root;
};

// `extra` is spliced in before the closing brace, so it must begin with a comma. The game id
// "game" is the one each fixture registers.
std::string manifest(const std::string& id, const std::string& extra = "") {
    return R"({"game_id": "game", "id": ")" + id + R"(", "display_name": "Display )" + id +
           R"(", "version": "1.0.0", "authors": ["Ann"],
              "minimum_recomp_version": "0.1.0")" +
           extra + "}";
}

// Only file names that match a content type count: a thumbnail or readme adds nothing. A mod is
// toggleable only while it holds no content type, since both registered types forbid runtime
// toggling.
TEST_F(mod_manager_folder, content_files_decide_whether_a_mod_may_change_state_while_a_game_runs) {
    struct Row {
        const char* name;
        std::initializer_list<const char*> files;
        std::vector<std::uint64_t> held;
        bool toggleable;
    } const rows[] = {
        {"only_manifest", {}, {}, true},
        {"with_thumbnail", {"thumb.png", "readme.txt"}, {}, true},
        {"code", {"mod_syms.bin", "mod_binary.bin"}, {0}, false},
        {"patch", {"patch.bps"}, {1}, false},
        {"both", {"patch.bps", "mod_syms.bin"}, {0, 1}, false},
    };
    ModManager manager;
    manager.register_game_id("game");
    // Every mod lists game index 0, because "game" is the first id registered.
    for (const Row& row : rows) {
        std::string detail;
        ASSERT_EQ(manager.open_mod_from_path(mod_folder(row.name, manifest(row.name), row.files), detail, {}, true),
                  ModOpenError::Good)
            << row.name << " " << detail;
        const drummet::ModRecord& record = manager.mod_records.at(manager.mod_index_by_id.at(row.name));
        EXPECT_EQ(record.held_content_types, row.held) << row.name;
        EXPECT_EQ(record.runtime_toggleable, row.toggleable) << row.name;
        EXPECT_EQ(record.game_indices, std::vector<std::uint64_t>{0}) << row.name;
    }
    // Load order follows the order in which mods were opened, one index per record.
    EXPECT_EQ(manager.load_order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    // Only the listed content types are probed when a list is given.
    std::string detail;
    // Passing {1} probes only the patch type. The mod_syms.bin in the folder goes unrecorded,
    // leaving {1}.
    ASSERT_EQ(manager.open_mod_from_path(mod_folder("listed", manifest("listed"), {"mod_syms.bin", "patch.bps"}),
                                         detail, {1}, true),
              ModOpenError::Good);
    EXPECT_EQ(manager.mod_records.back().held_content_types, std::vector<std::uint64_t>{1});
}

// A summary exists only once the mod is opened. The lookup by id is case-sensitive, as the
// "Summary" check shows.
TEST_F(mod_manager_folder, details_copy_the_manifest_of_an_opened_mod) {
    ModManager manager;
    manager.register_game_id("game");
    EXPECT_FALSE(manager.get_mod_details("summary").has_value());
    std::string detail;
    // The manifest ends up naming "authors" twice; the expected list is the second one.
    // "dep:1.0.0" is split at the colon into id and version.
    const std::string extra = R"(, "description": "D", "short_description": "S", "enabled_by_default": false,
        "authors": ["Ann", "Bo"], "dependencies": ["dep:1.0.0"], "optional_dependencies": ["opt"])";
    ASSERT_EQ(
        manager.open_mod_from_path(mod_folder("summary", manifest("summary", extra), {"patch.bps"}), detail, {}, true),
        ModOpenError::Good)
        << detail;
    const std::optional<drummet::ModSummary> summary = manager.get_mod_details("summary");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->id, "summary");
    EXPECT_EQ(summary->display_name, "Display summary");
    EXPECT_EQ(summary->description, "D");
    EXPECT_EQ(summary->short_description, "S");
    EXPECT_EQ(summary->version, (drummet::Version{1, 0, 0, ""}));
    EXPECT_EQ(summary->authors, (std::vector<std::string>{"Ann", "Bo"}));
    // Required dependencies come before optional ones, each flagged by its kind.
    ASSERT_EQ(summary->dependencies.size(), 2u);
    EXPECT_EQ(summary->dependencies[0].mod_id, "dep");
    EXPECT_FALSE(summary->dependencies[0].optional);
    EXPECT_EQ(summary->dependencies[1].mod_id, "opt");
    EXPECT_TRUE(summary->dependencies[1].optional);
    EXPECT_FALSE(summary->runtime_toggleable);
    EXPECT_FALSE(summary->enabled_by_default);
    EXPECT_FALSE(manager.get_mod_details("Summary").has_value());
}

// The code callback appends a record's index only when its id is in loaded_mod_index. The list
// keeps the order of the calls, not the order of the indices.
TEST_F(mod_manager_folder, code_content_lists_only_mods_of_the_current_load) {
    ModManager manager;
    manager.register_game_id("game");
    std::string detail;
    for (const char* id : {"first", "second"}) {
        ASSERT_EQ(manager.open_mod_from_path(mod_folder(id, manifest(id), {"mod_syms.bin"}), detail, {}, true),
                  ModOpenError::Good);
    }
    // No load is recorded yet, so this call adds nothing.
    drummet::on_code_content_enabled(manager, manager.mod_records[0]);
    EXPECT_TRUE(manager.code_mod_list.empty());
    manager.loaded_mod_index = {{"second", 1}, {"first", 0}};
    drummet::on_code_content_enabled(manager, manager.mod_records[1]);
    drummet::on_code_content_enabled(manager, manager.mod_records[0]);
    EXPECT_EQ(manager.code_mod_list, (std::vector<std::uint64_t>{1, 0}));
}

// A ".pak" needs no manifest, so scanning this folder-made archive builds a default one.
TEST_F(mod_manager_folder, a_container_type_without_required_manifest_gets_a_default_one) {
    ModManager manager;
    manager.register_game_id("game");
    manager.register_game_id("other");
    ASSERT_TRUE(manager.register_container_type("pak", {}, false));
    zip_test::write_text(root / "staging" / "patch.bps", "BPS1");
    fs::create_directories(root / "mods");
    zip_test::zip_folders({{root / "staging", root / "mods" / "Plain Pack.pak"}});
    testing::internal::CaptureStdout();
    const auto failures = manager.scan_folder(root / "mods");
    // The printed name is the archive's file name without its extension.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening mod Plain Pack\n");
    ASSERT_TRUE(failures.empty());
    // Traced from the default: id and display name both come from the file name, authors is
    // "Unknown", and the game ids are every registered id. Both versions are default-constructed,
    // and the mod is enabled by default. The lone patch.bps makes it hold type 1.
    const drummet::ModManifest& made = manager.mod_records.at(0).manifest;
    EXPECT_EQ(made.id, "Plain Pack");
    EXPECT_EQ(made.display_name, "Plain Pack");
    EXPECT_EQ(made.authors, std::vector<std::string>{"Unknown"});
    EXPECT_EQ(std::set<std::string>(made.game_ids.begin(), made.game_ids.end()),
              (std::set<std::string>{"game", "other"}));
    EXPECT_EQ(made.version, drummet::Version{});
    EXPECT_EQ(made.minimum_recomp_version, drummet::Version{});
    EXPECT_TRUE(made.enabled_by_default);
    EXPECT_EQ(manager.mod_records.at(0).held_content_types, std::vector<std::uint64_t>{1});
}

// Another program truncates or rewrites an open mod's container in place:
// reading one of its files then fails with a detail saying so, a file still
// whole reads as before, and this process lives on (a mapped container would
// end it with SIGBUS).
TEST_F(mod_manager_folder, archive_replaced_while_a_mod_is_open_fails_its_reads) {
    // Five entries, including one over 3000 bytes. The replacements can therefore damage some
    // entries while others stay whole.
    const std::map<std::string, std::string> files = {
        {"mod.json", manifest("packed")},
        {"mod_syms.bin", std::string(3000, 's')},
        {"mod_binary.bin", "binary of the packed mod"},
        {"patch.bps", "BPS1 and a patch"},
        {"thumb.png", "PNG stand-in"},
    };
    for (const auto& [name, content] : files)
        zip_test::write_text(root / "staging" / name, content);
    zip_test::zip_folders({{root / "staging", root / "original.zvk"}});
    const Bytes original = zip_test::read_bytes(root / "original.zvk");

    // Each replacement starts from a fresh copy of the original archive and a fresh manager. The
    // mod is opened before the bytes change, so its handle holds the old directory.
    for (const zip_test::Replacement& change : zip_test::replacements) {
        SCOPED_TRACE(change.name);
        const fs::path path = root / "packed.zvk";
        zip_test::write_bytes(path, original);
        ModManager manager;
        manager.register_game_id("game");
        std::string detail;
        ASSERT_EQ(manager.open_mod_from_path(path, detail, {}, true), ModOpenError::Good) << detail;
        const drummet::ModFileHandle& handle = *manager.mod_records.at(0).manifest.file_handle;
        change.apply(path, original);
        const Bytes now = zip_test::read_bytes(path);
        for (const auto& [name, content] : files) {
            SCOPED_TRACE(name);
            // Whether an entry should still read is decided by comparing that entry in the
            // original bytes with the changed bytes.
            const bool intact = zip_test::entry_intact(original, now, zip_test::find_entry(original, name));
            Bytes bytes;
            const drummet::ModFileRead read = handle.read_file_within(name, drummet::mod_file_size_limit, bytes);
            // `found` starts opposite to the expected answer, so the check below shows read_file
            // really set it.
            bool found = !intact;
            const Bytes again = handle.read_file(name, found);
            EXPECT_EQ(found, intact);
            if (intact) {
                EXPECT_EQ(read, drummet::ModFileRead::read);
                EXPECT_EQ(bytes, Bytes(content.begin(), content.end()));
                EXPECT_EQ(again, bytes);
            } else {
                EXPECT_EQ(read, drummet::ModFileRead::unreadable);
                EXPECT_TRUE(bytes.empty() && again.empty());
                // A damaged entry reads as unreadable, yields no bytes, and is described by name.
                EXPECT_EQ(drummet::describe_mod_file_read(read, name, drummet::mod_file_size_limit),
                          name + " is damaged or could not be read");
            }
            // Existence is answered from the directory read at open time, so even damaged entries
            // still exist.
            EXPECT_TRUE(handle.file_exists(name)) << "the directory stays as it was read";
        }
    }
}

// The manager is destroyed on another thread. A destructor that never returns is then seen as a
// timed-out wait, with a 10 second limit.
TEST(mod_manager, destruction_ends_a_waiting_save_thread) {
    auto destroyed = std::async(std::launch::async, [] {
        auto manager = std::make_unique<ModManager>();
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the thread is waiting by now
        // A save is queued just before destruction; the destructor must still end the thread that
        // takes it.
        manager->config_save_queue.enqueue(drummet::ModConfigQueueSave{});
        manager.reset();
    });
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

} // namespace
