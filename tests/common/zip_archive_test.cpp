// Reading zip archives: entries written by outside tools (Python's zipfile,
// the zstd command line through fixtures/zip/gen.py) must read back to the
// sizes and XXH3 digests xxhsum recorded, and every archive fault must be
// refused without reading past what the entry really holds.

#include "zip_archive/zip_archive.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <latch>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zip_archive::OpenResult;
using zip_archive::ReadResult;
using zip_archive::ZipArchive;
using zip_test::Bytes;

// Every fixture archive and digests.txt are looked up under this folder, given by the ZIP_FIXTURES
// macro; the texture pack sits in a sibling folder beside it.
const fs::path fixtures = ZIP_FIXTURES;
// A texture pack with a folder entry and a bzip2 entry (fixtures/texture_pack/gen.py).
const fs::path texture_pack = fs::path(ZIP_FIXTURES).parent_path() / "texture_pack" / "pack.zip";

// One entry's size and XXH3 digest as digests.txt records them; both stay zero when the list holds
// no lines for the entry.
struct Expected {
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
};

// "XXH3 (name) = hex" and "SIZE (name) = n" lines of digests.txt.
Expected expected(const std::string& entry) {
    // The list is reread on every call, so each lookup costs one pass over the file and needs no
    // shared state between tests.
    std::ifstream list(fixtures / "digests.txt");
    // Group 1 picks the line kind, group 2 the entry name and group 3 the number, hexadecimal for
    // XXH3 and decimal for SIZE: "SIZE (empty.txt) = 0" sets size to 0.
    const std::regex form(R"((XXH3|SIZE) \((.+)\) = ([0-9a-f]+))");
    Expected found;
    std::string line;
    std::smatch match;
    int seen = 0;
    while (std::getline(list, line)) {
        // Lines are matched by entry name alone, not by archive, so entries of the same name in
        // both fixtures (hello.txt, pattern.bin) must hold the same bytes to share one pair of
        // lines.
        if (!std::regex_match(line, match, form) || match[2] != entry) continue;
        if (match[1] == "XXH3") found.digest = std::stoull(match[3], nullptr, 16);
        if (match[1] == "SIZE") found.size = std::stoull(match[3]);
        // Counts both kinds together; a name listed twice pushes the count past 2 and the later
        // values win.
        ++seen;
    }
    // EXPECT rather than ASSERT: a name with no lines fails the test but still returns zeros, so
    // the caller goes on and reports mismatches too.
    EXPECT_EQ(seen, 2) << "no digest and size for " << entry;
    return found;
}

