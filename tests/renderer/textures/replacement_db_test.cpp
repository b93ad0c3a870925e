// A texture pack's database: "plix.json" read into records with every
// default, written back in the layout of Python's json module
// (fixtures/replacement_db/json_dumps.py is the judge of the bytes), the
// hash texts against the C library's strtoull, and the index edits.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "shell_run.h"
#include "temp_folder.h"
#include "textures/replacement_database.h"
#include "textures/replacement_map.h"

// Failures show records as the file would hold them.
namespace Plix {
// gtest finds PrintTo through the argument's namespace, so these overloads must sit in Plix to be
// used when a comparison of records fails. The dump is on one line with non-ASCII bytes left as
// they are. The replace handler turns invalid UTF-8 into replacement characters instead of
// throwing, so a record holding bad bytes, as in the map test, can still be printed.
void PrintTo(const ReplacementDatabase& database, std::ostream* out) {
    *out << nlohmann::json(database).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
// The texture is placed in an otherwise default database and element 0 of its "textures" array is
// dumped, so it prints with exactly the keys the database's own conversion writes for an entry.
void PrintTo(const ReplacementTexture& texture, std::ostream* out) {
    ReplacementDatabase database;
    database.textures.push_back(texture);
    *out << nlohmann::json(database)["textures"][0].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace Plix

namespace {

using Plix::ReplacementAutoPath;
using Plix::ReplacementConfiguration;
using Plix::ReplacementDatabase;
using Plix::ReplacementOperation;
using Plix::ReplacementShift;
using Plix::ReplacementTexture;
using Op = ReplacementOperation;
using Shift = ReplacementShift;
using json = nlohmann::json;

// The parse arguments are no callback, exceptions on and comments not ignored. get then runs the
// library's from_json for the database, so any syntax or type error comes out of this call as a
// json exception.
ReplacementDatabase read(const std::string& text) {
    return json::parse(text, nullptr, true, false).get<ReplacementDatabase>();
}

// Operation and shift default to Auto, which is what the read test expects for an entry that names
// neither key (entry "e"). The hashes aggregate takes plix first, then rice.
ReplacementTexture entry(std::string path, std::string plix, std::string rice = {}, Op op = Op::Auto,
                         Shift shift = Shift::Auto) {
    return ReplacementTexture{std::move(path), {std::move(plix), std::move(rice)}, op, shift};
}

// The fourth member is 3 in every expectation built here, even for texts that name configuration
// version 1 or 2, so the version read shows only through the default shift it chose.
ReplacementConfiguration configuration(ReplacementAutoPath autoPath, Op op, Shift shift, std::uint32_t hashVersion) {
    return ReplacementConfiguration{autoPath, op, shift, 3, hashVersion};
}

// One row of the read table; its name goes to SCOPED_TRACE so a failure says which text it came
// from.
struct ReadCase {
    const char* name;
    const char* text;
    ReplacementDatabase expected;
};

// Worked defaults: "{}" gives hash version 5 and shift Half, but an empty "configuration" object
// gives hash version 1 and, read as configuration version 1, shift None. 4294967299 is 2^32 + 3,
// so its low bits give version 3 and shift Half. 4294967298.5 truncates to 4294967298, whose low
// bits give hash version 2. The index maps each parsed plix value to the position of its entry.
TEST(replacement_db, reads_each_form_with_its_defaults) {
    const auto plix = ReplacementAutoPath::Plix;
    const ReadCase cases[] = {
        {"empty object: the default database",
         "{}",
         {.configuration = configuration(plix, Op::Stream, Shift::Half, 5)}},
        {"configuration without keys: version 1, so no shift; hash version 1",
         R"({"configuration": {}})",
         {.configuration = configuration(plix, Op::Stream, Shift::None, 1)}},
        {"configuration version 3 alone: shift half",
         R"({"configuration": {"configurationVersion": 3}})",
         {.configuration = configuration(plix, Op::Stream, Shift::Half, 1)}},
        {"configuration version 2 alone: no shift",
         R"({"configuration": {"configurationVersion": 2}})",
         {.configuration = configuration(plix, Op::Stream, Shift::None, 1)}},
        {"a negative version counts as large",
         R"({"configuration": {"configurationVersion": -1}})",
         {.configuration = configuration(plix, Op::Stream, Shift::Half, 1)}},
        {"fractions truncate toward zero, booleans are 0 and 1, integers keep their low 32 bits",
         R"({"configuration": {"configurationVersion": 2.99, "hashVersion": true}})",
         {.configuration = configuration(plix, Op::Stream, Shift::None, 1)}},
        {"a version past 32 bits keeps its low bits (2^32 + 3)",
         R"({"configuration": {"configurationVersion": 4294967299, "hashVersion": 4294967298.5}})",
         {.configuration = configuration(plix, Op::Stream, Shift::Half, 2)}},
        {"every configuration field named",
         R"({"configuration": {"autoPath": "rice", "defaultOperation": "stall", "defaultShift": "auto",
             "configurationVersion": 1, "hashVersion": 4}})",
         {.configuration = configuration(ReplacementAutoPath::Rice, Op::Stall, Shift::Auto, 4)}},
        {"enum texts are exact: other case, numbers and unknown words read as value 0",
         R"({"configuration": {"autoPath": "RICE", "defaultOperation": 1, "defaultShift": "Half"},
             "textures": [
               {"path": "a", "hashes": {"plix": "0000000000000001"}, "operation": "STREAM", "shift": "HALF"},
               {"path": "b", "hashes": {"plix": "0000000000000002"}, "operation": 1, "shift": 1},
               {"path": "c", "hashes": {"plix": "0000000000000003"}, "operation": "sometimes", "shift": null},
               {"path": "d", "hashes": {"plix": "0000000000000004"}, "operation": "stall", "shift": "half"},
               {"path": "e", "hashes": {"plix": "0000000000000005"}}]})",
         {.configuration = configuration(plix, Op::Preload, Shift::None, 1),
          .textures = {entry("a", "0000000000000001", "", Op::Preload, Shift::None),
                       entry("b", "0000000000000002", "", Op::Preload, Shift::None),
                       entry("c", "0000000000000003", "", Op::Preload, Shift::None),
                       entry("d", "0000000000000004", "", Op::Stall, Shift::Half), entry("e", "0000000000000005")},
          .textureIndex = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}}},
        {"plixv1 read when plix is absent; plix wins over it; no hashes at all",
         R"({"textures": [
               {"hashes": {"plixv1": "00000000000000aa", "rice": "r#1"}},
               {"hashes": {"plix": "00000000000000bb", "plixv1": "00000000000000cc"}},
               {"path": "only/a/path"}]})",
         {.configuration = configuration(plix, Op::Stream, Shift::Half, 5),
          .textures = {entry("", "00000000000000aa", "r#1"), entry("", "00000000000000bb"), entry("only/a/path", "")},
          .textureIndex = {{0xaa, 0}, {0xbb, 1}}}},
        {"two entries with one hash: the index names the later",
         R"({"textures": [
               {"path": "first", "hashes": {"plix": "00000000000000ff"}},
               {"path": "second", "hashes": {"plix": "00000000000000FF"}}]})",
         {.configuration = configuration(plix, Op::Stream, Shift::Half, 5),
          .textures = {entry("first", "00000000000000ff"), entry("second", "00000000000000FF")},
          .textureIndex = {{0xff, 1}}}},
        {"filters with their defaults and forward slashes; extra files; unknown keys ignored",
         R"({"operationFilters": [{"wildcard": "a\\b\\*", "operation": "preload"}, {"wildcard": "x"}, {}],
             "shiftFilters": [{"wildcard": "c\\*", "shift": "none"}, {"shift": "auto"}],
             "extraFiles": ["notes.txt", "Grüße/liesmich.txt"],
             "comment": [1, 2], "textures": [{"path": "p", "hashes": {"plix": "1", "more": 3}, "size": {}}]})",
         {.configuration = configuration(plix, Op::Stream, Shift::Half, 5),
          .textures = {entry("p", "1")},
          .operationFilters = {{"a/b/*", Op::Preload}, {"x", Op::Stream}, {"", Op::Stream}},
          .shiftFilters = {{"c/*", Shift::None}, {"", Shift::Auto}},
          .extraFiles = {"notes.txt", "Grüße/liesmich.txt"},
          .textureIndex = {{1, 0}}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReplacementDatabase database;
        // An ASSERT inside the loop returns from the whole test, so a text that throws also skips
        // every later case.
        ASSERT_NO_THROW(database = read(c.text));
        // Fields are compared one by one rather than as whole databases, so a failure names the
        // part that differs. textureIndex is checked too, which pins the position each hash points
        // at.
        EXPECT_EQ(database.configuration, c.expected.configuration);
        EXPECT_EQ(database.textures, c.expected.textures);
        EXPECT_EQ(database.operationFilters, c.expected.operationFilters);
        EXPECT_EQ(database.shiftFilters, c.expected.shiftFilters);
        EXPECT_EQ(database.extraFiles, c.expected.extraFiles);
        EXPECT_EQ(database.textureIndex, c.expected.textureIndex);
    }
}

