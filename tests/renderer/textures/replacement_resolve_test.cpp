// A texture pack's database resolved against the files the pack holds: each
// case's tree laid out as a folder and zipped by Python's zipfile
// (support/zip_folder.py), read through the folder and zip file systems,
// must give the same records. Then what the resolution must refuse: entries
// whose path leaves the pack (by its text or through a link) or names no
// regular file, each said in one line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/file_system_directory.h"
#include "app/file_system_zip.h"
#include "temp_folder.h"
#include "textures/replacement_database.h"
#include "textures/replacement_map.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using Plix::ReplacementDatabase;
using Plix::ReplacementResolvedPath;
using Plix::ResolvedPathMap;
using Op = Plix::ReplacementOperation;
using Shift = Plix::ReplacementShift;

// Non-zero, so a pack index that is dropped or left at 0 on a resolved record fails the
// comparison.
constexpr std::uint32_t packIndex = 3;

ReplacementDatabase read(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, true, false).get<ReplacementDatabase>();
}

// operation and shift are the values a resolved record must end with; entryOperation and
// entryShift are the entry's own values, Auto unless the case sets them.
struct Expected {
    std::uint64_t hash;
    const char* path;
    Op operation;
    Shift shift;
    Op entryOperation = Op::Auto;
    Shift entryShift = Shift::Auto;
};

// Records are sorted by hash and the requested paths are copied into an ordered set, so the
// comparisons do not depend on the iteration order of the map or the set.
struct Resolution {
    std::vector<ReplacementResolvedPath> records; // by hash
    std::set<std::string> requested;
};

// Runs resolution into fresh containers, checks that each record is filed under its own hash, and
// returns both containers in sorted form.
Resolution resolve(const ReplacementDatabase& database, const Plix::FileSystem& files) {
    ResolvedPathMap map;
    std::unordered_set<std::string> requested;
    database.resolvePaths(files, packIndex, map, requested);
    Resolution resolution;
    for (const auto& [hash, record] : map) {
        EXPECT_EQ(hash, record.hash);
        resolution.records.push_back(record);
    }
    std::sort(resolution.records.begin(), resolution.records.end(),
              [](const auto& a, const auto& b) { return a.hash < b.hash; });
    resolution.requested.insert(requested.begin(), requested.end());
    return resolution;
}

// Builds the expected records in member order: pack, hash, path, operation, entry operation,
// shift, entry shift. Each one gets packIndex, and they are sorted the same way resolve sorts.
std::vector<ReplacementResolvedPath> records(const std::vector<Expected>& expected) {
    std::vector<ReplacementResolvedPath> made;
    for (const Expected& e : expected)
        made.push_back({packIndex, e.hash, e.path, e.operation, e.entryOperation, e.shift, e.entryShift});
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.hash < b.hash; });
    return made;
}

void writeFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    zip_test::write_text(path, "image");
}

// files are paths relative to the case's tree. requested is the set the resolution must report; in
// these cases it holds only files resolved as Preload.
struct ResolveCase {
    const char* name;
    std::vector<const char*> files;
    const char* database;
    std::vector<Expected> expected;
    std::set<std::string> requested;
};

} // namespace

namespace Plix {
// Prints the hash in its 16-digit form and the enums as integers, so a failing record comparison
// shows every field.
void PrintTo(const ReplacementResolvedPath& r, std::ostream* out) {
    *out << "{pack " << r.packIndex << ", " << hashToString(r.hash) << ", \"" << r.relativePath << "\", operation "
         << static_cast<int>(r.operation) << " (entry " << static_cast<int>(r.entryOperation) << "), shift "
         << static_cast<int>(r.shift) << " (entry " << static_cast<int>(r.entryShift) << ")}";
}
} // namespace Plix

