// Each mod's stored option values: its configuration file read against the
// mod's schema, written in Python's json form, and the save thread that
// gathers requests for a second and writes each file once.

#include "drummet/mod_storage.h"
#include "file_size_limit.h"
#include "mod_test_support.h"
#include "own_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

namespace {

namespace fs = std::filesystem;
using drummet::ConfigStorage;
using drummet::ConfigValue;
using mod_test::ModFolder;
using Clock = std::chrono::steady_clock;

// Options of each kind, a second "speed" that must not shadow the first, and
// a number of almost any size.
constexpr const char* schema_keys = R"(, "config_schema": {"options": [
    {"id": "speed", "name": "Speed", "type": "Enum", "options": ["Slow", "Fast"]},
    {"id": "scale", "name": "Scale", "type": "Number", "min": 0, "max": 10},
    {"id": "name", "name": "Name", "type": "String", "default": "none"},
    {"id": "speed", "name": "Speed again", "type": "Enum", "options": ["a", "b", "c", "Medium"]},
    {"id": "wide", "name": "Wide", "type": "Number", "min": -1e300, "max": 1e300}]})";

// Builds the schema through the program's own manifest parser, so these tests see the options
// exactly as a loaded mod would, the duplicate "speed" included. EXPECT_EQ stands where ASSERT_EQ
// cannot, since gtest's ASSERT macros only work in functions returning void; on a failed parse the
// schema returned is whatever the parser left in the manifest.
drummet::ConfigSchema make_schema() {
    drummet::ModManifest manifest;
    const std::string text = mod_test::manifest("tuned", schema_keys);
    std::string detail;
    // The parser gets a byte span over the string's own storage, which stays valid because text
    // lives until the function returns.
    EXPECT_EQ(drummet::parse_mod_manifest(manifest, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                          detail),
              drummet::ModOpenError::Good)
        << detail;
    return manifest.config_schema;
}

// The storage fragment is spliced in raw, so callers can pass "null", an object, or text that does
// not parse at all, as the case with the missing closing brace does.
std::string config_file(const std::string& mod_id, const std::string& storage) {
    return R"({"mod_id": ")" + mod_id + R"(", "mod_version": "1.0.0", "recomp_version": "0.1.0", "storage": )" +
           storage + "}";
}

// Copies the storage into a std::map so the comparison does not depend on the container's
// iteration order, and gtest prints both sides key by key.
std::map<std::string, ConfigValue> sorted(const ConfigStorage& storage) { return {storage.begin(), storage.end()}; }

struct ReadCase {
    const char* name;
    // A value is written verbatim at tuned.json.
    std::optional<std::string> file; // nullopt: none
    // Written beside the file as tuned.json.bak.
    std::optional<std::string> backup;
    // The return value expected from read_mod_config.
    bool read;
    // Enum values are held as the uint32 index into the option's list, Number as double and String
    // as std::string.
    std::map<std::string, ConfigValue> stored;
};