std::uint64_t digest(const Bytes& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// One row names a fixture archive, an entry in it, and the text appended to every failure message
// for that row.
struct EntryCase {
    const char* archive;
    const char* entry;
    const char* how; // what the row exercises
};
// Shared by the whole-read test and the read_into test, so a new row is checked both ways.
constexpr EntryCase entry_cases[] = {
    {"stored_deflated.zip", "hello.txt", "stored"},
    {"stored_deflated.zip", "pattern.bin", "deflated, 3 MiB over several read chunks"},
    {"stored_deflated.zip", "noise.bin", "deflated, incompressible"},
    {"stored_deflated.zip", "empty.txt", "deflated, empty"},
    {"stored_deflated.zip", "Docs/ReadMe.TXT", "in a folder"},
    {"zstd.zip", "hello.txt", "zstd frame with its content size"},
    {"zstd.zip", "pattern.bin", "zstd streamed without content size, 3 MiB"},
    {"zstd.zip", "two_frames.bin", "two zstd frames in a row"},
    {"zstd.zip", "plain.txt", "stored beside zstd entries"},
};

// Each entry is read through an archive opened from its path and one opened from the same bytes in
// memory; both must give the recorded size and digest.
TEST(zip_archive, entries_from_outside_writers_read_back_whole) {
    for (const EntryCase& row : entry_cases) {
        const Expected want = expected(row.entry);
        const Bytes image = zip_test::read_bytes(fixtures / row.archive);
        ZipArchive mapped, in_memory;
        ASSERT_EQ(ZipArchive::open_file(fixtures / row.archive, mapped), OpenResult::opened) << row.archive;
        ASSERT_EQ(ZipArchive::open_memory(image, in_memory), OpenResult::opened) << row.archive;
        for (const ZipArchive* archive : {&mapped, &in_memory}) {
            // Starts non-empty so that read must replace the buffer's contents rather than append
            // to them.
            Bytes content{1, 2, 3};
            ASSERT_EQ(archive->read(row.entry, content), ReadResult::read) << row.archive << " " << row.how;
            EXPECT_EQ(content.size(), want.size) << row.archive << " " << row.how;
            EXPECT_EQ(digest(content), want.digest) << row.archive << " " << row.how;
            EXPECT_TRUE(archive->contains(row.entry));
        }
    }
}

// Names are compared byte for byte, and entry_names lists them in the order of the central
// directory.
TEST(zip_archive, names_match_exactly_and_list_in_directory_order) {
    ZipArchive archive;
    ASSERT_EQ(ZipArchive::open_file(fixtures / "stored_deflated.zip", archive), OpenResult::opened);
    EXPECT_EQ(archive.entry_names(),
              (std::vector<std::string>{"hello.txt", "pattern.bin", "noise.bin", "empty.txt", "Docs/ReadMe.TXT"}));
    // Case changes, a folder-less name, a bare stem, the empty name and a name with an embedded
    // NUL (11 bytes: "hello.txt", NUL, "x") must all miss.
    for (const std::string& absent : std::vector<std::string>{"HELLO.TXT", "Hello.txt", "docs/readme.txt", "ReadMe.TXT",
                                                              "hello", "", std::string("hello.txt\0x", 11)}) {
        EXPECT_FALSE(archive.contains(absent)) << absent;
        // One byte before the read: a miss must leave the buffer empty, not untouched.
        Bytes content{1};
        EXPECT_EQ(archive.read(absent, content), ReadResult::not_found) << absent;
        EXPECT_TRUE(content.empty()) << absent;
    }
}

// What one EntryInfo is expected to report, in directory order.
struct WantEntry {
    std::string name;
    std::uint64_t size;
    bool is_directory;
    bool readable;
};

// The ASSERT on the count returns from this helper before any index past the end of got is used;
// the failure still marks the test.
void expect_entries(const ZipArchive& archive, const std::vector<WantEntry>& want) {
    const std::vector<zip_archive::EntryInfo> got = archive.entries();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].size, want[i].size) << want[i].name;
        EXPECT_EQ(got[i].is_directory, want[i].is_directory) << want[i].name;
        EXPECT_EQ(got[i].readable, want[i].readable) << want[i].name;
    }
}

