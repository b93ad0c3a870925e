// Translated code in its documented form: a small folder of that form,
// built by the build's own rule for CV_GENERATED_DIR into a program of its
// own, runs; a folder not in that form stops the configure with a message
// that says why.
//
// The program comes from the main build (only the folder's code is compiled
// for it), and a folder out of form stops the configure before the project's
// libraries are even looked at, so neither case builds the project again.

#include "child_process.h"
#include "shell_run.h"

#include <gtest/gtest.h>
#include <xxhash.h>


#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path fixture = GENERATED_FORM_FIXTURE;
const fs::path work = GENERATED_FORM_WORK;

using x_test::run_shell;
using x_test::ShellRun;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A configure of the whole project with the folder; the build folder is one
// of the test's own and nothing in it is built.
ShellRun configure(const fs::path& build, const fs::path& generated, const std::string& digest) {
    return run_shell(std::string(CMAKE_PROGRAM) + " -S " + quoted(PROJECT_SOURCE) + " -B " + quoted(build) +
                     " -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_BUILD_TESTS=OFF -DCV_BUILD_BENCH=OFF" +
                     " -DCV_GENERATED_DIR=" + quoted(generated) + " -DCV_ROM_DIGEST=" + digest);
}

// A cartridge image that the fixture's code could have been translated
// from: the big-endian header, the entry address, the title, and zeros up to
// the end of the megabyte that the game start copies.
std::vector<unsigned char> tiny_rom() {
    std::vector<unsigned char> rom(0x101000, 0);
    const unsigned char header[] = {0x80, 0x37, 0x12, 0x40, 0, 0, 0, 0, 0x80, 0x0C, 0x24, 0x00};
    std::copy(std::begin(header), std::end(header), rom.begin());
    const std::string title = "CORVANE   ";
    std::copy(title.begin(), title.end(), rom.begin() + 0x20);
    return rom;
}

std::string hex_digest(const std::vector<unsigned char>& bytes) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
    return text;
}

// Every environment variable but the display and the data folder, which the
// case sets itself.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.starts_with("SDL_") || name.starts_with("CV_")) {
            continue;
        }
        env.push_back(variable);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

TEST(generated_form, folder_in_form_builds_a_program_that_runs_it) {
    const std::vector<unsigned char> rom = tiny_rom();
    ASSERT_EQ(hex_digest(rom), GENERATED_FORM_ROM_DIGEST)
        << "the program was built for another image: give tests/program/CMakeLists.txt the new digest";

    const fs::path data = work / "good_data";
    fs::remove_all(data);
    fs::create_directories(data);
    const fs::path rom_file = work / "tiny.z64";
    std::ofstream(rom_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));

    x_test::Process program(
        {GENERATED_FORM_PROGRAM, "--rom", rom_file.string()},
        environment_with({"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "CV_DATA_DIR=" + data.string()}));
    ASSERT_TRUE(program.started());
    // The entry ran after the overlay manager corrected the boot load, then
    // reached the overlay it copied in; the translated audio microcode
    // stands in for the skipped-task report.
    const bool ran = program.wait_for("[tiny] entry ran; the overlay answered 0x0007111E\n", Clock::now() + 60s);
    program.signal(SIGTERM);
    const int status = program.wait_exit(Clock::now() + 30s);
    EXPECT_TRUE(ran) << program.output();
    EXPECT_NE(program.output().find("[overlays] dropping first-1MB registration of rom 0x002000 (bogus ram "
                                    "0x800C3400)\n"),
              std::string::npos)
        << program.output();
    EXPECT_NE(program.output().find("app data: " + data.string()), std::string::npos) << program.output();
    EXPECT_TRUE(fs::exists(data / "corvane.n64.us.1.0.z64")) << "the ROM was not stored under the game's id";
    EXPECT_EQ(status, 0) << program.output();
}

// Folders that are not in the form, each made from the fixture with one
// thing missing.
struct BrokenFolder {
    const char* name;
    void (*spoil)(const fs::path& folder);
    const char* reason;
};
const BrokenFolder broken_folders[] = {
    {"no_table", [](const fs::path& f) { fs::remove(f / "section_table.cpp"); }, "it has no section_table.cpp"},
    {"no_functions", [](const fs::path& f) { fs::remove_all(f / "functions"); },
     "its functions/ folder holds no .cpp source"},
    {"header_only", [](const fs::path& f) { fs::remove(f / "functions/tiny_game.cpp"); },
     "its functions/ folder holds no .cpp source"},
    {"empty_rsp", [](const fs::path& f) { fs::remove(f / "rsp/audio_microcode.cpp"); },
     "its rsp/ folder holds no .cpp source"},
    {"a_file",
     [](const fs::path& f) {
         fs::remove_all(f);
         std::ofstream(f) << "not a folder\n";
     },
     "it is not a folder"},
};

TEST(generated_form, folder_out_of_form_fails_the_configure) {
    for (const BrokenFolder& broken : broken_folders) {
        const fs::path folder = work / "broken" / broken.name;
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        fs::copy(fixture, folder, fs::copy_options::recursive);
        broken.spoil(folder);
        const ShellRun configured = configure(work / "broken_build", folder, "0123456789abcdef");
        EXPECT_NE(configured.status, 0) << broken.name;
        // CMake wraps its messages; the reason must be there once unwrapped.
        std::string message;
        for (char c : configured.output)
            message += c == '\n' ? ' ' : c;
        while (message.find("  ") != std::string::npos)
            message.replace(message.find("  "), 2, " ");
        EXPECT_NE(message.find(folder.string() + " is not a folder of translated code: " + broken.reason),
                  std::string::npos)
            << broken.name << ":\n"
            << configured.output;
        EXPECT_NE(message.find("\"Using your own translated code\" in the README"), std::string::npos) << broken.name;
    }
}

} // namespace