namespace {

class replacement_resolve : public testing::Test {
protected:
    test_files::TempFolder folder{"replacement_resolve"};
};

// First row: "tex\\b" is read as tex/b and finds tex/b.png, while "tex/c.PNG" finds nothing and
// does not fall back to 0000000000000003.dds. Second row: 00000000000000EF.dds lower-cases to a
// text that differs from its entry's upper-case plix, so that entry stays unresolved, and the
// folder named 00000000000000DD gives nothing.
TEST_F(replacement_resolve, folder_and_zip_packs_resolve_alike) {
    // Rice row: GAME#1A2B#C_x_all.png yields 1A2B#C_x, which lower-cases to 1a2b#c_x. That matches
    // entry 1 but not entry 3's upper-case text. The nohash, nounderscore and back_wards files
    // lack a '#' followed later by a '_' and give nothing. With autoPath rice, the plix-named file
    // is not matched. Shift is None because a configuration without a version is read as version
    // 1.
    const ResolveCase cases[] = {
        {"an image path: the DDS of its base name first, else the PNG, else nothing",
         {"tex/a.dds", "tex/a.png", "tex/b.png", "0000000000000003.dds", "0000000000000003.png"},
         R"({"textures": [
               {"path": "tex/a.png", "hashes": {"plix": "0000000000000001"}},
               {"path": "tex\\b", "hashes": {"plix": "0000000000000002"}},
               {"path": "tex/c.PNG", "hashes": {"plix": "0000000000000003"}}]})",
         {{1, "tex/a.dds", Op::Stream, Shift::Half}, {2, "tex/b.png", Op::Stream, Shift::Half}},
         {}},
        {"first scheme: file names lower-cased up to their first dot, in any folder; folder names count for nothing",
         {"sub/00000000000000AB.dds", "sub/deeper/00000000000000cd.low.png", "00000000000000EF.dds",
          "00000000000000DD/image.dds"},
         R"({"textures": [
               {"hashes": {"plix": "00000000000000ab"}},
               {"hashes": {"plix": "00000000000000cd"}},
               {"hashes": {"plix": "00000000000000EF"}},
               {"hashes": {"plix": "00000000000000dd"}}]})",
         {{0xab, "sub/00000000000000AB.dds", Op::Stream, Shift::Half},
          {0xcd, "sub/deeper/00000000000000cd.low.png", Op::Stream, Shift::Half}},
         {}},
        {"second scheme: the text between the first '#' and the last '_', lower-cased",
         {"rice/GAME#1A2B#C_x_all.png", "rice/game#5_a.dds", "rice/nohash_all.png", "rice/nounderscore#6.png",
          "rice/back_wards#7.png", "rice/0000000000000009.png"},
         R"({"configuration": {"autoPath": "rice"}, "textures": [
               {"hashes": {"plix": "0000000000000001", "rice": "1a2b#c_x"}},
               {"hashes": {"plix": "0000000000000002", "rice": "5"}},
               {"hashes": {"plix": "0000000000000003", "rice": "1A2B#C_x"}},
               {"hashes": {"plix": "0000000000000004", "rice": "6"}},
               {"hashes": {"plix": "0000000000000005", "rice": "7"}},
               {"hashes": {"plix": "0000000000000006", "rice": ""}},
               {"hashes": {"plix": "0000000000000009", "rice": "nohash"}}]})",
         {{1, "rice/GAME#1A2B#C_x_all.png", Op::Stream, Shift::None},
          {2, "rice/game#5_a.dds", Op::Stream, Shift::None}},
         {}},
        {"the name scan finds only .dds and .png, in any letter case",
         {"x/0000000000000020.DDS", "0000000000000021.Png", "0000000000000022.bmp", "0000000000000023.dds.txt",
          "0000000000000024.jpg", ".png", "x/.dds"},
         R"({"textures": [
               {"hashes": {"plix": "0000000000000020"}}, {"hashes": {"plix": "0000000000000021"}},
               {"hashes": {"plix": "0000000000000022"}}, {"hashes": {"plix": "0000000000000023"}},
               {"hashes": {"plix": "0000000000000024"}}, {"hashes": {"plix": ""}}]})",
         {{0x20, "x/0000000000000020.DDS", Op::Stream, Shift::Half},
          {0x21, "0000000000000021.Png", Op::Stream, Shift::Half}},
         {}},
        {"one hash: the first entry whose file exists decides",
         {"b.png", "c.png"},
         R"({"textures": [
               {"path": "missing", "hashes": {"plix": "30"}, "operation": "stall"},
               {"path": "b", "hashes": {"plix": "0x30"}, "operation": "preload", "shift": "none"},
               {"path": "c", "hashes": {"plix": "0000000000000030"}}]})",
         {{0x30, "b.png", Op::Preload, Shift::None, Op::Preload, Shift::None}},
         {"b.png"}},
        {"two filters, a star and then a folder with a star: that folder takes the second",
         {"folder/x.png", "other/y.png", "folderish.png", "a/folder/z.png"},
         R"({"configuration": {"defaultShift": "none"},
             "operationFilters": [{"wildcard": "*", "operation": "stall"},
                                  {"wildcard": "folder/*", "operation": "preload"}],
             "shiftFilters": [{"wildcard": "*", "shift": "half"}, {"wildcard": "folder\\*", "shift": "none"}],
             "textures": [
               {"path": "folder/x", "hashes": {"plix": "41"}}, {"path": "other/y", "hashes": {"plix": "42"}},
               {"path": "folderish", "hashes": {"plix": "43"}}, {"path": "a/folder/z", "hashes": {"plix": "44"}}]})",
         {{0x41, "folder/x.png", Op::Preload, Shift::None},
          {0x42, "other/y.png", Op::Stall, Shift::Half},
          {0x43, "folderish.png", Op::Stall, Shift::Half},
          {0x44, "a/folder/z.png", Op::Stall, Shift::Half}},
         {"folder/x.png"}},
        {"a lone '?' matches no image path; a plain filter only the identical path, case included",
         {"a.png", "A.png"},
         R"({"operationFilters": [{"wildcard": "?", "operation": "stall"},
                                  {"wildcard": "A.png", "operation": "preload"}],
             "textures": [{"path": "a", "hashes": {"plix": "51"}}, {"path": "A", "hashes": {"plix": "52"}}]})",
         {{0x51, "a.png", Op::Stream, Shift::Half}, {0x52, "A.png", Op::Preload, Shift::Half}},
         {"A.png"}},
        {"an entry's own operation and shift are kept whatever the filters say",
         {"s.png", "t.png"},
         R"({"operationFilters": [{"wildcard": "*", "operation": "preload"}],
             "shiftFilters": [{"wildcard": "*", "shift": "none"}],
             "textures": [{"path": "s", "hashes": {"plix": "61"}, "operation": "stall", "shift": "half"},
                          {"path": "t", "hashes": {"plix": "62"}}]})",
         {{0x61, "s.png", Op::Stall, Shift::Half, Op::Stall, Shift::Half}, {0x62, "t.png", Op::Preload, Shift::None}},
         {"t.png"}},
        {"a Preload file shared by several hashes is requested once",
         {"shared.dds", "own.png"},
         R"({"configuration": {"defaultOperation": "preload", "configurationVersion": 3}, "textures": [
               {"path": "shared", "hashes": {"plix": "71"}}, {"path": "shared.png", "hashes": {"plix": "72"}},
               {"path": "own.png", "hashes": {"plix": "73"}, "operation": "stream"}]})",
         {{0x71, "shared.dds", Op::Preload, Shift::Half},
          {0x72, "shared.dds", Op::Preload, Shift::Half},
          {0x73, "own.png", Op::Stream, Shift::Half, Op::Stream}},
         {"shared.dds"}},
        {"an entry with a path never falls back to the name scan; a hash text that does not parse counts as 0",
         {"0000000000000081.png"},
         R"({"textures": [{"path": "absent", "hashes": {"plix": "0000000000000081"}},
                          {"path": "0000000000000081", "hashes": {"plix": "not hex"}}]})",
         {{0, "0000000000000081.png", Op::Stream, Shift::Half}},
         {}},
    };

    // Every case's tree is written first, and then all of them are zipped in a single call, one
    // archive per tree.
    std::vector<std::pair<fs::path, fs::path>> zips;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const fs::path tree = folder.path() / std::to_string(i);
        for (const char* file : cases[i].files)
            writeFile(tree / file);
        zips.emplace_back(tree, folder.path() / (std::to_string(i) + ".zip"));
    }
    zip_test::zip_folders(zips);

    for (std::size_t i = 0; i < std::size(cases); i++) {
        const ResolveCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const ReplacementDatabase database = read(c.database);
        // The same database is resolved against the folder and against its zip, and both must give
        // the expected records and requested set.
        const Plix::FileSystemDirectory directory(zips[i].first);
        const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(zips[i].second, "");
        // If an archive cannot be opened, this ASSERT ends the whole test and skips the later
        // cases.
        ASSERT_NE(zip, nullptr);
        for (const auto& [kind, files] :
             {std::pair<const char*, const Plix::FileSystem*>{"folder", &directory}, {"zip", zip.get()}}) {
            SCOPED_TRACE(kind);
            const Resolution resolution = resolve(database, *files);
            EXPECT_EQ(resolution.records, records(c.expected));
            EXPECT_EQ(resolution.requested, c.requested);
        }
    }
}