// The rows show two kinds of failure. A file that parses but is refused as a whole (storage null,
// another mod's id, no storage) returns false and the backup is left unread. A file that cannot be
// used at all (missing, not parsing, past the size limit, a number beyond double) falls back to
// .bak. Inside an accepted file, entries are kept or dropped one by one: "Fast" becomes index 1 of
// ["Slow", "Fast"], while "Medium" exists only in the second "speed" option and yields no entry.
const ReadCase read_cases[] = {
    {"storage null", config_file("tuned", "null"), std::nullopt, false, {}},
    {"an integer is a Number's double",
     config_file("tuned", R"({"scale": 3})"),
     std::nullopt,
     true,
     {{"scale", ConfigValue{3.0}}}},
    {"Enum text matches with its case",
     config_file("tuned", R"({"speed": "Fast", "name": "Fast"})"),
     std::nullopt,
     true,
     {{"speed", ConfigValue{std::uint32_t{1}}}, {"name", ConfigValue{std::string("Fast")}}}},
    {"Enum text in another case is no entry", config_file("tuned", R"({"speed": "fast"})"), std::nullopt, true, {}},
    {"an entry of the second option of an id is none of the first",
     config_file("tuned", R"({"speed": "Medium"})"),
     std::nullopt,
     true,
     {}},
    {"unknown keys ignored",
     config_file("tuned", R"({"speed": "Slow", "volume": 7, "Scale": 2})"),
     std::nullopt,
     true,
     {{"speed", ConfigValue{std::uint32_t{0}}}}},
    {"values of the wrong JSON type dropped one by one",
     config_file("tuned", R"({"speed": 1, "scale": "3", "name": "ok"})"),
     std::nullopt,
     true,
     {{"name", ConfigValue{std::string("ok")}}}},
    {"a file of another mod, its backup not read",
     config_file("other", R"({"scale": 1})"),
     config_file("tuned", R"({"scale": 2})"),
     false,
     {}},
    {"a file without storage, its backup not read",
     R"({"mod_id": "tuned"})",
     config_file("tuned", R"({"scale": 2})"),
     false,
     {}},
    {"a file that does not parse: the backup",
     config_file("tuned", R"({"scale": 1)"),
     config_file("tuned", R"({"scale": 2.5})"),
     true,
     {{"scale", ConfigValue{2.5}}}},
    {"no file: the backup",
     std::nullopt,
     config_file("tuned", R"({"wide": -1})"),
     true,
     {{"wide", ConfigValue{-1.0}}}},
    {"a file past the size limit: the backup",
     config_file("tuned", R"({"scale": 1})") + std::string(drummet::mod_config_size_limit, ' '),
     config_file("tuned", R"({"scale": 4})"),
     true,
     {{"scale", ConfigValue{4.0}}}},
    {"a number beyond double: the backup",
     config_file("tuned", R"({"wide": 1e400})"),
     config_file("tuned", R"({"wide": 1e300})"),
     true,
     {{"wide", ConfigValue{1e300}}}},
    {"neither", std::nullopt, std::nullopt, false, {}},
};

// Each row gets its own temporary folder, so no file or backup from one row is seen by the next.
TEST(mod_config_storage, reading_keeps_the_values_that_fit_the_schema) {
    const drummet::ConfigSchema schema = make_schema();
    for (const ReadCase& row : read_cases) {
        SCOPED_TRACE(row.name);
        const test_files::TempFolder folder("mod_config_read");
        const fs::path path = folder.path() / "tuned.json";
        if (row.file) mod_test::write_text(path, *row.file);
        // Copies path before concat, which changes the path in place; path itself must still name
        // tuned.json for the read.
        if (row.backup) mod_test::write_text(fs::path(path).concat(".bak"), *row.backup);
        ConfigStorage storage;
        // The storage starts empty for each row, so an empty expectation means the read added
        // nothing.
        EXPECT_EQ(drummet::read_mod_config(path, "tuned", storage, schema), row.read);
        EXPECT_EQ(sorted(storage), row.stored);
    }
}

