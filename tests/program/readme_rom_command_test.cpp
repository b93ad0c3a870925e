// Building a user's own translated code for their ROM image. The README's
// command, taken from the README itself, configures a build of the test
// game's code folder for the test game's ROM, and the digest the program is
// built with is the one xxhsum gives the image. The configure's own hashing
// is then put through a small project of the test's: every byte order of the
// image gives the same digest, and every refusal says what to run instead.
//
// Only configures run: the README's command goes through make's dry run, and
// of what make would do the configure alone is run, in a folder of the
// test's own; nothing is built.

#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;
using x_test::run_shell;
using x_test::ShellRun;

const fs::path source = PROJECT_SOURCE;
const fs::path testgame_rom = TESTGAME_ROM;
// The line that begins the README's command for one's own translated code.
constexpr char readme_command_start[] = "make run CV_GENERATED_DIR=";

std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The outside tool's digest of a file, from its "XXH3 (<file>) = <hex>" line.
std::string xxhsum_digest(const fs::path& file) {
    // Its progress line on standard error is not wanted.
    const ShellRun run = run_shell("(xxhsum -H3 " + shell_quoted(file) + " 2>/dev/null)");
    std::smatch match;
    const std::regex line(R"(XXH3 \((.*)\) = ([0-9a-f]{16})\n)");
    if (run.status != 0 || !std::regex_match(run.output, match, line)) {
        ADD_FAILURE() << "xxhsum -H3 " << file << " gave: " << run.output;
        return "";
    }
    return match[2];
}

// CMake wraps its messages; one line, single spaces.
std::string unwrapped(const std::string& text) {
    std::string line;
    for (char c : text) {
        const char next = c == '\n' ? ' ' : c;
        if (!(next == ' ' && !line.empty() && line.back() == ' ')) line += next;
    }
    return line;
}

// The README's command lines for one's own code, from its fenced blocks.
std::vector<std::string> readme_commands() {
    std::istringstream readme(read_text(source / "README.md"));
    std::vector<std::string> commands;
    bool fenced = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("```")) {
            fenced = !fenced;
        } else if (fenced && line.starts_with(readme_command_start)) {
            commands.push_back(line);
        }
    }
    return commands;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The recipe line make prints for a command that begins `start`, with its
// continuation lines.
std::string printed_command(const std::string& dry_run, const std::string& start) {
    std::istringstream lines(dry_run);
    std::string command;
    for (std::string line; std::getline(lines, line);) {
        if (command.empty() && !line.starts_with(start)) continue;
        command += line + "\n";
        if (!line.ends_with("\\")) break;
    }
    return command;
}

TEST(readme_rom_command, configures_the_game_code_with_the_digest_xxhsum_gives_the_rom) {
    const std::vector<std::string> commands = readme_commands();
    ASSERT_EQ(commands.size(), 1u) << "README.md shows no single fenced line beginning " << readme_command_start;
    const std::string& command = commands.front();
    ASSERT_NE(command.find("<folder>"), std::string::npos) << command;
    ASSERT_NE(command.find("<rom>"), std::string::npos) << command;
    const std::string expected_digest = xxhsum_digest(testgame_rom);
    ASSERT_FALSE(expected_digest.empty());

    const test_files::TempFolder work("cv_readme_rom_command");
    ASSERT_FALSE(work.path().empty());
    const fs::path build = work.path() / "build-game";
    // The README's words, with the test game's folder and ROM for its
    // placeholders; make only says what it would do, in a build folder of
    // the test's own.
    std::string ours = replaced(command, "<folder>", shell_quoted(source / "testgame/code"));
    ours = replaced(ours, "<rom>", shell_quoted(testgame_rom));
    ours = "make -n GAME_BUILD_DIR=" + shell_quoted(build) + ours.substr(std::string("make").size());
    // Nothing of the make or the environment the tests run in reaches it.
    const std::string clean_environment = "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u CMAKE_ARGS -u RUN_ARGS ";
    const ShellRun dry_run = run_shell("cd " + shell_quoted(source) + " && " + clean_environment + ours);
    ASSERT_EQ(dry_run.status, 0) << ours << "\n" << dry_run.output;

    const std::string configure = printed_command(dry_run.output, "cmake -S . -B " + build.string() + " ");
    ASSERT_FALSE(configure.empty()) << "make would not configure " << build << ":\n" << dry_run.output;
    const ShellRun configured = run_shell("cd " + shell_quoted(source) + " && (" + configure + ")");
    ASSERT_EQ(configured.status, 0) << configure << configured.output;

    // What the program's identity is compiled with.
    const std::string compile_commands = read_text(build / "compile_commands.json");
    EXPECT_NE(compile_commands.find("CV_ROM_DIGEST=0x" + expected_digest + "ull"), std::string::npos)
        << "no compile command defines the digest " << expected_digest;
    EXPECT_EQ(std::regex_search(compile_commands, std::regex("CV_ROM_DIGEST=0x(?!" + expected_digest + ")")), false)
        << "a compile command defines another digest";
    // And the program is started with the image, which it then stores.
    EXPECT_NE(dry_run.output.find("src/main/CorvaneRecompiled --rom \"" + testgame_rom.string() + "\""),
              std::string::npos)
        << dry_run.output;
}