// Every listed entry reports its name, uncompressed size, whether it is a folder, and whether read
// can give its bytes.
TEST(zip_archive, entries_tell_name_size_folder_and_whether_they_can_be_read) {
    ZipArchive archive;
    ASSERT_EQ(ZipArchive::open_file(fixtures / "stored_deflated.zip", archive), OpenResult::opened);
    std::vector<WantEntry> want;
    for (const std::string name : {"hello.txt", "pattern.bin", "noise.bin", "empty.txt", "Docs/ReadMe.TXT"})
        want.push_back({name, expected(name).size, false, true});
    expect_entries(archive, want);

    // Sizes as the texture pack's generator wrote them; the bzip2 entry is
    // listed, but not as readable.
    ASSERT_EQ(ZipArchive::open_file(texture_pack, archive), OpenResult::opened);
    // The backslash in "textures\\a.png" is kept as written, the folder entry has size 0, and the
    // bzip2 entry keeps its size but is not readable.
    expect_entries(archive, {
                                {"textures/", 0, true, true},
                                {"textures\\a.png", 39, false, true},
                                {"textures/sub/b.dds", 1150, false, true},
                                {"textures/big.png", 14800, false, true},
                                {"zero.bin", 0, false, true},
                                {"readme.txt", 41, false, true},
                                {"textures/old.bmp", 130, false, false},
                            });

    // A folder by its DOS attribute alone, an encrypted entry, an entry above the limit.
    Bytes image = zip_test::read_bytes(fixtures / "stored_deflated.zip");
    const zip_test::CentralRecord hello = zip_test::find_entry(image, "hello.txt");
    // Sets bit 0x10, the DOS directory attribute, on hello.txt only; its name still has no
    // trailing slash.
    zip_test::put_u32(image, hello.external_attributes(), zip_test::get_u32(image, hello.external_attributes()) | 0x10);
    const zip_test::CentralRecord noise = zip_test::find_entry(image, "noise.bin");
    // Sets bit 0 of noise.bin's general purpose flags, which zip uses to mark an encrypted entry.
    zip_test::put_u16(image, noise.flags(), static_cast<std::uint16_t>(zip_test::get_u16(image, noise.flags()) | 1));
    const std::uint64_t pattern_size = expected("pattern.bin").size;
    // The limit is one byte below pattern.bin's size, so that entry alone goes above it.
    ASSERT_EQ(ZipArchive::open_memory(image, archive, pattern_size - 1), OpenResult::opened);
    const std::vector<zip_archive::EntryInfo> edited = archive.entries();
    ASSERT_EQ(edited.size(), 5u);
    EXPECT_TRUE(edited[0].is_directory && edited[0].readable);
    // An entry above the limit still reports its true size; only readable turns false.
    EXPECT_EQ(edited[1].size, pattern_size);
    EXPECT_FALSE(edited[1].readable);
    EXPECT_FALSE(edited[2].readable);
    EXPECT_TRUE(edited[3].readable && !edited[3].is_directory);
}

// Buffers are filled with a sentinel first, so any byte written outside the entry's size shows up.
TEST(zip_archive, read_into_fills_the_front_of_a_buffer_that_is_large_enough) {
    constexpr std::uint8_t sentinel = 0xEE;
    for (const EntryCase& row : entry_cases) {
        const Expected want = expected(row.entry);
        ZipArchive archive;
        ASSERT_EQ(ZipArchive::open_file(fixtures / row.archive, archive), OpenResult::opened) << row.archive;
        const auto size = static_cast<std::size_t>(want.size);
        // Once with a buffer of exactly the entry's size, once with three bytes to spare, which
        // must keep the sentinel.
        for (const std::size_t spare : {std::size_t{0}, std::size_t{3}}) {
            Bytes buffer(size + spare, sentinel);
            ASSERT_EQ(archive.read_into(row.entry, buffer), ReadResult::read) << row.archive << " " << row.how;
            EXPECT_EQ(XXH3_64bits(buffer.data(), size), want.digest) << row.archive << " " << row.how;
            EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end()), Bytes(spare, sentinel))
                << row.archive << " " << row.how;
        }
        // An empty entry has no buffer one byte short of it.
        if (size == 0) continue;
        // One byte short: refused before anything is written.
        Bytes short_buffer(size - 1, sentinel);
        // too_large here means the buffer is smaller than the entry, and the check comes before
        // any byte is written.
        EXPECT_EQ(archive.read_into(row.entry, short_buffer), ReadResult::too_large) << row.archive << " " << row.how;
        EXPECT_TRUE(std::all_of(short_buffer.begin(), short_buffer.end(), [](std::uint8_t b) { return b == sentinel; }))
            << row.archive << " " << row.how;
    }
    ZipArchive archive;
    Bytes buffer(64);
    // A default-constructed archive answers not_found rather than failing in another way.
    EXPECT_EQ(archive.read_into("hello.txt", buffer), ReadResult::not_found) << "a closed archive";
    ASSERT_EQ(ZipArchive::open_file(texture_pack, archive), OpenResult::opened);
    // A forward slash does not match the backslash the texture pack's entry name holds.
    EXPECT_EQ(archive.read_into("textures/a.png", buffer), ReadResult::not_found) << "names match exactly";
    EXPECT_EQ(archive.read_into("textures\\a.png", buffer), ReadResult::read);
    // The bzip2 entry is listed but its method gives unsupported.
    EXPECT_EQ(archive.read_into("textures/old.bmp", buffer), ReadResult::unsupported);
}

