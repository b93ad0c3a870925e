// The enabled mods and their load order: "mods.json" applied after a scan,
// single mods enabled and disabled with the mods they require, and the list
// the save thread writes.

#include "drummet/mod_storage.h"
#include "mod_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using mod_test::ModFolder;

// One mod to open: `extra` is JSON text appended inside the manifest object, so it starts with a
// comma, and `files` are placed in the mod next to the manifest.
struct ModSpec {
    const char* id;
    const char* extra = ""; // manifest keys beyond the required ones
    std::vector<const char*> files = {};
};

struct Step {
    const char* id;
    bool enable;
    bool save;
};

struct ListCase {
    const char* name;
    std::vector<ModSpec> mods; // opened in this order
    const char* mods_json;     // nullptr: no "mods.json" and no ".bak"
    std::vector<Step> steps;   // after the list is applied
    std::vector<std::string> order;
    std::set<std::string> enabled;
    // Ids that are enabled only because an enabled mod requires them.
    std::set<std::string> dependency_enabled;
    // How many ModConfigQueueSave requests the steps leave in the queue.
    std::size_t saves_posted = 0;
    bool game_loaded = false; // loaded_game_index is the game's before the steps
};

// Appended to a manifest so that the mod starts disabled.
constexpr const char* off = R"(, "enabled_by_default": false)";

// Worked cases: with order ["b","a"], the unlisted c comes first, giving c, b, a. In
// ["a","b","a","gone"], a counts at its last place, giving b, a, and "gone" is ignored. A number
// in enabled_mods voids the whole enabled list, while a number in mod_order voids only the order,
// which falls back to opening order. Enabling a pulls in b through "b:1.0.0", and c through b. In
// the game-running case, three steps ask to save and one request is posted.
const ListCase list_cases[] = {
    {"no list: manifests decide, opening order",
     {{"a"}, {"b", off}, {"c"}},
     nullptr,
     {},
     {"a", "b", "c"},
     {"a", "c"},
     {}},
    {"new mods first, then the saved order",
     {{"a", off}, {"b", off}, {"c", off}},
     R"({"enabled_mods": [], "mod_order": ["b", "a"]})",
     {},
     {"c", "b", "a"},
     {},
     {}},
    {"an id listed twice counts at its last place",
     {{"a", off}, {"b", off}},
     R"({"mod_order": ["a", "b", "a", "gone"]})",
     {},
     {"b", "a"},
     {},
     {}},
    {"a listed mod left disabled stays off whatever its manifest says",
     {{"a"}, {"b"}},
     R"({"enabled_mods": ["b"], "mod_order": ["a", "b"]})",
     {},
     {"a", "b"},
     {"b"},
     {}},
    {"enabled_mods without mod_order: listed and default mods",
     {{"a", off}, {"b"}, {"c", off}},
     R"({"enabled_mods": ["a", "unknown"]})",
     {},
     {"a", "b", "c"},
     {"a", "b"},
     {}},
    {"a number among the enabled ids enables none of them",
     {{"a", off}, {"b", off}},
     R"({"enabled_mods": ["a", 1, "b"], "mod_order": ["b", "a"]})",
     {},
     {"b", "a"},
     {},
     {}},
    {"a number in the order lists nothing",
     {{"a", off}, {"b", off}},
     R"({"enabled_mods": ["b"], "mod_order": ["b", 2, "a"]})",
     {},
     {"a", "b"},
     {"b"},
     {}},
    {"a list that does not parse and no backup counts as none",
     {{"a"}, {"b", off}},
     R"({"enabled_mods": ["b"], )",
     {},
     {"a", "b"},
     {"a"},
     {}},
    {"required mods are enabled through the chain",
     {{"a", R"(, "enabled_by_default": false, "dependencies": ["b:1.0.0"])"},
      {"b", R"(, "enabled_by_default": false, "dependencies": ["c"])"},
      {"c", off}},
     nullptr,
     {{"a", true, true}},
     {"a", "b", "c"},
     {"a"},
     {"b", "c"},
     1},
    {"disabling drops what no enabled mod requires any more",
     {{"a", R"(, "enabled_by_default": false, "dependencies": ["b"])"},
      {"b", R"(, "enabled_by_default": false, "dependencies": ["c"])"},
      {"c", off},
      {"d", R"(, "enabled_by_default": false, "dependencies": ["c"])"}},
     nullptr,
     {{"a", true, false}, {"d", true, false}, {"a", false, true}},
     {"a", "b", "c", "d"},
     {"d"},
     {"c"},
     1},
    {"a dependency cycle ends",
     {{"a", R"(, "enabled_by_default": false, "dependencies": ["b"])"},
      {"b", R"(, "enabled_by_default": false, "dependencies": ["a"])"}},
     nullptr,
     {{"a", true, false}},
     {"a", "b"},
     {"a"},
     {"a", "b"}},
    {"an optional dependency is never enabled",
     {{"a", R"(, "enabled_by_default": false, "optional_dependencies": ["b"])"}, {"b", off}},
     nullptr,
     {{"a", true, false}},
     {"a", "b"},
     {"a"},
     {}},
    {"a required mod that is not opened is still recorded",
     {{"a", R"(, "enabled_by_default": false, "dependencies": ["missing"])"}},
     nullptr,
     {{"a", true, false}, {"nobody", true, true}},
     {"a"},
     {"a"},
     {"missing"}},
    {"while a game runs a code mod does not change and posts nothing",
     {{"code", off, {"mod_syms.bin", "mod_binary.bin"}}, {"patched", "", {"patch.bps"}}, {"plain", off}},
     nullptr,
     {{"code", true, true}, {"patched", false, true}, {"plain", true, true}},
     {"code", "patched", "plain"},
     {"patched", "plain"},
     {},
     1,
     true},
    {"enabling an enabled mod changes nothing and posts one save",
     {{"a"}},
     nullptr,
     {{"a", true, true}},
     {"a"},
     {"a"},
     {},
     1},
};