// The configure's own account of a ROM image, in a project of the test's
// that includes the build's game_code.cmake and asks it for the digest.
class ConfigureDigest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(work.path().empty());
        fs::create_directories(project);
        const std::string lists = "cmake_minimum_required(VERSION 3.25)\n"
                                  "project(rom_digest_check LANGUAGES C)\n"
                                  "find_package(PkgConfig REQUIRED)\n"
                                  "pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)\n"
                                  "include(\"" +
                                  (source / "cmake/game_code.cmake").string() +
                                  "\")\n"
                                  "cv_game_rom_digest(\"${CV_ROM}\" \"${CV_ROM_DIGEST}\" digest)\n"
                                  "file(WRITE \"${CMAKE_BINARY_DIR}/digest.txt\" \"${digest}\")\n";
        std::ofstream(project / "CMakeLists.txt") << lists;
        rom = read_bytes(testgame_rom);
        ASSERT_EQ(rom.size() % 4, 0u);
        ASSERT_GT(rom.size(), 0x40u);
    }

    static Bytes read_bytes(const fs::path& path) {
        const std::string text = read_text(path);
        return Bytes(text.begin(), text.end());
    }

    // Runs the configure (the same build folder each time, so the compiler
    // is looked for once); the digest it settled on, or its message.
    ShellRun configure(const std::string& rom_path, const std::string& digest) {
        fs::remove(build / "digest.txt");
        ShellRun run =
            run_shell(std::string(CMAKE_PROGRAM) + " -S " + shell_quoted(project) + " -B " + shell_quoted(build) +
                      " -G Ninja -DCV_ROM=" + shell_quoted(rom_path) + " -DCV_ROM_DIGEST=" + shell_quoted(digest));
        if (run.status == 0) run.output = read_text(build / "digest.txt");
        run.output = unwrapped(run.output);
        return run;
    }

    const test_files::TempFolder work{"cv_rom_digest_configure"};
    const fs::path project = work.path() / "project";
    const fs::path build = work.path() / "build";
    Bytes rom;
};

using configure_rom_digest = ConfigureDigest;