// Each text has one value of the wrong JSON type: a string where a number belongs, null for a
// version, a number for a hash text, or an object where an array belongs. Every one must raise
// json::type_error rather than be skipped.
TEST(replacement_db, a_wrong_type_makes_the_whole_database_unreadable) {
    const char* cases[] = {
        R"({"textures": {"path": "a", "hashes": {"plix": "0000000000000001"}}})",
        R"([])",
        R"("plix")",
        R"({"configuration": []})",
        R"({"configuration": {"configurationVersion": "3"}})",
        R"({"configuration": {"hashVersion": null}})",
        R"({"textures": [{"path": "a"}, "b"]})",
        R"({"textures": [{"path": 5}]})",
        R"({"textures": [{"hashes": ["0000000000000001"]}]})",
        R"({"textures": [{"hashes": {"plix": 1}}]})",
        R"({"textures": [{"hashes": {"plixv1": null}}]})",
        R"({"textures": [{"hashes": {"rice": false}}]})",
        R"({"operationFilters": [["*", "stall"]]})",
        R"({"operationFilters": {"wildcard": "*"}})",
        R"({"shiftFilters": [{"wildcard": 7}]})",
        R"({"extraFiles": ["a", 1]})",
        R"({"extraFiles": "a"})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // What a reader held before must survive a refused file whole.
        ReplacementDatabase database;
        // The database starts non-empty and with a built index, so a reader that cleared it or
        // half-filled it before failing would no longer compare equal to the copy.
        database.textures.push_back(entry("kept", "0000000000000009"));
        database.rebuildTextureIndex();
        const ReplacementDatabase before = database;
        // get_to converts into the existing object, and the next check requires that a failure
        // leaves every field, the index included, as it was.
        EXPECT_THROW(json::parse(text).get_to(database), json::type_error);
        EXPECT_EQ(database, before);
    }
}

