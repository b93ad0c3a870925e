// Texture packs read from a folder and from a zip archive. The pack's tree
// comes from tests/fixtures/texture_pack/tree.tsv; the test lays it out as a
// folder, and pack.zip (written by gen.py with Python and the zstd tool)
// holds the same files as stored, deflated and zstd entries. prefixed.zip
// holds a pack under a base folder beside entries that lie outside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/file_system_directory.h"
#include "app/file_system_zip.h"
#include "zip_test_support.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = TEXTURE_PACK_FIXTURES;

struct TreeFile {
    std::string name;
    std::string content;
};

std::vector<TreeFile> readTree() {
    std::ifstream tsv(fixtures / "tree.tsv");
    std::vector<TreeFile> tree;
    for (std::string line; std::getline(tsv, line);) {
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        TreeFile file{line.substr(0, first), {}};
        const int repeat = std::stoi(line.substr(first + 1, second - first - 1));
        for (int i = 0; i < repeat; i++)
            file.content += line.substr(second + 1);
        tree.push_back(file);
    }
    return tree;
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> listing(const Plix::FileSystem& files) {
    std::vector<std::string> names;
    for (auto it = files.begin(); it != files.end(); ++it)
        names.push_back(*it);
    std::sort(names.begin(), names.end());
    return names;
}

std::string loaded(const Plix::FileSystem& files, const std::string& path, std::size_t size, bool* ok = nullptr) {
    std::string buffer(size, '#');
    const bool result = files.load(path, reinterpret_cast<std::uint8_t*>(buffer.data()), size);
    if (ok != nullptr) *ok = result;
    return buffer;
}

class file_system : public testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("file_system_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        tree_ = readTree();
        ASSERT_FALSE(tree_.empty());
        for (const TreeFile& file : tree_)
            writeFile(pack() / file.name, file.content);
        writeFile(base_ / "outside" / "secret.txt", "not part of the pack");
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path pack() const { return base_ / "pack"; }

    std::vector<std::string> treeNames() const {
        std::vector<std::string> names;
        for (const TreeFile& file : tree_)
            names.push_back(file.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    // What every kind of file system must say about the pack's tree.
    void expectTree(const Plix::FileSystem& files) const {
        EXPECT_EQ(treeNames(), listing(files));
        for (const TreeFile& file : tree_) {
            SCOPED_TRACE(file.name);
            EXPECT_TRUE(files.exists(file.name));
            EXPECT_EQ(file.content.size(), files.getSize(file.name));
            bool ok = false;
            EXPECT_EQ(file.content, loaded(files, file.name, file.content.size(), &ok));
            EXPECT_TRUE(ok);
            // Asking for more than the file holds fails: the buffer's end
            // would hold no bytes of the file.
            loaded(files, file.name, file.content.size() + 1, &ok);
            EXPECT_FALSE(ok);
        }
        const std::string missing = "textures/missing.png";
        EXPECT_FALSE(files.exists(missing));
        EXPECT_EQ(0u, files.getSize(missing));
        bool ok = true;
        EXPECT_EQ("####", loaded(files, missing, 4, &ok));
        EXPECT_FALSE(ok);
    }

    fs::path base_;
    std::vector<TreeFile> tree_;
};

TEST_F(file_system, folder_lists_loads_and_sizes_the_tree) {
    // Folders, even empty ones, are never listed.
    fs::create_directories(pack() / "empty" / "deeper");
    const Plix::FileSystemDirectory folder(pack());
    expectTree(folder);

    // The tree holds a zero-byte file: it exists, has size 0 and loads.
    ASSERT_EQ(1, std::count_if(tree_.begin(), tree_.end(), [](const TreeFile& f) { return f.content.empty(); }));
    EXPECT_TRUE(folder.exists("zero.bin"));
    EXPECT_EQ(0u, folder.getSize("zero.bin"));
    bool ok = false;
    loaded(folder, "zero.bin", 0, &ok);
    EXPECT_TRUE(ok);

    // A folder file shorter than the buffer fills only its part; a shorter
    // buffer takes the beginning.
    EXPECT_EQ("PNG", loaded(folder, "textures/a.png", 3, &ok));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(folder.exists(""));
    EXPECT_FALSE(folder.load("textures", nullptr, 0)) << "a folder is not a file";
    EXPECT_EQ(0u, folder.getSize("textures"));
}

TEST_F(file_system, folder_canonical_paths) {
    const Plix::FileSystemDirectory folder(pack());
    EXPECT_EQ("readme.txt", folder.makeCanonical("readme.txt"));
    EXPECT_EQ("readme.txt", folder.makeCanonical("textures/../readme.txt"));
    EXPECT_EQ("readme.txt", folder.makeCanonical("a/../readme.txt")); // dot segments count as written
    EXPECT_EQ("textures/sub/b.dds", folder.makeCanonical("./textures//sub/b.dds"));
    EXPECT_EQ("", folder.makeCanonical("a/../nothing.png"));
    EXPECT_EQ("", folder.makeCanonical(""));

    // The root may be spelled in any way.
    const Plix::FileSystemDirectory spelled(pack() / "textures" / ".." / "");
    EXPECT_EQ(treeNames(), listing(spelled));
    EXPECT_EQ("readme.txt", spelled.makeCanonical("readme.txt"));
}

TEST_F(file_system, folder_refuses_paths_that_lead_outside_the_pack) {
    fs::create_symlink(base_ / "outside" / "secret.txt", pack() / "escape.png");
    fs::create_directory_symlink(base_ / "outside", pack() / "linkdir");
    fs::create_symlink("textures/a.png", pack() / "alias.png"); // stays inside
    fs::create_symlink(pack() / "nowhere.png", pack() / "dangling.png");
    const Plix::FileSystemDirectory folder(pack());

    const std::string outside[] = {
        "../outside/secret.txt",
        "textures/../../outside/secret.txt",
        (base_ / "outside" / "secret.txt").string(),
        "escape.png",
        "linkdir/secret.txt",
        "..",
        ".",
        "dangling.png",
    };
    for (const std::string& path : outside) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(folder.exists(path));
        EXPECT_EQ(0u, folder.getSize(path));
        bool ok = true;
        EXPECT_EQ("########", loaded(folder, path, 8, &ok));
        EXPECT_FALSE(ok);
        EXPECT_EQ("", folder.makeCanonical(path));
    }

    // A link inside the pack is followed, and listed under its target's name.
    EXPECT_EQ("PNG stand-in", loaded(folder, "alias.png", 12));
    EXPECT_EQ("textures/a.png", folder.makeCanonical("alias.png"));
    std::vector<std::string> expected = treeNames();
    expected.push_back("textures/a.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listing(folder));
}

TEST_F(file_system, folder_that_cannot_be_opened_raises_on_iteration) {
    const Plix::FileSystemDirectory missing(base_ / "no_such_pack");
    EXPECT_THROW(missing.begin(), fs::filesystem_error);
    EXPECT_FALSE(missing.exists("readme.txt"));
    EXPECT_EQ(0u, missing.getSize("readme.txt"));
}

TEST_F(file_system, iterators_share_their_position) {
    const Plix::FileSystemDirectory folder(pack());
    const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(fixtures / "pack.zip", "");
    ASSERT_NE(nullptr, zip);
    const Plix::FileSystem* const kinds[] = {&folder, zip.get()};
    for (const Plix::FileSystem* files : kinds) {
        Plix::FileSystemIterator a = files->begin();
        Plix::FileSystemIterator b = a;
        const std::string first = *a;
        ++b;
        EXPECT_NE(first, *a) << "copies share one position";
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(files->end() == files->end());
        EXPECT_FALSE(a == files->end());
    }
    // Positions of two file systems never meet, not even at their ends.
    EXPECT_FALSE(folder.end() == zip->end());
    const std::unique_ptr<Plix::FileSystemZip> other = Plix::FileSystemZip::create(fixtures / "pack.zip", "");
    ASSERT_NE(nullptr, other);
    EXPECT_FALSE(zip->end() == other->end());
}

TEST_F(file_system, zip_lists_loads_and_sizes_the_tree) {
    const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(fixtures / "pack.zip", "");
    ASSERT_NE(nullptr, zip);
    // Stored, deflated and zstd entries, the zero-byte file and the one
    // stored as textures\a.png; neither the folder entry nor the bzip2 one.
    expectTree(*zip);
    EXPECT_TRUE(zip->exists("zero.bin"));
    EXPECT_EQ(0u, zip->getSize("zero.bin"));
    bool ok = false;
    EXPECT_EQ("", loaded(*zip, "zero.bin", 0, &ok));
    EXPECT_TRUE(ok);
    for (const std::string absent : {"textures\\a.png", "textures/", "textures", "textures/old.bmp", ""}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(zip->exists(absent));
        EXPECT_EQ(0u, zip->getSize(absent));
        EXPECT_EQ("####", loaded(*zip, absent, 4, &ok));
        EXPECT_FALSE(ok);
    }

    // A buffer one byte short of the file is refused before anything is written.
    for (const TreeFile& file : tree_) {
        if (file.content.empty()) continue;
        SCOPED_TRACE(file.name);
        const std::string untouched(file.content.size() - 1, '#');
        EXPECT_EQ(untouched, loaded(*zip, file.name, file.content.size() - 1, &ok));
        EXPECT_FALSE(ok);
    }

    // Zip names have no dot segments to resolve: every path stays as given.
    for (const std::string path : {"a/../b.png", "textures/a.png", "./readme.txt", ""})
        EXPECT_EQ(path, zip->makeCanonical(path));
}

TEST_F(file_system, zip_base_path_picks_one_folder_of_the_archive) {
    struct BaseCase {
        const char* base;
        std::vector<std::string> listed;
    } const cases[] = {
        {"", {"other/c.dds", "pack/b.dds", "pack/dup.txt", "pack/same.png", "pack/sub/c.png", "packed/d.png"}},
        {"pack", {"b.dds", "dup.txt", "same.png", "sub/c.png"}},
        {"packed", {"d.png"}},
        {"pack/sub", {"c.png"}}, // a base folder the archive spells with a backslash
        {"nothing", {}},
    };
    for (const BaseCase& row : cases) {
        SCOPED_TRACE(row.base);
        const std::unique_ptr<Plix::FileSystemZip> zip =
            Plix::FileSystemZip::create(fixtures / "prefixed.zip", row.base);
        ASSERT_NE(nullptr, zip);
        EXPECT_EQ(row.listed, listing(*zip));
        for (const std::string& name : row.listed)
            EXPECT_TRUE(zip->exists(name)) << name;
    }

    // The texts gen.py stores there.
    const std::string b = "B in the base folder";
    std::string c;
    for (int i = 0; i < 20; i++)
        c += "C under backslashes ";
    const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(fixtures / "prefixed.zip", "pack");
    ASSERT_NE(nullptr, zip);
    EXPECT_EQ(b, loaded(*zip, "b.dds", b.size()));
    EXPECT_EQ(c, loaded(*zip, "sub/c.png", c.size()));
    // Outside the base folder nothing is reachable, however it is spelled.
    for (const std::string outside : {"other/c.dds", "../other/c.dds", "pack/b.dds", "c.dds", "d.png", "old.bmp"}) {
        SCOPED_TRACE(outside);
        EXPECT_FALSE(zip->exists(outside));
        EXPECT_EQ(0u, zip->getSize(outside));
        bool ok = true;
        EXPECT_EQ("########", loaded(*zip, outside, 8, &ok));
        EXPECT_FALSE(ok);
    }
}

TEST_F(file_system, zip_entries_that_meet_on_one_path) {
    const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(fixtures / "prefixed.zip", "pack");
    ASSERT_NE(nullptr, zip);
    // pack/same.png, then pack\same.png (zstd): the later entry's size and bytes.
    const std::string later = "the later spelling wins";
    EXPECT_EQ(later.size(), zip->getSize("same.png"));
    EXPECT_EQ(later, loaded(*zip, "same.png", later.size()));
    // Two entries named exactly pack/dup.txt: size and bytes agree, both the first's.
    const std::string first = "first entry of this name";
    EXPECT_EQ(first.size(), zip->getSize("dup.txt"));
    bool ok = false;
    EXPECT_EQ(first, loaded(*zip, "dup.txt", first.size(), &ok));
    EXPECT_TRUE(ok);
}

TEST_F(file_system, zip_that_cannot_be_opened_gives_none) {
    const std::string archive = (fixtures / "pack.zip").string();
    std::ifstream in(archive, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    writeFile(base_ / "empty.zip", "");
    writeFile(base_ / "garbage.zip", std::string(4096, 'Z'));
    writeFile(base_ / "half.zip", bytes.substr(0, bytes.size() / 2));
    fs::create_directories(base_ / "folder.zip");
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ(0, mkfifo((base_ / "pipe.zip").c_str(), 0600));
    const struct {
        std::string name;
        std::string message; // on standard error
    } cases[] = {
        {"missing.zip", "Opening " + (base_ / "missing.zip").string() + " failed.\n"},
        {"folder.zip", (base_ / "folder.zip").string() + " is not a file.\n"},
        {"pipe.zip", (base_ / "pipe.zip").string() + " is not a file.\n"},
        // Opened, but no zip archive: the texture-pack code reports it.
        {"empty.zip", ""},
        {"garbage.zip", ""},
        {"half.zip", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, Plix::FileSystemZip::create(base_ / row.name, ""));
        EXPECT_EQ(row.message, testing::internal::GetCapturedStderr());
    }
}

// The central-directory record of the pack entry listed as `path` (the
// archive may spell it with backslashes).
zip_test::CentralRecord recordOf(const zip_test::Bytes& archive, const std::string& path) {
    for (const auto& [name, record] : zip_test::central_records(archive)) {
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        if (slashed == path) return record;
    }
    ADD_FAILURE() << "no entry " << path;
    return {};
}

// Another program truncates or rewrites the pack in place while it is open:
// a file whose bytes are gone or changed fails to load and says so on
// standard error, one still whole loads, and this process lives on (a
// mapped archive would end it with SIGBUS).
TEST_F(file_system, zip_archive_replaced_while_open_fails_loads_with_a_message) {
    for (const zip_test::Replacement& change : zip_test::replacements) {
        SCOPED_TRACE(change.name);
        const fs::path path = base_ / "pack.zip";
        fs::copy_file(fixtures / "pack.zip", path, fs::copy_options::overwrite_existing);
        const zip_test::Bytes original = zip_test::read_bytes(path);
        const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(path, "");
        ASSERT_NE(nullptr, zip);
        change.apply(path, original);
        const zip_test::Bytes now = zip_test::read_bytes(path);
        for (const TreeFile& file : tree_) {
            SCOPED_TRACE(file.name);
            const bool intact = zip_test::entry_intact(original, now, recordOf(original, file.name));
            // An empty file has no bytes to get wrong.
            if (!intact && file.content.empty()) continue;
            EXPECT_TRUE(zip->exists(file.name)) << "the listing stays as it was";
            testing::internal::CaptureStderr();
            bool ok = false;
            const std::string got = loaded(*zip, file.name, file.content.size(), &ok);
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_EQ(intact, ok);
            if (intact) {
                EXPECT_EQ(file.content, got);
                EXPECT_EQ("", message);
            } else {
                EXPECT_EQ("Reading " + file.name + " from " + path.string() +
                              " failed: its data is damaged or the archive changed since it was opened.\n",
                          message);
            }
        }
    }
}

// Names that are no plain relative path are dropped when the archive is
// indexed, with one line that counts them; what remains is what the folder
// variant would also accept. The names come from gen.py's UNSAFE and SAFE.
TEST_F(file_system, zip_pack_paths_keep_only_plain_relative_names) {
    const fs::path archive = fixtures / "unsafe_paths.zip";
    // Each entry holds its name as the archive spells it.
    const std::string nulName("nul\0byte.png", 12);
    const struct {
        const char* base;
        std::vector<std::pair<std::string, std::string>> listed; // path and content
        std::string message;
    } cases[] = {
        {"",
         // libzip reads a NUL byte inside a name as a space: no listed name
         // ever holds one.
         {{"C/not_a_drive.png", "C/not_a_drive.png"},
          {"dots.../x.png", "dots.../x.png"},
          {"nul byte.png", nulName},
          {"pack/ok.png", "pack/ok.png"},
          {"pack/sub/also_ok.png", "pack\\sub\\also_ok.png"},
          {"textures/..hidden..png", "textures/..hidden..png"},
          {"textures/c:colon.png", "textures/c:colon.png"},
          {"textures/ok.png", "textures/ok.png"}},
         archive.string() + ": dropped 13 entries whose path is not a plain relative path (5 absolute, 6 with a "
                            "'.' or '..' segment, 2 with an empty segment).\n"},
        {"pack",
         {{"ok.png", "pack/ok.png"}, {"sub/also_ok.png", "pack\\sub\\also_ok.png"}},
         archive.string() + ": dropped 2 entries whose path is not a plain relative path (1 with a '.' or '..' "
                            "segment, 1 with an empty segment).\n"},
        {"textures/sub", {}, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.base);
        testing::internal::CaptureStderr();
        const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(archive, row.base);
        EXPECT_EQ(row.message, testing::internal::GetCapturedStderr());
        ASSERT_NE(nullptr, zip);
        std::vector<std::string> names;
        for (const auto& [name, content] : row.listed) {
            names.push_back(name);
            EXPECT_EQ(content, loaded(*zip, name, content.size())) << name;
        }
        EXPECT_EQ(names, listing(*zip));
    }
    testing::internal::CaptureStderr();
    const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(archive, "");
    testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, zip);
    for (const std::string dropped :
         {"../../escape.png", "textures/./a.png", "./here.png", "textures/../../up.png", "textures\\..\\..\\up.png",
          "textures/..", "/abs/path.png", "abs/path.png", "/abs/back.png", "C:/drive.png", "c:relative.png",
          "textures//double.png", "textures/double.png", "escape.png"}) {
        SCOPED_TRACE(dropped);
        EXPECT_FALSE(zip->exists(dropped));
        EXPECT_EQ(0u, zip->getSize(dropped));
        bool ok = true;
        EXPECT_EQ("####", loaded(*zip, dropped, 4, &ok));
        EXPECT_FALSE(ok);
    }
}

TEST_F(file_system, one_zip_serves_several_threads) {
    const std::unique_ptr<Plix::FileSystemZip> zip = Plix::FileSystemZip::create(fixtures / "pack.zip", "");
    ASSERT_NE(nullptr, zip);
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < wrong.size(); t++) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < 50; round++) {
                const TreeFile& file = tree_[(t + static_cast<std::size_t>(round)) % tree_.size()];
                bool ok = false;
                if (loaded(*zip, file.name, file.content.size(), &ok) != file.content || !ok) wrong[t]++;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(std::vector<int>(wrong.size(), 0), wrong);
}

} // namespace