// Gives each test a scratch folder named after the process id, so two runs of the test binary at
// once do not share files; TearDown removes it with everything in it.
class zip_archive_files : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("zip_archive_test_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

// Each row opens a good archive into the object first, so a failed open_file must also close what
// was open before.
TEST_F(zip_archive_files, what_is_no_archive_is_refused_and_leaves_it_closed) {
    const Bytes good = zip_test::read_bytes(fixtures / "stored_deflated.zip");
    zip_test::write_bytes(folder / "empty.zip", {});
    zip_test::write_bytes(folder / "garbage.zip", Bytes(4096, 0x5A));
    zip_test::write_bytes(folder / "first_half.zip", Bytes(good.begin(), good.begin() + good.size() / 2));
    // A directory named like an archive, which must give not_a_file rather than cannot_open_file.
    fs::create_directories(folder / "folder.zip");
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((folder / "pipe.zip").c_str(), 0600), 0);
    struct FileCase {
        const char* name;
        OpenResult result;
    } const file_cases[] = {
        {"missing.zip", OpenResult::cannot_open_file}, {"folder.zip", OpenResult::not_a_file},
        {"pipe.zip", OpenResult::not_a_file},          {"empty.zip", OpenResult::not_a_zip},
        {"garbage.zip", OpenResult::not_a_zip},        {"first_half.zip", OpenResult::not_a_zip},
    };
    // A fresh archive per row, so one row's outcome never carries into the next.
    for (const FileCase& row : file_cases) {
        ZipArchive archive;
        ASSERT_EQ(ZipArchive::open_memory(good, archive), OpenResult::opened);
        EXPECT_EQ(ZipArchive::open_file(folder / row.name, archive), row.result) << row.name;
        EXPECT_FALSE(archive.is_open()) << row.name;
        EXPECT_FALSE(archive.contains("hello.txt")) << row.name;
        EXPECT_TRUE(archive.entry_names().empty()) << row.name;
        EXPECT_TRUE(archive.entries().empty()) << row.name;
    }
    // libzip alone would take an empty source for a new, empty archive.
    ZipArchive archive;
    EXPECT_EQ(ZipArchive::open_memory({}, archive), OpenResult::not_a_zip);
    // 22 bytes is the size of an end of central directory record with no comment; all zeros lacks
    // its signature and must be refused.
    const Bytes zeros(22, 0);
    EXPECT_EQ(ZipArchive::open_memory(zeros, archive), OpenResult::not_a_zip);
}

// One edit of an archive and what reading the entry must then give.
struct FaultCase {
    const char* name;
    const char* archive;
    const char* entry;
    // Changes the image in place, given the central record found for the entry.
    void (*edit)(Bytes& archive, const zip_test::CentralRecord& record);
    // What both read and read_into must return for the damaged entry.
    ReadResult result;
};

// Declares one byte more than the entry really holds, in the record's size field.
void size_plus_one(Bytes& a, const zip_test::CentralRecord& r) {
    zip_test::put_u32(a, r.size(), zip_test::get_u32(a, r.size()) + 1);
}
void size_minus_one(Bytes& a, const zip_test::CentralRecord& r) {
    zip_test::put_u32(a, r.size(), zip_test::get_u32(a, r.size()) - 1);
}
// One below 0xFFFFFFFF, the value that in zip stands for a Zip64 size, so it reads as a plain size
// near 4 GiB.
void size_4_gib(Bytes& a, const zip_test::CentralRecord& r) { zip_test::put_u32(a, r.size(), 0xFFFFFFFE); }
// Inverts every bit of the recorded CRC, so it cannot match the data.
void crc_flipped(Bytes& a, const zip_test::CentralRecord& r) {
    zip_test::put_u32(a, r.crc(), ~zip_test::get_u32(a, r.crc()));
}
void data_flipped(Bytes& a, const zip_test::CentralRecord& r) {
    // XORs one byte halfway through the entry's compressed data, found from where its data starts.
    a[zip_test::data_start(a, r) + zip_test::get_u32(a, r.compressed_size()) / 2] ^= 0x55;
}
void compressed_cut(Bytes& a, const zip_test::CentralRecord& r) {
    // Shortens the compressed size by five bytes, so the data ends inside the zstd frame.
    zip_test::put_u32(a, r.compressed_size(), zip_test::get_u32(a, r.compressed_size()) - 5);
}
// 12 is zip's method number for bzip2, which this reader does not decode.
void method_bzip2(Bytes& a, const zip_test::CentralRecord& r) { zip_test::put_u16(a, r.method(), 12); }
void encrypted(Bytes& a, const zip_test::CentralRecord& r) {
    zip_test::put_u16(a, r.flags(), static_cast<std::uint16_t>(zip_test::get_u16(a, r.flags()) | 1));
}