TEST(replacement_resolve_wildcard, stars_question_marks_and_plain_bytes) {
    struct Row {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Row rows[] = {
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"a.png", "a.png", true},
        {"a.png", "A.png", false},
        {"a.png", "a.png2", false},
        {"", "", true},
        {"**", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "any/thing", true},
        {"*x", "abx", true},
        {"*ab", "aab", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcd", false},
        {"?*?", "ab", true},
        {"?*?", "a", false},
        {"a*", "a*", true},
        {"*.png", "a/b.png", true},
        {"x/*", "y/x/a", false},
        {"*/*", "a", false},
        {"a?c", "a/c", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " against " + row.path);
        EXPECT_EQ(Plix::wildcardMatch(row.path, row.pattern), row.matches);
    }
}

TEST_F(replacement_resolve, removing_unused_entries_keeps_those_with_a_path) {
    const fs::path pack = folder.path() / "pack";
    writeFile(pack / "kept.png");
    writeFile(pack / "0000000000000092.png");
    Plix::ReplacementMap map;
    map.database = read(R"({"textures": [
        {"path": "missing.png", "hashes": {"plix": "0000000000000091"}},
        {"hashes": {"plix": "0000000000000092"}},
        {"hashes": {"plix": "0000000000000093"}},
        {"path": "kept", "hashes": {"plix": "0000000000000094"}}]})");
    // Resizing to 1 gives pack 0 a resolved-path map and a requested set to fill, and
    // removeUnusedEntries then reads them.
    map.resolvedPathMaps.resize(1);
    map.requestedPaths.resize(1);
    map.database.resolvePaths(Plix::FileSystemDirectory(pack), 0, map.resolvedPathMaps[0], map.requestedPaths[0]);

    // 0x91 has a path but no file, and it is kept for its path. 0x92 has no path but resolved
    // through its file name. 0x93 has neither and is dropped. The survivors close up, and the
    // index is rebuilt to positions 0, 1 and 2.
    map.removeUnusedEntries();
    std::vector<std::string> kept;
    for (const Plix::ReplacementTexture& texture : map.database.textures)
        kept.push_back(texture.hashes.plix);
    EXPECT_EQ(kept, (std::vector<std::string>{"0000000000000091", "0000000000000092", "0000000000000094"}));
    EXPECT_EQ(map.database.textureIndex,
              (std::unordered_map<std::uint64_t, std::uint32_t>{{0x91, 0}, {0x92, 1}, {0x94, 2}}));
}