TEST(mod_list, the_saved_list_and_single_changes_decide_the_enabled_mods_and_order) {
    for (const ListCase& row : list_cases) {
        SCOPED_TRACE(row.name);
        ModFolder data;
        // Stopping the save thread keeps requests in the queue, where take_requests can count
        // them, instead of having them written.
        mod_test::stop_save_thread(data.manager);
        for (const ModSpec& mod : row.mods)
            data.open(mod.id, mod_test::manifest(mod.id, mod.extra), mod.files);
        // The list is written after the mods are opened and before load_mod_list reads it.
        if (row.mods_json != nullptr) mod_test::write_text(data.list_path(), row.mods_json);

        data.manager.load_mod_list();
        // Set after the list is applied, so only the steps run while a game counts as loaded.
        if (row.game_loaded) data.manager.loaded_game_index = 0;
        for (const Step& step : row.steps)
            data.manager.enable_mod(step.id, step.enable, step.save);

        std::vector<std::string> order;
        for (std::uint64_t index : data.manager.load_order)
            order.push_back(data.manager.mod_records.at(index).manifest.id);
        EXPECT_EQ(order, row.order);
        // Every ordered mod has a load position, and get_load_position gives each id its place in
        // load_order.
        ASSERT_EQ(data.manager.load_positions.size(), row.order.size());
        for (std::uint64_t position = 0; position < row.order.size(); ++position) {
            EXPECT_EQ(data.manager.get_load_position(data.manager.mod_index_by_id.at(row.order[position])), position)
                << row.order[position];
        }
        EXPECT_EQ(std::set<std::string>(data.manager.enabled_ids.begin(), data.manager.enabled_ids.end()), row.enabled);
        EXPECT_EQ(std::set<std::string>(data.manager.dependency_enabled_ids.begin(),
                                        data.manager.dependency_enabled_ids.end()),
                  row.dependency_enabled);
        // take_requests drains the queue; every request that is left must be a save.
        const auto requests = mod_test::take_requests(data.manager);
        EXPECT_EQ(requests.size(), row.saves_posted);
        for (const auto& request : requests)
            EXPECT_TRUE(std::holds_alternative<drummet::ModConfigQueueSave>(request));
    }
}