// A hand-edited file may hold any number: the value read is the nearest end
// of the option's range, and a line names the mod, the option, the stored
// value and the value used. An option without a range keeps what is stored.
TEST(option_range, a_stored_number_outside_its_option_is_read_as_the_nearest_end_with_a_line) {
    // Uses its own manifest because it needs an option with a default, a fractional range and an
    // option with no range at all.
    drummet::ModManifest manifest;
    const std::string text = mod_test::manifest("counter", R"(, "config_schema": {"options": [
        {"id": "count", "name": "Count", "type": "Number", "min": 0, "max": 100, "default": 5},
        {"id": "level", "name": "Level", "type": "Number", "min": -2.5, "max": 2.5},
        {"id": "free", "name": "Free", "type": "Number"}]})");
    std::string detail;
    ASSERT_EQ(drummet::parse_mod_manifest(manifest, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                          detail),
              drummet::ModOpenError::Good)
        << detail;
    // stored is the storage fragment written, option the only key expected afterwards, read its
    // value after clamping, and line the exact text printed to stdout.
    struct Row {
        const char* stored;
        const char* option;
        double read;
        std::string line; // empty: none
    } const rows[] = {
        {R"({"count": 1e300})", "count", 100,
         "Mod counter: the stored value 1e+300 of option \"count\" is outside what the option allows; using 100\n"},
        {R"({"count": -7})", "count", 0,
         "Mod counter: the stored value -7 of option \"count\" is outside what the option allows; using 0\n"},
        {R"({"count": 100.5})", "count", 100,
         "Mod counter: the stored value 100.5 of option \"count\" is outside what the option allows; using 100\n"},
        {R"({"level": -2.75})", "level", -2.5,
         "Mod counter: the stored value -2.75 of option \"level\" is outside what the option allows; using -2.5\n"},
        {R"({"count": 100})", "count", 100, ""},
        {R"({"count": 0})", "count", 0, ""},
        {R"({"level": 2.5})", "level", 2.5, ""},
        // Without "min" and "max" the range is [0, 0]: nothing to hold to.
        {R"({"free": 42})", "free", 42, ""},
        {R"({"free": -1e300})", "free", -1e300, ""},
    };
    // The ends are inclusive: 100, 0 and 2.5 are read unchanged with no line, while 100.5, just
    // past the top, becomes 100. Traced: 1e300 is printed as 1e+300 and read as 100.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        const test_files::TempFolder folder("option_range");
        const fs::path path = folder.path() / "counter.json";
        mod_test::write_text(path, config_file("counter", row.stored));
        ConfigStorage storage;
        ::testing::internal::CaptureStdout();
        const bool read = drummet::read_mod_config(path, "counter", storage, manifest.config_schema);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // ASSERT ends the test on a failed read instead of going on to compare a storage that was
        // never filled.
        ASSERT_TRUE(read);
        // The extra parentheses keep the commas of the braced map from being taken as macro
        // argument separators.
        EXPECT_EQ(sorted(storage), (std::map<std::string, ConfigValue>{{row.option, ConfigValue{row.read}}}));
        EXPECT_EQ(printed, row.line);
    }
}

// A named pipe in the file's place is passed over without waiting for a
// writer; so is a folder.
TEST(mod_config_storage, a_file_that_is_no_regular_file_is_not_opened) {
    const drummet::ConfigSchema schema = make_schema();
    const test_files::TempFolder folder("mod_config_fifo");
    const fs::path path = folder.path() / "tuned.json";
    // Opening a FIFO for reading blocks until a writer opens it, so a reader that did not check
    // the file type first would hang here instead of failing.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The backup is a folder, so the fallback has nothing to read either; the read must return
    // false and leave the storage empty.
    fs::create_directory(fs::path(path).concat(".bak"));
    ConfigStorage storage;
    EXPECT_FALSE(drummet::read_mod_config(path, "tuned", storage, schema));
    EXPECT_TRUE(storage.empty());
}