TEST_F(replacement_resolve, refreshing_after_a_default_changes_only_entries_left_to_auto) {
    const fs::path pack = folder.path() / "pack";
    writeFile(pack / "ui/a.png");
    writeFile(pack / "b.png");
    ReplacementDatabase database = read(R"({
        "operationFilters": [{"wildcard": "ui/*", "operation": "preload"}],
        "textures": [{"path": "ui/a", "hashes": {"plix": "1"}}, {"path": "b", "hashes": {"plix": "2"}},
                     {"path": "ui/a", "hashes": {"plix": "3"}, "operation": "stall", "shift": "none"}]})");
    ResolvedPathMap map;
    std::unordered_set<std::string> requested;
    database.resolvePaths(Plix::FileSystemDirectory(pack), 0, map, requested);

    database.configuration.defaultOperation = Op::Stall;
    database.configuration.defaultShift = Shift::None;
    database.refreshOperations(map);
    EXPECT_EQ(map.at(1).operation, Op::Preload); // the filter still wins
    EXPECT_EQ(map.at(2).operation, Op::Stall);
    EXPECT_EQ(map.at(2).shift, Shift::Half); // not refreshed yet
    database.refreshShifts(map);
    EXPECT_EQ(map.at(1).shift, Shift::None);
    EXPECT_EQ(map.at(2).shift, Shift::None);
    // Hash 3 shares hash 1's file, but its entry sets stall and none, so neither refresh changes
    // it.
    EXPECT_EQ(map.at(3).operation, Op::Stall);
    EXPECT_EQ(map.at(3).shift, Shift::None);
    EXPECT_EQ(map.at(3).entryOperation, Op::Stall);
}

