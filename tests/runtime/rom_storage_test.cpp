// ROM validation and storage, and the text form of version numbers.
//
// The image fixtures, their byte-swapped forms and their XXH3-64 digests come
// from outside tools (dd, objcopy, xxhsum; see fixtures/rom/gen.sh).

#include "drummet/cartridge.h"
#include "drummet/rom_storage.h"
#include "drummet/runtime.h"
#include "drummet/version.h"
#include "file_size_limit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path fixtures = ROM_FIXTURES;
const std::string title = "CORVANE TEST ROM";

Bytes file_contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes fixture(const std::string& name) {
    Bytes bytes = file_contents(fixtures / name);
    EXPECT_FALSE(bytes.empty()) << "fixture " << name << " is missing";
    return bytes;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The process's address-space limit, set a little above what it uses now
// for one scope: a file read whole into memory would not fit.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t headroom) {
        getrlimit(RLIMIT_AS, &saved_);
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        if (!(statm >> pages)) return;
        rlimit lowered = saved_;
        lowered.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
        applied_ = setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    bool applied_ = false;
};

// The digest xxhsum wrote for a fixture ("XXH3 (name) = hex").
std::uint64_t fixture_digest(const std::string& name) {
    std::ifstream list(fixtures / "digests.txt");
    const std::regex line_form(R"(XXH3 \((.+)\) = ([0-9a-f]{16}))");
    std::string line;
    std::smatch match;
    while (std::getline(list, line)) {
        if (std::regex_match(line, match, line_form) && match[1] == name) {
            return std::stoull(match[2], nullptr, 16);
        }
    }
    ADD_FAILURE() << "no digest for " << name;
    return 0;
}

drummet::GameEntry game_entry(const std::string& id, std::uint64_t digest, const std::string& name) {
    drummet::GameEntry game;
    game.game_id = id;
    game.rom_digest = digest;
    game.internal_name = name;
    return game;
}

// The registry keeps the first entry of an id and the valid-ROM set only
// grows, both for the whole process: each case registers its game under an
// id of its own, which no earlier case registered or found valid. The data
// folder is a fresh one inside a private root, so a file escaping the data
// folder would still land where the test sees it.
class rom_select : public ::testing::Test {
protected:
    void SetUp() override {
        game_id = "corvane.rom.test." + std::to_string(++cases_begun);
        std::string pattern = (fs::temp_directory_path() / "rom_select_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        data = root / "data";
        fs::create_directory(data);
        drummet::register_app_data_dir(data);
    }
    void TearDown() override { fs::remove_all(root); }

    const drummet::GameEntry& register_game(const std::string& id, std::uint64_t digest, const std::string& name) {
        drummet::register_game(game_entry(id, digest, name));
        games.push_back(game_entry(id, digest, name));
        return games.back();
    }
    fs::path stored(const std::string& id) const { return data / (id + ".z64"); }
    void clear_data() {
        for (const auto& entry : fs::directory_iterator(data))
            fs::remove_all(entry.path());
    }

    static inline int cases_begun = 0;
    std::string game_id;
    fs::path root;
    fs::path data;
    std::deque<drummet::GameEntry> games; // stable addresses for the references handed out
};

TEST_F(rom_select, result_codes) {
    register_game(game_id, fixture_digest("rom.z64"), title);
    register_game("untitled", fixture_digest("rom.z64"), "");

    struct Case {
        const char* file;
        const char* id;
        int expected;
    };
    const Case cases[] = {
        {"rom.z64", game_id.c_str(), 0},
        {"missing.z64", game_id.c_str(), 1},
        {"", game_id.c_str(), 1}, // an empty file
        {"foreign.bin", game_id.c_str(), 2},
        {"short.bin", game_id.c_str(), 2}, // 80 37 12, padded with a zero byte
        {"other_game.z64", game_id.c_str(), 3},
        {"header_only.z64", game_id.c_str(), 3}, // too short to hold the title
        {"rom_other_revision.z64", game_id.c_str(), 5},
        {"rom_trailing.z64", game_id.c_str(), 5}, // padding changes the digest
        {"other_game.z64", "untitled", 5},        // an empty title always matches
        {"header_only.z64", "untitled", 5},
        {"rom.z64", "not.registered", 6},
    };
    write_file(root / "empty.z64", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.id);
        clear_data();
        const fs::path path = *c.file ? fixtures / c.file : root / "empty.z64";
        EXPECT_EQ(static_cast<int>(drummet::select_rom(path, c.id)), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(file_contents(stored(c.id)), fixture(c.file));
        } else {
            EXPECT_TRUE(fs::is_empty(data)) << "only a valid image is stored";
        }
    }
}