// Each row writes a file, has Python's json check it, then reads it back through read_mod_config.
TEST(mod_config_storage, written_files_are_what_python_writes_and_read_back) {
    const drummet::ConfigSchema schema = make_schema();
    // python is a Python literal (None, not null) that the written file must load equal to; back
    // is the storage expected when reading it back.
    struct Row {
        const char* name;
        ConfigStorage storage;
        const char* python; // the values Python must find
        bool read_back;
        std::map<std::string, ConfigValue> back;
    } const rows[] = {
        {"nothing stored: storage null",
         {},
         R"({"mod_id": "tuned", "mod_version": "1.2.3-beta", "recomp_version": "0.9.1+local", "storage": None})",
         false,
         {}},
        {"values that do not fit their option are left out",
         {{"speed", ConfigValue{std::uint32_t{2}}},
          {"name", ConfigValue{4.0}},
          {"scale", ConfigValue{std::string("4")}},
          {"volume", ConfigValue{1.0}}},
         R"({"mod_id": "tuned", "mod_version": "1.2.3-beta", "recomp_version": "0.9.1+local", "storage": None})",
         false,
         {}},
        {"each kind, escapes and text beyond ASCII",
         {{"speed", ConfigValue{std::uint32_t{1}}},
          {"scale", ConfigValue{3.0}},
          {"name", ConfigValue{std::string("Grüße \"☃\"\t\x01\x7f/\\ end")}}},
         R"({"mod_id": "tuned", "mod_version": "1.2.3-beta", "recomp_version": "0.9.1+local",
             "storage": {"name": "Grüße \"☃\"\t\x01\x7f/\\ end", "scale": 3.0, "speed": "Fast"}})",
         true,
         {{"speed", ConfigValue{std::uint32_t{1}}},
          {"scale", ConfigValue{3.0}},
          {"name", ConfigValue{std::string("Grüße \"☃\"\t\x01\x7f/\\ end")}}}},
        {"numbers as Python spells them",
         {{"wide", ConfigValue{1e16}}},
         R"({"mod_id": "tuned", "mod_version": "1.2.3-beta", "recomp_version": "0.9.1+local",
             "storage": {"wide": 1e16}})",
         true,
         {{"wide", ConfigValue{1e16}}}},
        {"small and negative numbers",
         {{"wide", ConfigValue{-0.0001}}, {"speed", ConfigValue{std::uint32_t{0}}}},
         R"({"mod_id": "tuned", "mod_version": "1.2.3-beta", "recomp_version": "0.9.1+local",
             "storage": {"wide": -0.0001, "speed": "Slow"}})",
         true,
         {{"wide", ConfigValue{-0.0001}}, {"speed", ConfigValue{std::uint32_t{0}}}}},
    };
    // In the second row every value fails its option: index 2 is past the first "speed" option's
    // two entries, "name" gets a double, "scale" gets a string and "volume" is no option, so
    // storage is written as None and reads back false, like the read table's "storage null" row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const test_files::TempFolder folder("mod_config_write");
        const fs::path path = folder.path() / "tuned.json";
        // Versions are given as major, minor, patch and suffix: {1, 2, 3, "-beta"} must appear as
        // "1.2.3-beta" and {0, 9, 1, "+local"} as "0.9.1+local".
        ASSERT_TRUE(
            drummet::write_mod_config(path, "tuned", {1, 2, 3, "-beta"}, {0, 9, 1, "+local"}, row.storage, schema));
        // The test expects python_verdict to report nothing for a file that Python loads equal to
        // row.python.
        EXPECT_EQ(mod_test::python_verdict(path, row.python), "");
        ConfigStorage back;
        EXPECT_EQ(drummet::read_mod_config(path, "tuned", back, schema), row.read_back);
        EXPECT_EQ(sorted(back), row.back);
    }
}

// What a folder holds, every file with its content.
std::map<fs::path, std::string> snapshot(const fs::path& folder) {
    // Keys on full paths and marks anything that is not a regular file as "<folder>", so comparing
    // two snapshots catches any entry added, removed or changed, side files included.
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path()] = entry.is_regular_file() ? *mod_test::read_text(entry.path()) : "<folder>";
    return files;
}