// A database read as the file streams past, without a document of the whole
// file, must be what the document gives (the JSON library's parse, then
// from_json): the same records, or the same error, whatever form the file
// has.
TEST(replacement_db, read_as_it_streams_gives_what_the_document_gives) {
    // `many` holds 500 entries whose hashes come from hashToString(i) and whose operation is stall
    // for odd i and auto for even i, giving a long array and many index insertions.
    std::string many = R"({"configuration": {"hashVersion": 5}, "textures": [)";
    for (int i = 0; i < 500; i++) {
        many += (i == 0 ? "" : ",\n") + std::string(R"({"path": "textures/)") + std::to_string(i) +
                R"(", "hashes": {"plix": ")" + Plix::hashToString(i) + R"(", "rice": "g#)" + std::to_string(i) +
                R"(_all"}, "operation": ")" + (i % 2 ? "stall" : "auto") + R"("})";
    }
    many += "]}";
    // `deep` nests 40 arrays under an unknown key, which both readers must skip without taking the
    // closing brackets for the end of the entry.
    std::string deep = R"({"textures": [{"note": )";
    for (int i = 0; i < 40; i++)
        deep += "[";
    for (int i = 0; i < 40; i++)
        deep += "]";
    deep += R"(, "path": "a"}]})";
    // Besides ordinary files the list has duplicate keys, keys after "textures", huge and negative
    // numbers, escapes, raw UTF-8, surrounding whitespace, syntax errors and wrong types. Whatever
    // the document reader does with each of them, the streaming reader must do the same.
    const std::string texts[] = {
        "{}",
        many,
        deep,
        R"({"configuration": {"autoPath": "rice", "defaultOperation": "stall", "defaultShift": "none",
            "configurationVersion": 3, "hashVersion": 4},
            "textures": [{"path": "a\\b.png", "hashes": {"plix": "0000000000000001", "rice": "X#1"},
                          "operation": "preload", "shift": "half"}],
            "operationFilters": [{"wildcard": "*", "operation": "stream"}], "shiftFilters": [],
            "extraFiles": ["readme.txt"]})",
        R"({"textures": [{"path": "late", "hashes": {"plix": "2"}}], "configuration": {"hashVersion": 3}})",
        R"({"textures": [{"path": "b", "path": "c", "hashes": {"plix": "1"}, "hashes": {"rice": "r"}}],
            "textures": [{"path": "d", "hashes": {"plixv1": "2", "plix": "3"}}, {"hashes": {"plixv1": "7"}}]})",
        R"({"textures": [{"path": 5, "path": "b"}]})",
        R"({"textures": "x", "textures": []})",
        R"({"textures": [], "textures": 5})",
        R"({"textures": [{"note": {"deep": [1, -2, {"x": null}]}, "path": "a", "size": 12.5,
            "hashes": {"plix": "4", "extra": [true, false]}}], "comment": {"a": [1, -2, 3.5e2, "z"]}})",
        R"({"textures": [{"path": "Gr\u00fc\u00dfe \"q\" \/x\t.dds", "hashes": {"plix": "8"}}]})",
        "{\"textures\": [{\"path\": \"Gr\xc3\xbc\xc3\x9f\x65.png\", \"hashes\": {\"plix\": \"9\"}}]}",
        R"({"textures": [{"path": "", "hashes": {"plix": ""}, "operation": 3, "shift": null}]})",
        R"({"textures": [{"operation": "preload", "shift": "none"}, {"operation": "Stall", "shift": "HALF"}]})",
        R"({"configuration": {"hashVersion": 4.9, "configurationVersion": -1}})",
        R"({"configuration": {"hashVersion": 123456789012345678901, "configurationVersion": 18446744073709551615}})",
        R"({"configuration": {"hashVersion": -0, "configurationVersion": 1e2}})",
        " \t\r\n{ \"textures\" : [ { \"path\" : \"spaced\" } ] } \n",
        // Syntax errors, and forms only the library reads.
        R"({"textures": [)",
        R"({"textures": [{"path": "a",}]})",
        R"({"textures": [{"path": "a"}]} x)",
        "",
        "\xEF\xBB\xBF{\"textures\": []}",
        R"({"configuration": {"hashVersion": 01}})",
        R"({"configuration": {"hashVersion": tru}})",
        R"({"textures": [1,]})",
        "{\"textures\": [{\"path\": \"a\tb\"}]}",
        "{\"textures\": [{\"path\": \"\xff\"}]}",
        R"({"textures": [{"path": "\x"}]})",
        R"({"textures": [{"path": "a"}] /* comment */})",
        // Wrong types.
        R"({"textures": {"path": "a", "hashes": {"plix": "0000000000000001"}}})",
        R"([])",
        R"("plix")",
        R"({"configuration": []})",
        R"({"configuration": {"hashVersion": null}})",
        R"({"textures": [{"path": "a"}, "b"]})",
        R"({"textures": [{"path": 5}]})",
        R"({"textures": [{"hashes": ["0000000000000001"]}]})",
        R"({"textures": [{"hashes": {"plix": 1}}]})",
        R"({"textures": [{"hashes": {"plix": "1", "plixv1": 2}}]})",
        R"({"textures": [{"hashes": {"rice": false}}]})",
        R"({"textures": [[]]})",
        R"({"operationFilters": [["*", "stall"]]})",
        R"({"extraFiles": ["a", 1]})",
    };
    for (const std::string& text : texts) {
        // Long texts such as `many` are cut to 200 characters in the trace.
        SCOPED_TRACE(text.size() > 200 ? text.substr(0, 200) + "..." : text);
        ReplacementDatabase fromDocument;
        // "none" stands for no error, so a text that fails in only one reader gives two different
        // strings.
        std::string documentError = "none";
        try {
            // When this throws, fromDocument stays default-built. If both readers fail, the record
            // comparison below still holds and only the messages are tested.
            fromDocument = json::parse(text, nullptr, true, false).get<ReplacementDatabase>();
        } catch (const json::exception& error) {
            documentError = error.what();
        }
        ReplacementDatabase fromStream;
        std::string streamError = "none";
        try {
            // The streaming reader takes bytes, so the string's characters are viewed as uint8_t
            // without a copy.
            fromStream = Plix::readReplacementDatabase(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        } catch (const json::exception& error) {
            streamError = error.what();
        }
        // The error texts must match exactly, not just the exception kind.
        EXPECT_EQ(streamError, documentError);
        EXPECT_EQ(fromStream, fromDocument);
    }
}