// The first byte picks the byte order; the other three must then follow it.
TEST_F(rom_select, near_miss_magic_is_not_a_rom) {
    register_game(game_id, fixture_digest("rom.z64"), title);
    const Bytes heads[] = {
        {0x37, 0x80, 0x40, 0x13}, {0x37, 0x80, 0x12, 0x40}, {0x40, 0x12, 0x37, 0x81},
        {0x40, 0x37, 0x12, 0x80}, {0x80, 0x37, 0x12, 0x41}, {0x12, 0x40, 0x80, 0x37},
    };
    for (const Bytes& head : heads) {
        Bytes image = fixture("rom.z64");
        std::copy(head.begin(), head.end(), image.begin());
        write_file(root / "image.bin", image);
        EXPECT_EQ(drummet::select_rom(root / "image.bin", game_id), drummet::SelectRomResult::not_a_rom)
            << std::hex << int(head[0]) << " " << int(head[1]) << " " << int(head[2]) << " " << int(head[3]);
    }
    EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(rom_select, swapped_forms_store_the_big_endian_image) {
    register_game(game_id, fixture_digest("rom.z64"), title);
    for (const char* form : {"rom.v64", "rom.n64"}) {
        SCOPED_TRACE(form);
        clear_data();
        EXPECT_EQ(drummet::select_rom(fixtures / form, game_id), drummet::SelectRomResult::valid);
        EXPECT_EQ(file_contents(stored(game_id)), fixture("rom.z64"));
    }
}

// Registered with the digest of the image followed by two zero bytes, the
// image with two trailing bytes is the right one and is stored padded.
TEST_F(rom_select, trailing_bytes_are_padded_with_zeros) {
    register_game(game_id, fixture_digest("rom_trailing_padded.z64"), title);
    EXPECT_EQ(drummet::select_rom(fixtures / "rom_trailing.z64", game_id), drummet::SelectRomResult::valid);
    EXPECT_EQ(file_contents(stored(game_id)), fixture("rom_trailing_padded.z64"));
}

TEST_F(rom_select, ids_that_are_not_plain_file_names_are_refused) {
    const std::string ids[] = {"", ".", "..", "../escaped", "nested/game", std::string("nul\0game", 8)};
    // A mismatching file where "../escaped" would point: no check may delete it.
    write_file(root / "escaped.z64", fixture("rom_other_revision.z64"));
    for (const std::string& id : ids) {
        SCOPED_TRACE("id \"" + id + "\"");
        const drummet::GameEntry& game = register_game(id, fixture_digest("rom.z64"), title);
        EXPECT_EQ(drummet::select_rom(fixtures / "rom.z64", id), drummet::SelectRomResult::not_registered);
        EXPECT_FALSE(drummet::check_stored_rom(game));
        EXPECT_FALSE(drummet::load_stored_rom(id));
    }
    drummet::check_all_stored_roms();
    for (const std::string& id : ids)
        EXPECT_FALSE(drummet::is_rom_valid(id));
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_EQ(file_contents(root / "escaped.z64"), fixture("rom_other_revision.z64"));
}

TEST_F(rom_select, check_stored_rom_keeps_a_match_and_deletes_a_mismatch) {
    const drummet::GameEntry& game = register_game(game_id, fixture_digest("rom.z64"), title);

    write_file(stored(game_id), fixture("rom.z64"));
    EXPECT_TRUE(drummet::check_stored_rom(game));
    EXPECT_TRUE(fs::exists(stored(game_id)));

    for (const Bytes& wrong : {fixture("rom_other_revision.z64"), fixture("rom.v64"), Bytes{}}) {
        write_file(stored(game_id), wrong);
        EXPECT_FALSE(drummet::check_stored_rom(game));
        EXPECT_FALSE(fs::exists(stored(game_id)))
            << "a mismatching stored ROM of " << wrong.size() << " bytes was kept";
    }
    EXPECT_FALSE(drummet::check_stored_rom(game)) << "a missing file is a mismatch, not an error";

    // Larger than any cartridge: deleted without being read whole.
    write_file(stored(game_id), fixture("rom.z64"));
    fs::resize_file(stored(game_id), 2048ull << 20);
    {
        AddressSpaceLimit limit(256u << 20);
        ASSERT_TRUE(limit.applied());
        EXPECT_FALSE(drummet::check_stored_rom(game));
    }
    EXPECT_FALSE(fs::exists(stored(game_id)));

    // A stored path that cannot be removed: a folder with something in it.
    fs::create_directories(stored(game_id) / "inside");
    EXPECT_THROW(drummet::check_stored_rom(game), fs::filesystem_error);
}

TEST_F(rom_select, check_all_stored_roms_remembers_valid_ids) {
    register_game(game_id, fixture_digest("rom.z64"), title);
    register_game("other.game", fixture_digest("other_game.z64"), "SOME OTHER GAME");
    register_game("absent.game", fixture_digest("rom.z64"), title);
    write_file(stored(game_id), fixture("rom.z64"));
    write_file(stored("other.game"), fixture("rom.z64"));
    EXPECT_FALSE(drummet::is_rom_valid(game_id)) << "nothing is valid before the first check";

    drummet::check_all_stored_roms();
    EXPECT_TRUE(drummet::is_rom_valid(game_id));
    EXPECT_FALSE(drummet::is_rom_valid("other.game"));
    EXPECT_FALSE(fs::exists(stored("other.game")));
    EXPECT_FALSE(drummet::is_rom_valid("absent.game"));

    fs::remove(stored(game_id));
    drummet::check_all_stored_roms();
    drummet::check_all_stored_roms();
    EXPECT_TRUE(drummet::is_rom_valid(game_id)) << "ids are only ever added";
}

TEST_F(rom_select, load_stored_rom_installs_only_a_matching_image) {
    const Bytes marker{1, 2, 3, 4};
    drummet::set_rom_contents(Bytes(marker));
    register_game(game_id, fixture_digest("rom.z64"), title);
    auto installed = [] {
        const auto rom = drummet::get_rom_contents();
        return Bytes(rom.begin(), rom.end());
    };

    EXPECT_FALSE(drummet::load_stored_rom("not.registered"));
    EXPECT_FALSE(drummet::load_stored_rom(game_id)) << "nothing stored yet";
    write_file(stored(game_id), fixture("rom_other_revision.z64"));
    EXPECT_FALSE(drummet::load_stored_rom(game_id));
    EXPECT_FALSE(fs::exists(stored(game_id)));
    EXPECT_EQ(installed(), marker);

    ASSERT_EQ(drummet::select_rom(fixtures / "rom.n64", game_id), drummet::SelectRomResult::valid);
    EXPECT_TRUE(drummet::load_stored_rom(game_id));
    EXPECT_EQ(installed(), fixture("rom.z64"));
}

TEST_F(rom_select, digest_is_xxh3_64_of_the_bytes) {
    for (const char* name : {"rom.z64", "other_game.z64", "rom_trailing_padded.z64"}) {
        EXPECT_TRUE(drummet::rom_digest_matches(fixture(name), fixture_digest(name))) << name;
    }
    EXPECT_FALSE(drummet::rom_digest_matches(fixture("rom_other_revision.z64"), fixture_digest("rom.z64")));
}

TEST_F(rom_select, file_bytes_round_trip_and_failures) {
    const Bytes bytes = fixture("rom_trailing.z64");
    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_TRUE(drummet::write_file_bytes(data / "copy.bin", bytes, &error));
    EXPECT_FALSE(error) << "a successful write clears the error";
    EXPECT_EQ(drummet::read_file_bytes(data / "copy.bin"), bytes);
    EXPECT_TRUE(drummet::write_file_bytes(data / "copy.bin", Bytes{7})) << "an existing file is truncated";
    EXPECT_EQ(file_contents(data / "copy.bin"), Bytes{7});

    EXPECT_FALSE(drummet::write_file_bytes(data / "no such folder" / "copy.bin", bytes, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(drummet::read_file_bytes(data / "missing.bin").empty());
    EXPECT_TRUE(drummet::read_file_bytes(data).empty()) << "a folder reads as nothing";
}

// /dev/full opens, takes the bytes into the stream's buffer and refuses them
// when they are flushed: the failure shows only at the close. Not a regular
// file, so it is not removed.
TEST_F(rom_select, write_file_bytes_reports_a_failed_flush) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    std::error_code error;
    EXPECT_FALSE(drummet::write_file_bytes("/dev/full", Bytes{1, 2, 3, 4}, &error));
    EXPECT_EQ(error, std::errc::no_space_on_device);
    EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(rom_select, a_partly_written_copy_is_removed) {
    const Bytes bytes(256 * 1024, 0x5a);
    std::error_code error;
    bool written = true;
    {
        test_files::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.applied());
        written = drummet::write_file_bytes(data / "copy.bin", bytes, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_FALSE(fs::exists(data / "copy.bin")) << "a partial copy was left behind";
}

// The image is the right one, but its stored copy cannot be written: the
// stored path is taken by a folder, which no write opens, even as root.
TEST_F(rom_select, a_copy_that_cannot_be_written_is_store_failed) {
    register_game(game_id, fixture_digest("rom.z64"), title);
    fs::create_directory(stored(game_id));
    std::error_code error;
    EXPECT_EQ(static_cast<int>(drummet::select_rom(fixtures / "rom.v64", game_id, &error)), 7);
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(stored(game_id))) << "what was in the way is not the program's to delete";
    EXPECT_TRUE(fs::is_empty(stored(game_id)));
    EXPECT_EQ(drummet::select_rom(fixtures / "rom.v64", game_id), drummet::SelectRomResult::store_failed)
        << "the error is optional";
}

// The stored copy is written only when it differs from the image as it
// would be stored: a start that names the same image again (in any byte
// order) writes nothing, so a data folder where no write can pass (here a
// file-size limit, which holds even for root) is no failure, and the file
// keeps its inode and time. A copy that differs, even only in size, is
// written as before, and is store_failed where that cannot be done.
TEST_F(rom_select, the_stored_copy_is_written_only_when_it_differs) {
    register_game(game_id, fixture_digest("rom.z64"), title);
    const Bytes image = fixture("rom.z64");
    const Bytes cut(image.begin(), image.begin() + 2048);
    struct Case {
        const char* name;
        std::optional<Bytes> stored; // none: no stored copy
        const char* given;
        bool writable;
        drummet::SelectRomResult result;
        bool rewritten;
    };
    const Case cases[] = {
        {"the same image", image, "rom.z64", false, drummet::SelectRomResult::valid, false},
        {"the same image 16-bit swapped", image, "rom.v64", false, drummet::SelectRomResult::valid, false},
        {"the same image 32-bit reversed", image, "rom.n64", false, drummet::SelectRomResult::valid, false},
        {"another revision stored", fixture("rom_other_revision.z64"), "rom.v64", true, drummet::SelectRomResult::valid,
         true},
        {"a cut copy stored", cut, "rom.z64", true, drummet::SelectRomResult::valid, true},
        {"nothing stored", std::nullopt, "rom.n64", true, drummet::SelectRomResult::valid, true},
        {"another revision stored, no write passes", fixture("rom_other_revision.z64"), "rom.z64", false,
         drummet::SelectRomResult::store_failed, true},
        {"a cut copy stored, no write passes", cut, "rom.z64", false, drummet::SelectRomResult::store_failed, true},
        {"nothing stored, no write passes", std::nullopt, "rom.z64", false, drummet::SelectRomResult::store_failed,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_data();
        struct stat before {};
        if (c.stored) {
            write_file(stored(game_id), *c.stored);
            // A day back, so that a write now would show in the time.
            fs::last_write_time(stored(game_id), fs::last_write_time(stored(game_id)) - std::chrono::hours(24));
            ASSERT_EQ(stat(stored(game_id).c_str(), &before), 0);
        }
        std::error_code error = std::make_error_code(std::errc::io_error);
        drummet::SelectRomResult result = drummet::SelectRomResult::not_registered;
        {
            std::optional<test_files::FileSizeLimit> limit;
            if (!c.writable) {
                limit.emplace(1);
                ASSERT_TRUE(limit->applied());
            }
            result = drummet::select_rom(fixtures / c.given, game_id, &error);
        }
        EXPECT_EQ(result, c.result);
        if (c.result == drummet::SelectRomResult::valid) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(file_contents(stored(game_id)), image);
        } else {
            EXPECT_EQ(error, std::errc::file_too_large);
            EXPECT_FALSE(fs::exists(stored(game_id))) << "no partial copy is left";
        }
        if (!c.rewritten) {
            struct stat after {};
            ASSERT_EQ(stat(stored(game_id).c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
    }
}

// A cartridge holds at most 64 MiB. Sparse files with a big-endian header
// and zeros after it: the largest size is read and judged on its title (all
// zeros, so another game), anything larger is no ROM and is never read.
TEST_F(rom_select, files_beyond_the_largest_cartridge_are_not_read) {
    register_game(game_id, fixture_digest("rom.z64"), title);
    struct Case {
        std::uintmax_t size;
        int expected;
    };
    const Case cases[] = {
        {64u << 20, 3},
        {(64u << 20) + 1, 2},
        {2048ull << 20, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        const fs::path path = root / "big.z64";
        write_file(path, {0x80, 0x37, 0x12, 0x40});
        fs::resize_file(path, c.size);
        AddressSpaceLimit limit(256u << 20);
        ASSERT_TRUE(limit.applied());
        EXPECT_EQ(static_cast<int>(drummet::select_rom(path, game_id)), c.expected);
        fs::remove(path);
    }
    EXPECT_TRUE(fs::is_empty(data));
}

// --- Version text ------------------------------------------------------------

struct VersionCase {
    const char* text;
    bool ok;
    std::uint32_t major, minor, patch;
    const char* suffix;
};

const VersionCase version_cases[] = {
    {"0.0.1", true, 0, 0, 1, ""},
    {"1.2.3-beta.1", true, 1, 2, 3, "-beta.1"},
    {"1.2.3+x", true, 1, 2, 3, "+x"},
    {"1.2.3-", true, 1, 2, 3, "-"},
    {"65535.0.0", true, 65535, 0, 0, ""},
    {"0.65535.65535", true, 0, 65535, 65535, ""},
    {"01.2.3", true, 1, 2, 3, ""},
    {"000000000000000000001.02.003", true, 1, 2, 3, ""},
    {"", false, 0, 0, 0, ""},
    {"1", false, 0, 0, 0, ""},
    {"1.", false, 0, 0, 0, ""},
    {"1.2", false, 0, 0, 0, ""},
    {"1.2.", false, 0, 0, 0, ""},
    {"1..2", false, 0, 0, 0, ""},
    {".1.2", false, 0, 0, 0, ""},
    {"1.2.3.4", false, 0, 0, 0, ""},
    {"1.2.x", false, 0, 0, 0, ""},
    {"1.2.3x", false, 0, 0, 0, ""},
    {"65536.0.0", false, 0, 0, 0, ""},
    {"0.65536.0", false, 0, 0, 0, ""},
    {"0.0.65536", false, 0, 0, 0, ""},
    {"4294967297.0.0", false, 0, 0, 0, ""}, // 2^32 + 1: wraps to 1 in 32 bits
    {" 1.2.3", false, 0, 0, 0, ""},
    {"1. 2.3", false, 0, 0, 0, ""},
    {"1.2. 3", false, 0, 0, 0, ""},
    {"1.2.3 ", false, 0, 0, 0, ""},
    {"+1.2.3", false, 0, 0, 0, ""},
    {"-1.2.3", false, 0, 0, 0, ""},
    {"1.+2.3", false, 0, 0, 0, ""},
    {"1.2.-3", false, 0, 0, 0, ""},
};

TEST(rom_select_version, from_string_table) {
    const drummet::Version untouched{9, 8, 7, "-untouched"};
    for (const VersionCase& c : version_cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        drummet::Version out = untouched;
        ASSERT_EQ(drummet::Version::from_string(c.text, out), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out, untouched) << "a failed parse changed its output";
            continue;
        }
        EXPECT_EQ(out, (drummet::Version{c.major, c.minor, c.patch, c.suffix}));
        drummet::Version again;
        ASSERT_TRUE(drummet::Version::from_string(out.to_string(), again)) << out.to_string();
        EXPECT_EQ(again, out);
    }
}

TEST(rom_select_version, to_string_round_trips) {
    struct Case {
        drummet::Version version;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 1, ""}, "0.0.1"},
        {{1, 2, 3, "-beta.1"}, "1.2.3-beta.1"},
        {{65535, 65535, 65535, "+build.7"}, "65535.65535.65535+build.7"},
        {{10, 0, 200, "-rc+meta"}, "10.0.200-rc+meta"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version.to_string(), c.text);
        drummet::Version parsed;
        ASSERT_TRUE(drummet::Version::from_string(c.text, parsed)) << c.text;
        EXPECT_EQ(parsed, c.version) << c.text;
    }
}

} // namespace