// The ids hold a backslash, a slash, a colon and an embedded NUL; the last is built with an
// explicit length of 3, since a plain literal would end at the NUL.
TEST(mod_config_storage, an_id_that_is_no_plain_file_name_reads_and_writes_nothing) {
    const drummet::ConfigSchema schema = make_schema();
    for (const std::string& id :
         {std::string("a\\b"), std::string("a/b"), std::string("c:d"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(id);
        const test_files::TempFolder folder("mod_config_id");
        // A file where the id would lead, holding values for it.
        const fs::path path = folder.path() / (id + ".json");
        // The file's own mod_id matches the id, so only the id's form can make the read refuse it.
        mod_test::write_text(path, config_file(id, R"({"scale": 1})"));
        const auto before = snapshot(folder.path());
        ConfigStorage storage;
        EXPECT_FALSE(drummet::read_mod_config(path, id, storage, schema));
        EXPECT_TRUE(storage.empty());
        // The write must report failure and change nothing in the folder, not even by leaving a
        // side file.
        EXPECT_FALSE(drummet::write_mod_config(path, id, {}, {}, {{"scale", ConfigValue{2.0}}}, schema));
        EXPECT_EQ(snapshot(folder.path()), before);
    }
}

// A disk that fills while a file is written (here a file-size limit, which
// even root cannot write through): the writer reports failure and leaves
// the previous file whole, with no side file behind. In a process of its own,
// since the limit holds for the whole process.
TEST(mod_config_storage, a_write_cut_short_leaves_the_previous_file_whole) {
    own_process::run([] {
        const drummet::ConfigSchema schema = make_schema();
        const test_files::TempFolder folder("mod_config_full");
        const fs::path config = folder.path() / "tuned.json";
        const fs::path list = folder.path() / "mods.json";
        // Small first writes give each file a previous version that a cut-short write must leave
        // whole.
        ASSERT_TRUE(drummet::write_mod_config(config, "tuned", {}, {}, {{"scale", ConfigValue{1.0}}}, schema));
        ASSERT_TRUE(drummet::write_mod_list(list, {"a"}, {"a"}));
        const auto config_before = mod_test::read_text(config);
        const auto list_before = mod_test::read_text(list);

        // 64 KiB of text and 64 names of 200 characters each, both far beyond the 4096-byte limit
        // set below.
        const std::string long_text(64 * 1024, 'x');
        std::vector<std::string> long_order(64, std::string(200, 'm'));
        {
            // The limit lives only inside this block, so the reads after it run without it.
            test_files::FileSizeLimit limit(4096);
            // Without the limit in force, the failures expected below would test nothing.
            ASSERT_TRUE(limit.applied());
            EXPECT_FALSE(
                drummet::write_mod_config(config, "tuned", {}, {}, {{"name", ConfigValue{long_text}}}, schema));
            EXPECT_FALSE(drummet::write_mod_list(list, {"a"}, long_order));
        }
        EXPECT_EQ(mod_test::read_text(config), config_before);
        EXPECT_EQ(mod_test::read_text(list), list_before);
        for (const fs::path& path : {config, list}) {
            // Neither a .temp nor a .bak may remain beside either file after the failed writes.
            EXPECT_FALSE(fs::exists(fs::path(path).concat(".temp"))) << path;
            EXPECT_FALSE(fs::exists(fs::path(path).concat(".bak"))) << path;
        }
        ConfigStorage storage;
        // The earlier file still reads back with scale 1, not just as the same bytes.
        EXPECT_TRUE(drummet::read_mod_config(config, "tuned", storage, schema));
        EXPECT_EQ(sorted(storage), (std::map<std::string, ConfigValue>{{"scale", ConfigValue{1.0}}}));
    });
}

// --- The save thread ---------------------------------------------------------

class mod_config_storage_thread : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the mod is opened; the envelope later written carries "0.9.1", since the
        // suffix here is empty.
        data.manager.recomp_version = {0, 9, 1, ""};
        data.open("tuned", mod_test::manifest("tuned", schema_keys));
        data.manager.load_mod_list();
    }

    void set_scale(double value) {
        // The save thread runs alongside the test body, so the stored value is changed only under
        // config_mutex.
        std::lock_guard lock(data.manager.config_mutex);
        // The fixture opens one mod, so record 0 is "tuned"; operator[] adds "scale" if it is not
        // yet stored.
        data.manager.mod_records.at(0).config_storage["scale"] = value;
    }
    // Only queues the request; whether and when the file is written is up to the save thread.
    void post_save_mod() { data.manager.config_save_queue.enqueue(drummet::ModConfigQueueSaveMod{"tuned"}); }
    // Reads the file back as the program would; nullopt when the file is missing or holds no
    // scale. std::get throws if scale holds any other kind.
    std::optional<double> written_scale() {
        ConfigStorage storage;
        drummet::read_mod_config(data.config_path("tuned"), "tuned", storage,
                                 data.manager.mod_records.at(0).manifest.config_schema);
        const auto found = storage.find("scale");
        if (found == storage.end()) return std::nullopt;
        return std::get<double>(found->second);
    }
    // The tests take a backup beside the file as the sign of a second write over an earlier one.
    bool written_more_than_once() { return fs::exists(fs::path(data.config_path("tuned")).concat(".bak")); }

    ModFolder data;
};