// The database written to a file, and what json_dumps.py gives for the
// Python literal of the records that must be in it.
class replacement_db_file : public ::testing::Test {
protected:
    // save reports failure through its return value; EXPECT_TRUE records the failure, but the text
    // written so far is still returned for comparison.
    std::string written(const ReplacementDatabase& database) {
        std::ostringstream stream;
        EXPECT_TRUE(database.save(stream));
        return stream.str();
    }

    // The literal is written to expected.py byte for byte and truncated first, so each case
    // overwrites the last. JSON_DUMPS_SCRIPT is a string-literal macro spliced into the shell
    // line, and both paths are single-quoted. A non-zero exit fails the test and shows the
    // script's output.
    std::string pythonDumps(const std::string& literal) {
        const std::filesystem::path file = folder.path() / "expected.py";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << literal;
        const x_test::ShellRun run = x_test::run_shell("python3 '" JSON_DUMPS_SCRIPT "' '" + file.string() + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }

    // One temporary folder per test; it holds the Python literal file.
    test_files::TempFolder folder{"replacement_db"};
};

// readsBackEqual is false where writing loses information, so the text read back cannot equal the
// database that was saved.
struct WriteCase {
    const char* name;
    ReplacementDatabase database;
    const char* python; // the records the file must hold, as a Python literal
    bool readsBackEqual = true;
};

TEST_F(replacement_db_file, written_files_are_what_python_writes_and_read_back) {
    // The first entry has only plixv1, the filter and extra-file paths use backslashes, and the
    // third path holds a quote, a backslash, a control character and non-ASCII letters, all of
    // which test escaping.
    ReplacementDatabase edited = read(R"({"configuration": {"defaultOperation": "preload", "hashVersion": 4},
        "textures": [
          {"path": "textures/wall.png", "hashes": {"plixv1": "00000000000000aa", "rice": "1#2"}},
          {"path": "", "hashes": {"plix": "00000000000000bb", "rice": ""}, "operation": "stall", "shift": "none"},
          {"path": "Grüße\\\"quoted\"\u0001.dds", "hashes": {"plix": "00000000000000cc"}, "operation": "stream"}],
        "operationFilters": [{"wildcard": "*", "operation": "stream"}, {"wildcard": "ui\\*"}],
        "shiftFilters": [{"wildcard": "fonts\\*", "shift": "none"}],
        "extraFiles": ["readme.txt", "Ärger.txt"]})");
    // A default shift of 7, an entry operation of 9 and an entry shift of 3 are all outside their
    // enum tables. The expected file shows them written as value 0, which is "preload" for an
    // operation and "none" for a shift, the same values that unknown words read as.
    ReplacementDatabase outOfRange;
    outOfRange.configuration.defaultShift = static_cast<Shift>(7);
    outOfRange.textures.push_back(entry("x", "0000000000000001", "", static_cast<Op>(9), static_cast<Shift>(3)));