// Whatever order the image's bytes are in, the digest is that of the
// big-endian image, the one the program checks: xxhsum's of the test game's
// ROM as the build made it. An image whose size is no multiple of 4 is
// checked zero-padded.
TEST_F(configure_rom_digest, every_byte_order_gives_the_digest_of_the_big_endian_image) {
    const std::string big_endian_digest = xxhsum_digest(testgame_rom);
    ASSERT_FALSE(big_endian_digest.empty());

    Bytes v64 = rom;
    for (std::size_t i = 0; i < v64.size(); i += 2)
        std::swap(v64[i], v64[i + 1]);
    Bytes n64 = rom;
    for (std::size_t i = 0; i < n64.size(); i += 4)
        std::reverse(n64.begin() + static_cast<std::ptrdiff_t>(i), n64.begin() + static_cast<std::ptrdiff_t>(i) + 4);
    const Bytes odd(rom.begin(), rom.end() - 3);
    Bytes padded = odd;
    padded.resize(rom.size(), 0);
    write_bytes(work.path() / "game.v64", v64);
    write_bytes(work.path() / "game.n64", n64);
    write_bytes(work.path() / "odd.z64", odd);
    write_bytes(work.path() / "padded.z64", padded);
    const std::string padded_digest = xxhsum_digest(work.path() / "padded.z64");

    const struct {
        fs::path rom;
        std::string given_digest;
        std::string digest;
    } cases[] = {
        {testgame_rom, "", big_endian_digest},
        {work.path() / "game.v64", "", big_endian_digest},
        {work.path() / "game.n64", "", big_endian_digest},
        {work.path() / "odd.z64", "", padded_digest},
        // A digest given as well must agree, in any case and with or without 0x.
        {work.path() / "game.v64", "0x" + big_endian_digest, big_endian_digest},
        {"", big_endian_digest, big_endian_digest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom.string() + " " + c.given_digest);
        const ShellRun run = configure(c.rom.string(), c.given_digest);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, c.digest);
    }
}

// Each refusal says why, and the refusals that lack something name the
// README's command, which gives it.
TEST_F(configure_rom_digest, refusals_say_why_and_what_to_run) {
    const std::vector<std::string> commands = readme_commands();
    ASSERT_EQ(commands.size(), 1u);
    const std::string& readme_command = commands.front();
    const fs::path missing = work.path() / "missing.z64";
    const fs::path no_rom = work.path() / "no_rom.z64";
    write_bytes(no_rom, Bytes(4096, 'A'));
    // Sparse: a ROM's first word, one byte past 64 MiB.
    const fs::path oversized = work.path() / "oversized.z64";
    write_bytes(oversized, Bytes(rom.begin(), rom.begin() + 4));
    fs::resize_file(oversized, (64u << 20) + 1);
    const std::string digest = xxhsum_digest(testgame_rom);

    const struct {
        std::string rom;
        std::string given_digest;
        std::string message;
    } cases[] = {
        {"", "",
         "CV_GENERATED_DIR needs CV_ROM, the ROM image the code was translated from: " + readme_command +
             " (with plain cmake, -DCV_ROM=<rom>)."},
        // What `xxhsum -H3 <rom> | cut -d' ' -f1` gives.
        {"", "XXH3",
         "CV_ROM_DIGEST must be the XXH3-64 digest of the ROM image the code was translated from, in hex; got "
         "\"XXH3\". Give the build the image itself instead, and it works the digest out: " +
             readme_command + " (with plain cmake, -DCV_ROM=<rom>)."},
        {missing.string(), "",
         "CV_ROM names the ROM image the code in CV_GENERATED_DIR was translated from, but " + missing.string() +
             " is missing, cannot be read or is empty."},
        {work.path().string(), "",
         "CV_ROM names the ROM image the code in CV_GENERATED_DIR was translated from, but " + work.path().string() +
             " is missing, cannot be read or is empty."},
        {no_rom.string(), "",
         "CV_ROM names the ROM image the code in CV_GENERATED_DIR was translated from, but " + no_rom.string() +
             " is not a cartridge image: its first four bytes match none of the .z64, .n64 and .v64 byte orders."},
        {oversized.string(), "",
         "CV_ROM names the ROM image the code in CV_GENERATED_DIR was translated from, but " + oversized.string() +
             " is larger than 64 MiB, more than any cartridge holds."},
        {testgame_rom.string(), "0123456789abcdef",
         "CV_ROM_DIGEST 0123456789abcdef is not the digest of CV_ROM " + testgame_rom.string() + ", which is " +
             digest + "; give CV_ROM alone: " + readme_command},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom + " " + c.given_digest);
        const ShellRun run = configure(c.rom, c.given_digest);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos)
            << "expected: " << c.message << "\ngot: " << run.output;
    }
}

} // namespace