// With End first, the requests queued after it are never carried out: no config file and no mod
// list appear. join returns only because End ends the thread.
TEST_F(mod_config_storage_thread, end_as_the_first_request_ends_the_thread_writing_nothing) {
    data.manager.config_save_queue.enqueue(drummet::ModConfigQueueEnd{});
    post_save_mod();
    data.manager.config_save_queue.enqueue(drummet::ModConfigQueueSave{});
    data.manager.config_save_thread.join();
    EXPECT_TRUE(fs::is_empty(data.config_folder()));
    EXPECT_FALSE(fs::exists(data.list_path()));
}

// The end request comes when the program exits: the changes gathered just
// before it are written, not lost.
TEST_F(mod_config_storage_thread, end_right_after_saves_writes_them_first) {
    // Save Mod, then Save, then End: both the mod's file and the mod list must be written before
    // the thread ends.
    set_scale(3);
    post_save_mod();
    data.manager.config_save_queue.enqueue(drummet::ModConfigQueueSave{});
    data.manager.config_save_queue.enqueue(drummet::ModConfigQueueEnd{});
    data.manager.config_save_thread.join();
    EXPECT_EQ(mod_test::python_verdict(data.config_path("tuned"),
                                       R"({"mod_id": "tuned", "mod_version": "1.2.3-beta", "recomp_version": "0.9.1",
                                           "storage": {"scale": 3.0}})"),
              "");
    EXPECT_EQ(mod_test::python_verdict(data.list_path(), R"({"enabled_mods": ["tuned"], "mod_order": ["tuned"]})"), "");
}

// Two requests for the same mod inside a second give one write holding the later value, 2.
TEST_F(mod_config_storage_thread, two_saves_within_a_second_write_once) {
    set_scale(1);
    post_save_mod();
    set_scale(2);
    post_save_mod();
    // An id that names no opened mod has nothing to write.
    data.manager.config_save_queue.enqueue(drummet::ModConfigQueueSaveMod{"gone"});
    // Waits until the write happens; End is sent only after it, so this test is not about End
    // flushing pending requests.
    ASSERT_TRUE(mod_test::wait_for_file(data.config_path("tuned")));
    data.manager.config_save_queue.enqueue(drummet::ModConfigQueueEnd{});
    data.manager.config_save_thread.join();
    EXPECT_EQ(written_scale(), 2.0);
    EXPECT_FALSE(written_more_than_once());
    EXPECT_FALSE(fs::exists(data.config_path("gone")));
    // Only Save Mod requests were queued, and they write no mod list.
    EXPECT_FALSE(fs::exists(data.list_path())) << "the list was not asked for";
}

// Requests half a second apart keep the thread gathering: one write, one
// second after the last request, holding the last value. The bounds are one
// way only, so a slow machine cannot fail it, except by stalling the test
// itself past a second between two requests, which skips it.
TEST_F(mod_config_storage_thread, requests_every_half_second_write_once_after_the_last) {
    // last holds the time of the latest request; each later one should come about 500 ms after it.
    Clock::time_point last = Clock::now();
    for (int value = 1; value <= 4; ++value) {
        if (value > 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // A gap of 950 ms or more comes near the quiet second that triggers a write, so the
            // row would prove nothing and the test is skipped.
            if (Clock::now() - last >= std::chrono::milliseconds(950)) {
                GTEST_SKIP() << "the test itself stalled for a second between two requests";
            }
            // Still no file while requests keep coming less than a second apart.
            EXPECT_FALSE(fs::exists(data.config_path("tuned"))) << "written while requests still came";
        }
        set_scale(value);
        last = Clock::now();
        post_save_mod();
    }
    ASSERT_TRUE(mod_test::wait_for_file(data.config_path("tuned")));
    // Traced: requests at about 0, 0.5, 1.0 and 1.5 s give one write no earlier than about 2.4 s,
    // at least 900 ms after the last request.
    EXPECT_GE(Clock::now() - last, std::chrono::milliseconds(900)) << "written before a quiet second";
    data.manager.config_save_queue.enqueue(drummet::ModConfigQueueEnd{});
    data.manager.config_save_thread.join();
    // The single write holds the value of the last request, 4.
    EXPECT_EQ(written_scale(), 4.0);
    EXPECT_FALSE(written_more_than_once());
}

} // namespace