    // In the third case the plixv1 text is written under "plix", entries without an operation or
    // shift omit those keys, and an entry without rice still writes an empty "rice". Keys in the
    // expected literals are in sorted order.
    const WriteCase cases[] = {
        {"the default database", ReplacementDatabase(),
         R"({"configuration": {"autoPath": "plix", "configurationVersion": 3, "defaultOperation": "stream",
             "defaultShift": "half", "hashVersion": 5},
             "extraFiles": [], "operationFilters": [], "shiftFilters": [], "textures": []})"},
        {"read with version 1: written with version 3 and its shift default spelt out",
         read(R"({"configuration": {"configurationVersion": 1, "autoPath": "rice"}})"),
         R"({"configuration": {"autoPath": "rice", "configurationVersion": 3, "defaultOperation": "stream",
             "defaultShift": "none", "hashVersion": 1},
             "extraFiles": [], "operationFilters": [], "shiftFilters": [], "textures": []})"},
        {"entries, filters and extra files; Auto values and plixv1 are not written", edited,
         R"({"configuration": {"autoPath": "plix", "configurationVersion": 3, "defaultOperation": "preload",
             "defaultShift": "none", "hashVersion": 4},
             "extraFiles": ["readme.txt", "Ärger.txt"],
             "operationFilters": [{"operation": "stream", "wildcard": "*"},
                                  {"operation": "stream", "wildcard": "ui/*"}],
             "shiftFilters": [{"shift": "none", "wildcard": "fonts/*"}],
             "textures": [
               {"hashes": {"plix": "00000000000000aa", "rice": "1#2"}, "path": "textures/wall.png"},
               {"hashes": {"plix": "00000000000000bb", "rice": ""}, "operation": "stall", "path": "",
                "shift": "none"},
               {"hashes": {"plix": "00000000000000cc", "rice": ""}, "operation": "stream",
                "path": "Grüße\\\"quoted\"\x01.dds"}]})"},
        {"values outside their tables are written as value 0", outOfRange,
         R"({"configuration": {"autoPath": "plix", "configurationVersion": 3, "defaultOperation": "stream",
             "defaultShift": "none", "hashVersion": 5},
             "extraFiles": [], "operationFilters": [], "shiftFilters": [],
             "textures": [{"hashes": {"plix": "0000000000000001", "rice": ""}, "operation": "preload", "path": "x",
                           "shift": "none"}]})",
         false},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The written bytes must equal Python's output exactly, so key order, spacing and escapes
        // all count.
        const std::string text = written(c.database);
        EXPECT_EQ(text, pythonDumps(c.python));
        if (c.readsBackEqual) {
            // The round trip compares whole databases, so reading a written file must also rebuild
            // the same textureIndex.
            EXPECT_EQ(read(text), c.database);
        }
    }
}