// Size and CRC faults give corrupt, an oversized declaration gives too_large, and an unknown
// method or encryption gives unsupported.
const FaultCase fault_cases[] = {
    {"stored, declared one byte longer", "stored_deflated.zip", "hello.txt", size_plus_one, ReadResult::corrupt},
    {"stored, declared one byte shorter", "stored_deflated.zip", "hello.txt", size_minus_one, ReadResult::corrupt},
    {"stored, wrong CRC", "stored_deflated.zip", "hello.txt", crc_flipped, ReadResult::corrupt},
    {"deflated, declared one byte longer", "stored_deflated.zip", "pattern.bin", size_plus_one, ReadResult::corrupt},
    {"deflated, declared one byte shorter", "stored_deflated.zip", "pattern.bin", size_minus_one, ReadResult::corrupt},
    {"deflated, damaged data", "stored_deflated.zip", "pattern.bin", data_flipped, ReadResult::corrupt},
    {"deflated, declared 4 GiB", "stored_deflated.zip", "pattern.bin", size_4_gib, ReadResult::too_large},
    {"zstd, declared one byte longer", "zstd.zip", "pattern.bin", size_plus_one, ReadResult::corrupt},
    {"zstd, declared one byte shorter", "zstd.zip", "pattern.bin", size_minus_one, ReadResult::corrupt},
    {"zstd with content size, declared longer", "zstd.zip", "hello.txt", size_plus_one, ReadResult::corrupt},
    {"zstd, wrong CRC", "zstd.zip", "two_frames.bin", crc_flipped, ReadResult::corrupt},
    {"zstd, damaged data", "zstd.zip", "two_frames.bin", data_flipped, ReadResult::corrupt},
    {"zstd, frame cut short", "zstd.zip", "pattern.bin", compressed_cut, ReadResult::corrupt},
    {"zstd, declared 4 GiB", "zstd.zip", "pattern.bin", size_4_gib, ReadResult::too_large},
    {"a method other than the three", "stored_deflated.zip", "noise.bin", method_bzip2, ReadResult::unsupported},
    {"encrypted", "stored_deflated.zip", "hello.txt", encrypted, ReadResult::unsupported},
};

// Each fault is made on a fresh copy of the fixture image, which must still open: faults show up
// only when the entry is read.
TEST(zip_archive, entries_that_differ_from_their_directory_record_are_refused) {
    for (const FaultCase& row : fault_cases) {
        Bytes image = zip_test::read_bytes(fixtures / row.archive);
        row.edit(image, zip_test::find_entry(image, row.entry));
        ZipArchive archive;
        ASSERT_EQ(ZipArchive::open_memory(image, archive), OpenResult::opened) << row.name;
        // Sixteen bytes beforehand, so a failed read must still leave the buffer empty.
        Bytes content(16, 0xEE);
        EXPECT_EQ(archive.read(row.entry, content), row.result) << row.name;
        EXPECT_TRUE(content.empty()) << row.name;
        // The caller's buffer takes the same verdict, and nothing lands past
        // the declared size however long the entry really is.
        const std::uint32_t declared = zip_test::get_u32(image, zip_test::find_entry(image, row.entry).size());
        // Capped at 4 MiB plus 16 sentinel bytes: for a declared size of n bytes the buffer holds
        // n + 16, and the last 16 must stay untouched.
        Bytes buffer(std::min<std::size_t>(declared, 1 << 22) + 16, 0xEE);
        EXPECT_EQ(archive.read_into(row.entry, buffer), row.result) << row.name;
        // For the 4 GiB rows the capped buffer ends before the declared size, so there is no tail
        // to check.
        if (declared < (1 << 22)) {
            EXPECT_TRUE(std::all_of(buffer.end() - 16, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }))
                << row.name;
        }
        // The fault stays with its entry.
        const std::string other = std::string(row.entry) == "hello.txt" ? "pattern.bin" : "hello.txt";
        EXPECT_EQ(archive.read(other, content), ReadResult::read) << row.name;
        EXPECT_EQ(digest(content), expected(other).digest) << row.name;
    }
}