// The list falls back to its ".bak" copy when the file itself is missing,
// is no regular file or does not parse; a document that parses but holds
// no lists is taken as it is.
TEST(mod_list, reading_falls_back_to_the_backup_only_when_the_file_is_unusable) {
    struct Row {
        const char* name;
        std::optional<std::string> file; // nullopt: missing; "<folder>": a folder in its place
        // `read` is the expected return; a list that parses but is not an object, or whose lists
        // have other types, still reads as true and changes nothing.
        bool read;
        std::set<std::string> enabled;
        std::vector<std::string> order;
    } const rows[] = {
        {"missing", std::nullopt, true, {"kept", "saved"}, {"backup"}},
        {"a folder", std::string("<folder>"), true, {"kept", "saved"}, {"backup"}},
        {"not JSON", std::string("{\"mod_order\": [\"x\"]"), true, {"kept", "saved"}, {"backup"}},
        {"a comment", std::string("// list\n{}"), true, {"kept", "saved"}, {"backup"}},
        {"an array", std::string("[\"x\"]"), true, {"kept"}, {"kept"}},
        {"lists of other types",
         std::string(R"({"enabled_mods": "x", "mod_order": {"a": 1}})"),
         true,
         {"kept"},
         {"kept"}},
        {"empty lists", std::string(R"({"enabled_mods": [], "mod_order": []})"), true, {"kept"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const test_files::TempFolder folder("mod_list_read");
        const fs::path path = folder.path() / "mods.json";
        mod_test::write_text(folder.path() / "mods.json.bak",
                             R"({"enabled_mods": ["saved"], "mod_order": ["backup"]})");
        // A directory at the file's path covers the case where it is not a regular file, so the
        // backup is read instead.
        if (row.file == "<folder>") {
            fs::create_directory(path);
        } else if (row.file) {
            mod_test::write_text(path, *row.file);
        }
        // Both outputs start with "kept": enabled ids read from a list are added to this set,
        // while an order that is read replaces the vector, as in the backup rows, which give
        // {"kept","saved"} and ["backup"].
        std::unordered_set<std::string> enabled{"kept"};
        std::vector<std::string> order{"kept"};
        EXPECT_EQ(drummet::read_mod_list(path, enabled, order), row.read);
        EXPECT_EQ(std::set<std::string>(enabled.begin(), enabled.end()), row.enabled);
        EXPECT_EQ(order, row.order);
    }
    // Neither the file nor its backup: both outputs stay as they were.
    const test_files::TempFolder folder("mod_list_read");
    // Neither text parses, so read_mod_list returns false.
    mod_test::write_text(folder.path() / "mods.json", "not json");
    mod_test::write_text(folder.path() / "mods.json.bak", "{\"enabled_mods\": [");
    std::unordered_set<std::string> enabled{"kept"};
    std::vector<std::string> order{"kept"};
    EXPECT_FALSE(drummet::read_mod_list(folder.path() / "mods.json", enabled, order));
    EXPECT_EQ(enabled, std::unordered_set<std::string>{"kept"});
    EXPECT_EQ(order, std::vector<std::string>{"kept"});
}

// The save thread writes what enable_mod asked for: only the directly
// enabled mod, and every opened mod in load order, in the form Python's
// json module writes.
TEST(mod_list, the_saved_list_names_only_directly_enabled_mods) {
    ModFolder data;
    // a requires b and b requires c; none of them starts enabled.
    data.open("a", mod_test::manifest("a", R"(, "enabled_by_default": false, "dependencies": ["b"])"));
    data.open("b", mod_test::manifest("b", R"(, "enabled_by_default": false, "dependencies": ["c"])"));
    data.open("c", mod_test::manifest("c", ", \"enabled_by_default\": false"));
    // A non-ASCII id that the saved order does not list, so it goes first as a new mod.
    data.open("Grüße", mod_test::manifest("Grüße", ", \"enabled_by_default\": false"));
    mod_test::write_text(data.list_path(), R"({"mod_order": ["c", "a", "b"]})");
    data.manager.load_mod_list();
    // b and c become enabled through a, but only a is written to enabled_mods.
    data.manager.enable_mod("a", true, true);
    // Written in place of the file it read, which is kept as the backup.
    ASSERT_TRUE(mod_test::wait_for_file(fs::path(data.list_path()).concat(".bak")));
    // The thread is stopped before the files are read, so no later write can race the checks.
    mod_test::stop_save_thread(data.manager);
    EXPECT_EQ(mod_test::read_text(fs::path(data.list_path()).concat(".bak")), R"({"mod_order": ["c", "a", "b"]})");
    // An empty verdict means the file matches what Python's json module writes for this content.
    EXPECT_EQ(
        mod_test::python_verdict(data.list_path(), R"({"enabled_mods": ["a"], "mod_order": ["Grüße", "c", "a", "b"]})"),
        "");
}

TEST(mod_list, written_lists_are_what_python_writes) {
    struct Row {
        const char* name;
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order;
        const char* python;
    } const rows[] = {
        {"empty", {}, {}, R"({"enabled_mods": [], "mod_order": []})"},
        {"enabled ids sorted by their bytes",
         {"zeta", "Alpha", "äther", "_x"},
         {"zeta", "äther", "Alpha", "_x"},
         R"({"enabled_mods": ["Alpha", "_x", "zeta", "äther"], "mod_order": ["zeta", "äther", "Alpha", "_x"]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const test_files::TempFolder folder("mod_list_write");
        const fs::path path = folder.path() / "mods.json";
        // Writing and then reading back must return the same set and the same order.
        ASSERT_TRUE(drummet::write_mod_list(path, row.enabled, row.order));
        EXPECT_EQ(mod_test::python_verdict(path, row.python), "");
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order;
        ASSERT_TRUE(drummet::read_mod_list(path, enabled, order));
        EXPECT_EQ(enabled, row.enabled);
        EXPECT_EQ(order, row.order);
    }
}

// Content-type callbacks run only while a game is loaded, for the mod and
// for the mods it pulls in or drops.
std::vector<std::string> callback_log;
// Logs "+id" for each enable callback and, below, "-id" for each disable.
void log_enabled(drummet::ModManager&, drummet::ModRecord& record) { callback_log.push_back("+" + record.manifest.id); }
void log_disabled(drummet::ModManager&, drummet::ModRecord& record) {
    callback_log.push_back("-" + record.manifest.id);
}

TEST(mod_list, content_type_callbacks_follow_changes_while_a_game_is_loaded) {
    callback_log.clear();
    ModFolder data;
    mod_test::stop_save_thread(data.manager);
    // Registers the content type "skin.bin" with its enable and disable callbacks; both mods carry
    // that file.
    data.manager.content_types.push_back({"skin.bin", true, log_enabled, log_disabled});
    data.open("a", mod_test::manifest("a", R"(, "enabled_by_default": false, "dependencies": ["b"])"), {"skin.bin"});
    data.open("b", mod_test::manifest("b", ", \"enabled_by_default\": false"), {"skin.bin"});
    data.manager.load_mod_list();
    data.manager.enable_mod("a", true, false);
    data.manager.enable_mod("a", false, false);
    EXPECT_TRUE(callback_log.empty()) << "no game is loaded";

    data.manager.loaded_game_index = 0;
    // Enabling a runs +a and then +b, which is pulled in; enabling a second time adds nothing;
    // disabling runs -a and then -b, since nothing else requires b.
    data.manager.enable_mod("a", true, false);
    data.manager.enable_mod("a", true, false);
    data.manager.enable_mod("a", false, false);
    EXPECT_EQ(callback_log, (std::vector<std::string>{"+a", "+b", "-a", "-b"}));

    callback_log.clear();
    // With another game loaded, enable_mod changes nothing: no callback, no enabled id, and no
    // save request even though one is asked for.
    data.manager.loaded_game_index = 1; // another game: the mod is not for it
    data.manager.enable_mod("a", true, true);
    EXPECT_TRUE(callback_log.empty());
    EXPECT_TRUE(data.manager.enabled_ids.empty());
    EXPECT_TRUE(mod_test::take_requests(data.manager).empty());
}

} // namespace