TEST_F(replacement_db_file, the_map_saves_its_database_and_refuses_text_that_is_not_utf8) {
    Plix::ReplacementMap map;
    // addReplacement also indexes the entry, so the saved database can equal the one read back,
    // index included.
    map.database.addReplacement(entry("a.png", "0000000000000001"));
    std::ostringstream good;
    EXPECT_TRUE(map.saveDatabase(good));
    EXPECT_EQ(read(good.str()), map.database);

    // 0xff never appears in valid UTF-8, so this path makes the JSON writer fail.
    map.database.addReplacement(entry("bad\xff.png", "0000000000000002"));
    std::ostringstream bad;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(map.saveDatabase(bad));
    const std::string error = testing::internal::GetCapturedStderr();
    // rfind from position 0 can only match at the start, so this checks that stderr begins with
    // the prefix; the newline count then requires exactly one line.
    EXPECT_EQ(error.rfind("JSON writing error: ", 0), 0u) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;

    // A stream that cannot be written to.
    std::ofstream closed;
    // The bad entry is removed and the index rebuilt, so the only reason left for saveDatabase to
    // fail is the stream, which was never opened.
    map.database.textures.pop_back();
    map.database.rebuildTextureIndex();
    EXPECT_FALSE(map.saveDatabase(closed));
}