// How many lines of `printed` name the entry of `plix`.
int linesNaming(const std::string& printed, const std::string& plix) {
    // Counts occurrences of the plix text inside double quotes, not lines, so a plix quoted twice
    // on one line counts twice.
    int count = 0;
    for (std::size_t at = 0; (at = printed.find("\"" + plix + "\"", at)) != std::string::npos; at++)
        count++;
    return count;
}

struct RefusalCase {
    const char* plix;
    // A std::string, unlike the other fields, so it can hold an embedded NUL.
    std::string path;     // "@" stands for the absolute path of the test's folder
    const char* resolved; // nullptr: refused, and said once
};

// Builds the database text with nlohmann so each path is escaped, resolves it with stderr
// captured, then checks each case. An accepted path must yield a record with the expected relative
// path and never be named in the output. A refused one must yield no record and be named exactly
// once.
void expectRefusals(const Plix::FileSystem& files, const std::vector<RefusalCase>& cases, const std::string& root) {
    std::string text = R"({"textures": [)";
    for (const RefusalCase& c : cases) {
        std::string path = c.path;
        // '@' is replaced by root, which turns "@/outside.dds" into an absolute path.
        if (path.starts_with('@')) path = root + path.substr(1);
        // Each object after the first is preceded by a comma.
        text += (text.back() == '[' ? "" : ",") + nlohmann::json{{"path", path}, {"hashes", {{"plix", c.plix}}}}.dump();
    }
    const ReplacementDatabase database = read(text + "]}");
    testing::internal::CaptureStderr();
    const Resolution resolution = resolve(database, files);
    const std::string printed = testing::internal::GetCapturedStderr();
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.path);
        const std::uint64_t hash = Plix::stringToHash(c.plix);
        const auto found = std::find_if(resolution.records.begin(), resolution.records.end(),
                                        [&](const auto& r) { return r.hash == hash; });
        if (c.resolved != nullptr) {
            ASSERT_NE(found, resolution.records.end());
            EXPECT_EQ(found->relativePath, c.resolved);
            EXPECT_EQ(linesNaming(printed, c.plix), 0) << printed;
        } else {
            EXPECT_EQ(found, resolution.records.end()) << found->relativePath;
            EXPECT_EQ(linesNaming(printed, c.plix), 1) << printed;
        }
    }
}

TEST_F(replacement_resolve, a_folder_pack_yields_only_its_own_regular_files) {
    // "pipe" has only pipe.dds, which is a FIFO, and no PNG, so it is refused. "folder" skips the
    // directory folder.dds and takes folder.png. "folders.png" finds a directory under both
    // extensions and is refused. "sub/../inside" stays in the pack and resolves to inside.png. The
    // paths that climb out, with slashes or backslashes, and the absolute path are all refused.
    const fs::path pack = folder.path() / "pack";
    writeFile(pack / "folder.png");
    writeFile(pack / "inside.png");
    writeFile(folder.path() / "outside.dds");
    fs::create_directories(pack / "folder.dds");
    fs::create_directories(pack / "folders.dds");
    fs::create_directories(pack / "folders.png");
    fs::create_directories(pack / "sub");
    // mkfifo makes a named pipe, a file that exists but is not regular.
    ASSERT_EQ(mkfifo((pack / "pipe.dds").c_str(), 0600), 0);

    expectRefusals(Plix::FileSystemDirectory(pack),
                   {
                       {"00000000000000a1", "pipe", nullptr},
                       {"00000000000000a2", "folder", "folder.png"},
                       {"00000000000000a3", "folders.png", nullptr},
                       {"00000000000000a4", "../outside", nullptr},
                       {"00000000000000a5", "@/outside.dds", nullptr},
                       {"00000000000000a6", "sub/../../outside", nullptr},
                       {"00000000000000a7", "sub/../inside", "inside.png"},
                       {"00000000000000a8", "sub\\..\\..\\outside", nullptr},
                   },
                   folder.path().string());
}

