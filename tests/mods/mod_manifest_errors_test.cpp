// A "mod.json" that is not JSON is refused with the place and the fault, as
// a person fixing it by hand needs them; the guides' JSON is JSON, and the
// modding guide's smallest manifest loads as it is written there.
//
// The table's lines and columns are worked out by hand (lines count line
// feeds, columns count characters, both from 1; a missing end is placed
// right after the last token). Where Python's json module places a fault by
// the same rule, it is asked too, as an outside judge of the hand's work.

#include "drummet/mod_errors.h"
#include "drummet/mod_manifest.h"
#include "drummet/mods.h"
#include "drummet/runtime.h"
#include "shell_run.h"
#include "temp_folder.h"
#include "testgame_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using drummet::ModOpenError;

ModOpenError parse(const std::string& text, drummet::ModManifest& manifest, std::string& detail) {
    return drummet::parse_mod_manifest(manifest, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                       detail);
}

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One row of the table: name titles the test and is all a failure prints, text is the exact bytes
// the parser gets, detail is the message expected word for word, and the flag picks the rows the
// Python check also runs.
struct BrokenManifest {
    const char* name;
    std::string text;
    std::string detail;
    bool python_places_it_alike;
};

// GoogleTest calls this to print a parameter; printing only the name keeps a row's raw bytes, such
// as a NUL or the UTF-16 text, out of the test output.
void PrintTo(const BrokenManifest& row, std::ostream* out) { *out << row.name; }