// Another program truncates or rewrites an archive in place while it is
// open: every read gives the entry's true bytes or fails with nothing, an
// entry whose bytes are gone fails, and this process lives on (a mapped
// archive would end it with SIGBUS).
TEST_F(zip_archive_files, archive_replaced_while_open_fails_its_reads) {
    // Every replacement is tried on a scratch copy of each fixture, so the fixtures themselves
    // stay as they are.
    for (const zip_test::Replacement& change : zip_test::replacements) {
        for (const char* fixture : {"stored_deflated.zip", "zstd.zip"}) {
            SCOPED_TRACE(std::string(change.name) + ", " + fixture);
            const fs::path path = folder / fixture;
            fs::copy_file(fixtures / fixture, path, fs::copy_options::overwrite_existing);
            const Bytes original = zip_test::read_bytes(path);
            ZipArchive archive;
            ASSERT_EQ(ZipArchive::open_file(path, archive), OpenResult::opened);
            // The change comes after open_file, so the archive still holds its view of the old
            // file.
            change.apply(path, original);
            const Bytes now = zip_test::read_bytes(path);
            for (const auto& [name, record] : zip_test::central_records(original)) {
                SCOPED_TRACE(name);
                // An entry counts as intact when its bytes are the same in the old and new file
                // contents.
                const bool intact = zip_test::entry_intact(original, now, record);
                Bytes content(16, 0xEE);
                const ReadResult result = archive.read(name, content);
                // Exactly the entry's recorded size, so read_into has just enough room when the
                // bytes are still there.
                Bytes buffer(static_cast<std::size_t>(expected(name).size), 0xEE);
                const ReadResult into = archive.read_into(name, buffer);
                if (intact) {
                    EXPECT_EQ(result, ReadResult::read);
                    EXPECT_EQ(into, ReadResult::read);
                    EXPECT_EQ(digest(content), expected(name).digest);
                    EXPECT_EQ(digest(buffer), expected(name).digest);
                } else if (expected(name).size > 0) {
                    EXPECT_EQ(result, ReadResult::corrupt);
                    EXPECT_EQ(into, ReadResult::corrupt);
                    EXPECT_TRUE(content.empty());
                } else {
                    // An empty entry has no bytes to get wrong: libzip may
                    // stop before it reaches the changed ones.
                    EXPECT_TRUE(content.empty());
                }
            }
        }
    }
}

// Readers on several threads read through handles of their own, made as
// they need them. A file rewritten as another archive of the same size since
// it was opened (here one entry renamed) must not be read as that archive by
// a handle made afterwards: no thread ever gets the renamed entry.
TEST_F(zip_archive_files, handles_made_after_a_rewrite_serve_no_other_archive) {
    // The rewritten file keeps the fixture's size, since the new name has the same length as the
    // old.
    const fs::path path = folder / "rewritten.zip";
    Bytes image = zip_test::read_bytes(fixtures / "stored_deflated.zip");
    zip_test::write_bytes(path, image);
    ZipArchive archive;
    ASSERT_EQ(ZipArchive::open_file(path, archive), OpenResult::opened);
    const std::string from = "hello.txt", to = "jello.txt";
    int renamed = 0;
    // After each copy `at` points just past the replaced name, so the search goes on from there
    // and finds each occurrence once.
    for (auto at = std::search(image.begin(), image.end(), from.begin(), from.end()); at != image.end();
         at = std::search(at, image.end(), from.begin(), from.end())) {
        at = std::copy(to.begin(), to.end(), at);
        ++renamed;
    }
    // Exactly two occurrences: one in the local header and one in the central directory.
    ASSERT_EQ(renamed, 2) << "the local and the central record";
    zip_test::write_bytes(path, image);

    constexpr int readers = 16;
    // All sixteen readers wait here so their first reads come together.
    std::latch start(readers);
    std::vector<std::future<bool>> results;
    for (int t = 0; t < readers; ++t) {
        results.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            bool refused = true;
            for (int round = 0; round < 50; ++round) {
                Bytes content;
                // A reader counts as refused only if the read does not succeed and leaves the
                // buffer empty.
                refused &= archive.read(to, content) != ReadResult::read && content.empty();
                // The renamed entry must not be listed either, in any of the 50 rounds.
                refused &= !archive.contains(to);
            }
            return refused;
        }));
    }
    for (auto& result : results)
        EXPECT_TRUE(result.get());
}