TEST_F(replacement_resolve, links_lead_to_files_inside_and_are_refused_with_a_line_when_they_leave) {
    const fs::path pack = folder.path() / "pack";
    writeFile(pack / "textures/a.png");
    writeFile(pack / "textures/sub/b.png");
    writeFile(folder.path() / "outside/secret.png");
    // alias and linked point inside the pack, escape and outdir point into a sibling folder
    // outside it, and dangling points at nothing.
    fs::create_symlink("textures/a.png", pack / "alias.png");
    fs::create_directory_symlink("textures", pack / "linked");
    fs::create_symlink("../outside/secret.png", pack / "escape.png");
    fs::create_directory_symlink("../outside", pack / "outdir");
    fs::create_symlink("nowhere.png", pack / "dangling.png");

    // Results reached through links are the targets' paths inside the pack: alias resolves to
    // textures/a.png, not alias.png.
    expectRefusals(Plix::FileSystemDirectory(pack),
                   {
                       {"00000000000000c1", "alias", "textures/a.png"},
                       {"00000000000000c2", "linked/sub/b", "textures/sub/b.png"},
                       {"00000000000000c3", "textures/a", "textures/a.png"},
                       {"00000000000000c4", "escape", nullptr},
                       {"00000000000000c5", "outdir/secret", nullptr},
                       {"00000000000000c6", "dangling", nullptr},
                   },
                   folder.path().string());
}

// A file system that lists whatever it is given and believes every name it
// lists: the resolution alone must keep pack paths inside the pack.
class TrustingFileSystem : public Plix::FileSystem {
public:
    // Names are listed in the order given. exists is plain list membership and makeCanonical
    // returns its input unchanged, so nothing in this file system rejects a path.
    explicit TrustingFileSystem(std::vector<std::string> names) : names_(std::move(names)) {}

    class Iterator : public Plix::FileSystemIteratorImplementation {
    public:
        // The iterator holds a pointer to the file system's names, so it must not outlive them.
        // equals compares positions only and casts the other iterator to this type.
        Iterator(const std::vector<std::string>& names, std::size_t at) : names_(&names), at_(at) {}
        const std::string& value() override { return (*names_)[at_]; }
        void increment() override { at_++; }
        bool equals(const FileSystemIteratorImplementation& other) const override {
            return at_ == static_cast<const Iterator&>(other).at_;
        }

    private:
        const std::vector<std::string>* names_;
        std::size_t at_;
    };

    Plix::FileSystemIterator begin() const override {
        return Plix::FileSystemIterator(std::make_shared<Iterator>(names_, 0));
    }
    Plix::FileSystemIterator end() const override {
        return Plix::FileSystemIterator(std::make_shared<Iterator>(names_, names_.size()));
    }
    // load and getSize report nothing; here the resolution is judged only by names and by
    // existence.
    bool load(const std::string&, std::uint8_t*, std::size_t) const override { return false; }
    std::uint64_t getSize(const std::string&) const override { return 0; }
    bool exists(const std::string& path) const override {
        return std::find(names_.begin(), names_.end(), path) != names_.end();
    }
    std::string makeCanonical(const std::string& path) const override { return path; }

private:
    std::vector<std::string> names_;
};

TEST(replacement_resolve_paths, paths_that_leave_the_pack_are_refused_whatever_the_file_system_says) {
    const TrustingFileSystem files({"../outside.dds", "/etc/x.dds", "C:/x.dds", "c:x.png", "sub/../../up.dds",
                                    std::string("nul\0/../../x.dds", 16), "ok.png", "./here.png"});
    // Root is empty because no path starts with '@'. "C:\\x" becomes C:/x.dds, which is listed,
    // yet it is still refused. "c:x.png" is refused even though it has no slash. "./here" is
    // accepted and keeps its "./" prefix, because this makeCanonical changes nothing.
    expectRefusals(files,
                   {
                       {"00000000000000b1", "../outside", nullptr},
                       {"00000000000000b2", "/etc/x", nullptr},
                       {"00000000000000b3", "C:\\x", nullptr},
                       {"00000000000000b4", "c:x.png", nullptr},
                       {"00000000000000b5", "sub/../../up", nullptr},
                       {"00000000000000b6", std::string("nul\0/../../x", 12), nullptr},
                       {"00000000000000b7", "ok", "ok.png"},
                       {"00000000000000b8", "./here", "./here.png"},
                   },
                   "");
}

} // namespace