TEST(replacement_db, hash_texts_convert_as_strtoull_in_base_16) {
    // The texts cover empty input, overflow past 16 digits, a leading minus or plus, a "0x" prefix
    // with and without digits after it, leading whitespace, trailing junk and a no-break space.
    // The no-break space and the "1" are split into two literals because a \x escape would
    // otherwise swallow the hex digit that follows it.
    const char* texts[] = {
        "",
        "0",
        "0000000000000000",
        "00000000000000ab",
        "0123456789ABCDEF",
        "fedcba9876543210",
        "ffffffffffffffff",
        "10000000000000000",
        "ffffffffffffffff0",
        "-10000000000000000",
        "0x",
        "0X",
        "0x1f",
        "0XFFFFFFFFFFFFFFFF",
        "0x10000000000000000",
        "0xg",
        "0x0x1",
        "x1",
        "-1",
        "-0x1",
        "+ff",
        "+-1",
        "-",
        "+",
        "  \t\n\v\f\r12",
        " -0x8000000000000000",
        "12 34",
        "12zz34",
        "g",
        "\xc2\xa0"
        "1",
        "00000000000000000000000000000001",
        "0x-1",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        // strtoull is the reference. It gives ULLONG_MAX on overflow, negates the value after a
        // leading minus, stops at the first character that is not a digit, and gives 0 when no
        // digits are read.
        EXPECT_EQ(Plix::stringToHash(text), std::strtoull(text, nullptr, 16));
    }
}

TEST(replacement_db, hashes_print_as_16_lower_case_digits) {
    // Zero-padded to 16 digits: 0xab prints as "00000000000000ab".
    EXPECT_EQ(Plix::hashToString(0), "0000000000000000");
    EXPECT_EQ(Plix::hashToString(0xab), "00000000000000ab");
    EXPECT_EQ(Plix::hashToString(0xFEDCBA9876543210ull), "fedcba9876543210");
}

TEST(replacement_db, lookups_and_edits_go_through_the_index) {
    ReplacementDatabase database = read(R"({"textures": [
        {"path": "first", "hashes": {"plix": "00000000000000ff"}},
        {"path": "second", "hashes": {"plix": "00000000000000FF"}, "operation": "stall"},
        {"path": "third", "hashes": {"plix": ""}}]})");

    // Both texts parse to 0xff, because they are compared as numbers and not as strings. The index
    // names position 1, so the later entry, with its Stall operation, is returned.
    EXPECT_EQ(database.getReplacement(0xff), entry("second", "00000000000000FF", "", Op::Stall));
    // A hash that is not in the index gives a default-built entry, with path and plix empty.
    EXPECT_EQ(database.getReplacement(0x12), entry("", ""));
    // An entry with no plix is not indexed, not even under 0.
    EXPECT_EQ(database.getReplacement(0), entry("", ""));

    // The later of the two is overwritten, field by field.
    EXPECT_EQ(database.addReplacement(entry("edited", "00000000000000ff", "r", Op::Preload, Shift::Half)), 1u);
    EXPECT_EQ(database.textures[0], entry("first", "00000000000000ff"));
    EXPECT_EQ(database.textures[1], entry("edited", "00000000000000ff", "r", Op::Preload, Shift::Half));

    // A new hash is appended and indexed; an empty plix goes under 0, where
    // the next empty one finds it.
    EXPECT_EQ(database.addReplacement(entry("new", "0x10")), 3u);
    EXPECT_EQ(database.getReplacement(0x10).path, "new");
    // Unlike reading, adding an entry with an empty plix does index it, under 0. The second empty
    // entry therefore overwrites position 4 instead of appending, and five entries remain.
    EXPECT_EQ(database.addReplacement(entry("no hash", "")), 4u);
    EXPECT_EQ(database.addReplacement(entry("no hash again", "")), 4u);
    EXPECT_EQ(database.textures.size(), 5u);
    EXPECT_EQ(database.textures[4].path, "no hash again");

    // Handing an entry its own record changes nothing.
    const ReplacementTexture before = database.textures[1];
    // The argument refers into the vector being written to, so the record must come out unchanged
    // despite the aliasing.
    EXPECT_EQ(database.addReplacement(database.textures[1]), 1u);
    EXPECT_EQ(database.textures[1], before);

    // Rebuilding from scratch leaves out both empty-plix entries, at positions 2 and 4, so the 0
    // key that addReplacement created disappears.
    database.rebuildTextureIndex();
    EXPECT_EQ(database.textureIndex, (std::unordered_map<std::uint64_t, std::uint32_t>{{0xff, 1}, {0x10, 3}}));
}

} // namespace