// The limit given to open_file holds for every read, and one read may set a lower one.
TEST(zip_archive, the_size_limit_is_the_archives_own) {
    const std::uint64_t pattern_size = expected("pattern.bin").size;
    for (const char* name : {"stored_deflated.zip", "zstd.zip"}) {
        ZipArchive archive;
        // One byte below pattern.bin's size: both read and read_into refuse it, while the small
        // hello.txt still reads.
        ASSERT_EQ(ZipArchive::open_file(fixtures / name, archive, pattern_size - 1), OpenResult::opened);
        Bytes content;
        EXPECT_EQ(archive.read("pattern.bin", content), ReadResult::too_large) << name;
        Bytes buffer(static_cast<std::size_t>(pattern_size));
        EXPECT_EQ(archive.read_into("pattern.bin", buffer), ReadResult::too_large) << name;
        EXPECT_EQ(archive.read("hello.txt", content), ReadResult::read) << name;
        // Reopening the same object with a limit of exactly the entry's size lets pattern.bin
        // read.
        ASSERT_EQ(ZipArchive::open_file(fixtures / name, archive, pattern_size), OpenResult::opened);
        EXPECT_EQ(archive.read("pattern.bin", content), ReadResult::read) << name;
        // One read may ask for less than the archive allows, never more.
        content.assign(4, 0xEE);
        // A per-read limit below the entry's size refuses it and still empties the buffer.
        EXPECT_EQ(archive.read("pattern.bin", content, pattern_size - 1), ReadResult::too_large) << name;
        EXPECT_TRUE(content.empty()) << name;
        EXPECT_EQ(archive.read("pattern.bin", content, pattern_size), ReadResult::read) << name;
        EXPECT_EQ(digest(content), expected("pattern.bin").digest) << name;
        // With the archive's limit back below the size, a per-read limit above it does not raise
        // it.
        ASSERT_EQ(ZipArchive::open_file(fixtures / name, archive, pattern_size - 1), OpenResult::opened);
        EXPECT_EQ(archive.read("pattern.bin", content, pattern_size), ReadResult::too_large) << name;
    }
}

// Four threads share one open archive and check each entry they read against its recorded digest.
TEST(zip_archive, readers_on_several_threads_each_get_whole_entries) {
    ZipArchive archive;
    ASSERT_EQ(ZipArchive::open_file(fixtures / "zstd.zip", archive), OpenResult::opened);
    const Expected pattern = expected("pattern.bin");
    const Expected frames = expected("two_frames.bin");
    std::vector<std::future<bool>> readers;
    for (int t = 0; t < 4; ++t) {
        readers.push_back(std::async(std::launch::async, [&, t] {
            bool whole = true;
            for (int round = 0; round < 3; ++round) {
                // (t + round) % 2 alternates, so in each round two threads read the 3 MiB entry
                // and two the two-frame one.
                const bool big = (t + round) % 2 == 0;
                Bytes content;
                whole &= archive.read(big ? "pattern.bin" : "two_frames.bin", content) == ReadResult::read;
                whole &= digest(content) == (big ? pattern : frames).digest;
            }
            return whole;
        }));
    }
    for (auto& reader : readers)
        EXPECT_TRUE(reader.get());
}

} // namespace