// Built once, on the first call, and returned by reference, so both suites read the same rows and
// the pointers the Python check keeps into it stay valid for the whole run.
const std::vector<BrokenManifest>& broken_manifests() {
    static const std::vector<BrokenManifest> rows = {
        {"missing comma", "{\n  \"game_id\": \"corvane_testgame\"\n  \"id\": \"my_mod\"\n}\n",
         R"(line 3, column 3: expected ',' or '}', found the string "id")", true},
        {"missing colon", R"({"id" "my_mod"})", R"(line 1, column 7: expected ':', found the string "my_mod")", true},
        {"unclosed brace, then blank lines", "{\n  \"game_id\": \"corvane_testgame\",\n  \"id\": \"my_mod\"\n\n\n  ",
         "line 3, column 17: expected ',' or '}', found the end of the file", false},
        {"trailing comma in an object", "{\n  \"id\": \"my_mod\",\n}",
         "line 3, column 1: expected a key in double quotes, found '}' (JSON has no ',' before a closing '}')", false},
        {"trailing comma in a list", R"({"authors": ["Ann",]})",
         "line 1, column 20: expected a value, found ']' (JSON has no ',' before a closing ']')", false},
        {"placeholder [ ... ]", "{\n  \"config_schema\": {\"options\": [ ... ]}\n}",
         "line 2, column 34: expected a value or ']', found '.'", true},
        {"empty file", "", "line 1, column 1: expected a value, found the end of the file", true},
        {"blank lines only", "\n\n  \n", "line 1, column 1: expected a value, found the end of the file", false},
        {"line comment", "{\n  // my first mod\n  \"id\": \"my_mod\"\n}",
         "line 2, column 3: expected a key in double quotes or '}', found '/' (JSON has no comments)", true},
        {"byte that is no UTF-8 in a string", "{\"display_name\": \"Caf\xE9\"}",
         R"(line 1, column 22: expected UTF-8 text, found the byte \xE9)", false},
        {"a file saved as UTF-16", std::string("\xFF\xFE{\0\"\0}\0", 8),
         R"(line 1, column 1: expected a value, found the byte \xFF)", false},
        {"string cut off at the end", R"({"game_id": "corvane_testgame", "version": "1.0)",
         R"(line 1, column 44: expected '"' to close the string that starts here, found the end of the file)", true},
        {"number cut off at the end", R"({"precision": 1.)",
         "line 1, column 17: expected a digit after '.', found the end of the file", false},
        {"word cut off at the end", R"({"enabled_by_default": tr)", "line 1, column 24: expected a value, found 'tr'",
         true},
        {"single quotes", "{'id': 'my_mod'}",
         R"(line 1, column 2: expected a key in double quotes or '}', found "'" (JSON strings take double quotes))",
         true},
        {"True as Python writes it", R"({"enabled_by_default": True})",
         "line 1, column 24: expected a value, found 'True' (JSON writes true, false and null in lower case)", true},
        {"closing brace too many", R"({"id": "my_mod"}})", "line 1, column 17: expected the end of the file, found '}'",
         true},
        {"line break in a string", "{\"display_name\": \"My\nmod\"}",
         R"(line 1, column 21: expected '"' to close the string, found the end of the line)", true},
        {"tab in a string", "{\"display_name\": \"My\tmod\"}",
         R"(line 1, column 21: expected '"' or more of the string, found a tab (a string writes it as \t))", true},
        {"unknown escape", R"({"display_name": "C:\mods"})",
         R"(line 1, column 21: expected one of \" \\ \/ \b \f \n \r \t \u after '\', found 'm' (a backslash itself is written \\))",
         true},
        {"half of a surrogate pair", R"({"display_name": "\uD83D"})",
         R"(line 1, column 19: expected one of \uDC00 to \uDFFF after \uD83D, the first half of a surrogate pair, found '"')",
         false},
        {"number too large", R"({"precision": 1e999})",
         "line 1, column 15: expected a number between -1.8e308 and 1.8e308, found 1e999", false},
        {"leading zero", R"({"precision": 02})",
         "line 1, column 15: expected a number without a leading zero, found 02", false},
        {"a character of two bytes counts as one column", "{\"display_name\": \"Caf\xC3\xA9\" \"id\": \"x\"}",
         R"(line 1, column 25: expected ',' or '}', found the string "id")", true},
        {"lines ended by CR LF", "{\r\n  \"id\": \"x\"\r\n  \"version\": \"1.0.0\"\r\n}\r\n",
         R"(line 3, column 3: expected ',' or '}', found the string "version")", true},
        {"byte order mark, which takes no column", "\xEF\xBB\xBF{\"id\" 1}",
         "line 1, column 7: expected ':', found the number 1", false},
        {"NUL byte", std::string("{\"id\": \0}", 9), R"(line 1, column 8: expected a value, found '\0')", true},
        {"long string cut short", "{\"id\": \"my_mod\" \"" + std::string(60, 'd') + "\": 1}",
         "line 1, column 17: expected ',' or '}', found the string \"" + std::string(47, 'd') + "...", true},
    };
    return rows;
}

class broken_manifest : public ::testing::TestWithParam<BrokenManifest> {};

TEST_P(broken_manifest, is_refused_with_the_fixed_text_and_the_place_of_its_fault) {
    const BrokenManifest& row = GetParam();
    drummet::ModManifest manifest;
    std::string detail;
    const ModOpenError result = parse(row.text, manifest, detail);
    // Every broken row must give the one code whose message is the parse failure's; the code is
    // checked through that message, the text a user sees.
    EXPECT_EQ(drummet::mod_open_error_to_string(result), "Failed to parse mod's mod.json");
    // Compared whole, so one changed word or column fails; in the long-string row the expected
    // text shows the opening quote, 47 of the 60 'd' characters and "..." with no closing quote.
    EXPECT_EQ(detail, row.detail);
}

// Test names come from row names with every byte that is not a letter or digit turned into '_', so
// "placeholder [ ... ]" becomes placeholder and eight underscores; row names must stay distinct
// after this mapping. The cast to unsigned char keeps std::isalnum from getting a negative value
// for a byte above 127.
INSTANTIATE_TEST_SUITE_P(mod_manifest_errors, broken_manifest, ::testing::ValuesIn(broken_manifests()),
                         [](const ::testing::TestParamInfo<BrokenManifest>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Python reads each file and prints "<file> <line> <column>" for its fault.
TEST(mod_manifest_errors, python_places_the_faults_where_the_table_does) {
    const test_files::TempFolder folder("mod_manifest_errors");
    ASSERT_FALSE(folder.path().empty());
    std::string files;
    std::map<std::string, const BrokenManifest*> by_file;
    for (const BrokenManifest& row : broken_manifests()) {
        if (!row.python_places_it_alike) continue;
        // Files are named by the count already written, 0.json, 1.json and so on, so each name is
        // new; the map is keyed by the full path string because the script prints each path as it
        // got it, and that printed text is looked up below.
        const fs::path path = folder.path() / (std::to_string(by_file.size()) + ".json");
        write_text(path, row.text);
        by_file[path.string()] = &row;
        files += " '" + path.string() + "'";
    }
    // The script holds no single quote, so it fits whole inside the shell's single-quoted -c
    // argument. newline="" stops Python from turning CR LF into a line feed, so the CR LF row is
    // counted as the table counts it.
    const std::string script = "import json, sys\n"
                               "for path in sys.argv[1:]:\n"
                               "    text = open(path, encoding=\"utf-8\", newline=\"\").read()\n"
                               "    try:\n"
                               "        json.loads(text)\n"
                               "        print(path, \"accepted\")\n"
                               "    except json.JSONDecodeError as error:\n"
                               "        print(path, error.lineno, error.colno)\n";
    const x_test::ShellRun run = x_test::run_shell("python3 -c '" + script + "'" + files);
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::string path, line, column;
    std::size_t answered = 0;
    while (lines >> path >> line >> column) {
        ASSERT_TRUE(by_file.contains(path)) << run.output;
        const BrokenManifest& row = *by_file[path];
        EXPECT_TRUE(row.detail.starts_with("line " + line + ", column " + column + ":"))
            << row.name << ": Python places it at line " << line << ", column " << column << "; the table says "
            << row.detail;
        answered++;
    }
    // Each written file must have been answered, so a file Python never reported fails here even
    // when every reported place matched.
    EXPECT_EQ(answered, by_file.size()) << run.output;
}

// The folder's name and the manifest hold bytes that are no UTF-8 and a line
// feed, and a version text holds a line feed: the scan's lines stay one line
// each, every byte shown.
TEST(mod_manifest_errors, the_scan_line_shows_the_fault_and_the_users_bytes_escaped) {
    const test_files::TempFolder folder("mod_manifest_errors");
    ASSERT_FALSE(folder.path().empty());
    const fs::path data = folder.path() / "data";
    const fs::path broken = data / "mods" / "caf\xE9\nmod";
    const fs::path bad_version = data / "mods" / "version";
    fs::create_directories(broken);
    fs::create_directories(bad_version);
    write_text(broken / "mod.json", "{\"display_name\": \"Caf\xE9\"}");
    // The raw string keeps \n as a JSON escape, so the parsed version ends in a real line feed,
    // which the error line must show escaped.
    write_text(bad_version / "mod.json", R"({"game_id": "g", "id": "v", "display_name": "V", "version": "1.0\n"})");
    // The data folder is registered before the mod folders are set up, and the scan then reads the
    // mods under data/mods, the folder the expected text names.
    drummet::register_app_data_dir(data);
    drummet::init_mod_folders();

    testing::internal::CaptureStdout();
    drummet::scan_mods_folder();
    const std::string output = testing::internal::GetCapturedStdout();

    const std::string mods = (data / "mods").string();
    // Both folders are opened before either error is printed. An error line is the mod's path, the
    // message of its code and the detail in parentheses, with the folder's byte and line feed
    // written as \xE9 and \n so each entry stays one line.
    EXPECT_EQ(output, "Opening mod caf\\xE9\\nmod\n"
                      "Opening mod version\n"
                      "Error opening mod " +
                          mods +
                          "/caf\\xE9\\nmod: Failed to parse mod's mod.json (line 1, column 22: expected UTF-8 text, "
                          "found the byte \\xE9)\n"
                          "Error opening mod " +
                          mods + "/version: Invalid version string in mod.json (1.0\\n)\n");
}

// A fenced block of a guide: where it starts, the heading it is under, and
// its text.
struct Block {
    fs::path file;
    // Number, from 1, of the line holding the opening fence.
    std::size_t line = 0;
    // Text of the last "## " heading above the fence without its "## "; empty when there is none.
    std::string section;
    std::string text;
};

// Outside a block, a line exactly "```json" opens one and a "## " line sets the section; inside, a
// line starting with ``` closes it and every other line, headings included, joins the text. A
// block still open at the end of the file is kept with the text gathered so far. getline leaves a
// CR at a line's end, so a fence ended by CR LF reads "```json\r" and opens no block.
std::vector<Block> json_blocks(const fs::path& file) {
    std::vector<Block> blocks;
    std::istringstream lines(read_text(file));
    std::string line, section;
    std::size_t number = 0;
    Block* open = nullptr;
    while (std::getline(lines, line)) {
        number++;
        if (open != nullptr) {
            if (line.starts_with("```")) {
                open = nullptr;
            } else {
                open->text += line + "\n";
            }
        } else if (line == "```json") {
            // The pointer is used only while the block is open, and the next emplace_back comes
            // only after it closes, so the vector's growth never leaves it pointing at moved
            // storage.
            open = &blocks.emplace_back(Block{file, number, section, ""});
        } else if (line.starts_with("## ")) {
            section = line.substr(3);
        }
    }
    return blocks;
}

// PROJECT_SOURCE names the source root: README.md comes first, then every .md directly in docs,
// not its subfolders, in listing order; each block is checked on its own, so that order does not
// matter.
std::vector<fs::path> guides() {
    const fs::path source = PROJECT_SOURCE;
    std::vector<fs::path> files{source / "README.md"};
    for (const fs::directory_entry& entry : fs::directory_iterator(source / "docs")) {
        if (entry.path().extension() == ".md") files.push_back(entry.path());
    }
    return files;
}

std::string where(const Block& block) { return block.file.string() + ":" + std::to_string(block.line); }

TEST(mod_manifest_errors, every_json_block_of_the_guides_parses) {
    std::size_t blocks = 0;
    for (const fs::path& guide : guides()) {
        for (const Block& block : json_blocks(guide)) {
            blocks++;
            // The manifest's reading says where a block goes wrong.
            drummet::ModManifest manifest;
            std::string detail;
            // Only a syntax refusal counts against a block, so snippets that are valid JSON but
            // lack manifest fields still pass. The parser's detail is printed with nlohmann's
            // verdict too, so either failure shows the place.
            const bool parsed = parse(block.text, manifest, detail) != ModOpenError::FailedToParseManifest;
            EXPECT_TRUE(nlohmann::json::accept(block.text)) << where(block) << ": " << detail << "\n" << block.text;
            EXPECT_TRUE(parsed) << where(block) << ": " << detail;
        }
    }
    EXPECT_GT(blocks, 0u) << "no ```json block found in README.md or docs/*.md";
}

std::vector<Block> guide_manifests() {
    std::vector<Block> manifests;
    for (const Block& block : json_blocks(fs::path(PROJECT_SOURCE) / "docs" / "modding.md")) {
        if (block.section == "mod.json") manifests.push_back(block);
    }
    return manifests;
}

TEST(mod_manifest_errors, the_modding_guides_manifests_are_whole_manifests) {
    const std::vector<Block> manifests = guide_manifests();
    ASSERT_FALSE(manifests.empty()) << "docs/modding.md has no JSON block under \"## mod.json\"";
    for (const Block& block : manifests) {
        drummet::ModManifest manifest;
        std::string detail;
        // Under this heading each block must be a whole manifest, and the one game_id it names
        // comes back as a one-element list.
        EXPECT_EQ(parse(block.text, manifest, detail), ModOpenError::Good) << where(block) << ": " << detail;
        EXPECT_EQ(manifest.game_ids, std::vector<std::string>{"corvane_testgame"}) << where(block);
    }
}

// The first manifest of "## mod.json" copied as it stands into a mod folder:
// the test game loads it.
TEST(mod_manifest_errors, the_modding_guides_smallest_manifest_loads_into_the_test_game) {
    const std::vector<Block> manifests = guide_manifests();
    ASSERT_FALSE(manifests.empty()) << "docs/modding.md has no JSON block under \"## mod.json\"";
    const Block& smallest = manifests.front();
    drummet::ModManifest manifest;
    std::string detail;
    ASSERT_EQ(parse(smallest.text, manifest, detail), ModOpenError::Good) << where(smallest) << ": " << detail;

    const test_files::TempFolder folder("mod_manifest_errors");
    ASSERT_FALSE(folder.path().empty());
    const fs::path data = folder.path() / "data";
    const fs::path mod = data / "mods" / "my_mod_folder";
    fs::create_directories(mod);
    // Written as the guide has it, each line ended by the line feed json_blocks gave it.
    write_text(mod / "mod.json", smallest.text);

    const auto run = testgame_run::run_testgame(TESTGAME_RUNNER, TESTGAME_ROM, data);

    const std::string shown = run.output + "\nstandard error:\n" + run.errors;
    EXPECT_TRUE(testgame_run::exited_with_0(run)) << shown;
    // Success needs a clean exit, a "Loading mod <id>" line for the id parsed above, and no "Error
    // opening mod" line at all.
    EXPECT_NE(run.output.find("Loading mod " + manifest.id + "\n"), std::string::npos) << shown;
    EXPECT_EQ(run.output.find("Error opening mod"), std::string::npos) << shown;
}

} // namespace
