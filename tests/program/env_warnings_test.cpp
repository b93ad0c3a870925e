// The environment variables that stand in for settings warn as config.toml's
// keys do: CV_RCP_FRAME_MS is held to tuning.rcp_frame_ms's check, with the
// same words, and a CV_AUDIO_DUMP that cannot be made says why, with or
// without a sound device. Each variable's value is the user's: the lines
// show it bounded and escaped.

#include "audio_output.h"
#include "config.h"
#include "startup_settings.h"

#include "child_process.h"
#include "saved_environment.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- CV_RCP_FRAME_MS ----------------------------------------------------------

struct BudgetRow {
    const char* name;
    const char* text; // nullptr: unset
    // The tuning.rcp_frame_ms value passed in. A nonzero one changes only the tail of a warning:
    // "the configured budget stays" names 16.5 where the others say the built-in timing.
    double configured;
    // What rcp_frame_ms_variable returns. It is nullopt for an unset or empty variable and for
    // every refused value. 0.0 is a real budget, the one that turns pacing off.
    std::optional<double> budget;
    std::string warning; // what standard error gets
};

// Each refusal's line is built as warned + the quoted value + its problem + built_in. The one row
// with a nonzero configured budget swaps built_in for the configured value.
const std::string warned = "[config] warning: CV_RCP_FRAME_MS = ";
const std::string built_in = "; using the built-in timing\n";

// Only the whole text as a decimal is taken, with an optional plus or exponent, up to 1000
// inclusive. A blank, a tail, hex or two signs are "not a number". 1e999 is above the bound rather
// than not finite. The 71-character value is shown as its first 64 characters and "...".
const BudgetRow budget_rows[] = {
    {"unset", nullptr, 0.0, std::nullopt, ""},
    {"empty is unset", "", 16.5, std::nullopt, ""},
    {"0 turns the pacing off", "0", 16.5, 0.0, ""},
    {"a fraction", "16.5", 0.0, 16.5, ""},
    {"the largest budget", "1000", 0.0, 1000.0, ""},
    {"an exponent", "2.5e1", 0.0, 25.0, ""},
    {"a leading plus", "+20", 0.0, 20.0, ""},
    {"no number", "abc", 0.0, std::nullopt, warned + "\"abc\" is not a number" + built_in},
    {"a number with a tail", "10abc", 0.0, std::nullopt, warned + "\"10abc\" is not a number" + built_in},
    {"the configured budget stays", "10ms", 16.5, std::nullopt,
     warned + "\"10ms\" is not a number; using tuning.rcp_frame_ms, 16.5\n"},
    {"a leading blank", " 10", 0.0, std::nullopt, warned + "\" 10\" is not a number" + built_in},
    {"hexadecimal", "0x10", 0.0, std::nullopt, warned + "\"0x10\" is not a number" + built_in},
    {"two signs", "+-5", 0.0, std::nullopt, warned + "\"+-5\" is not a number" + built_in},
    {"negative", "-5", 0.0, std::nullopt, warned + "\"-5\" is negative" + built_in},
    {"past the bound", "2000", 0.0, std::nullopt, warned + "\"2000\" is above the largest budget, 1000" + built_in},
    {"just past the bound", "1000.5", 0.0, std::nullopt,
     warned + "\"1000.5\" is above the largest budget, 1000" + built_in},
    {"past a double's range", "1e999", 0.0, std::nullopt,
     warned + "\"1e999\" is above the largest budget, 1000" + built_in},
    {"infinity", "inf", 0.0, std::nullopt, warned + "\"inf\" is not a finite number" + built_in},
    {"NaN", "nan", 0.0, std::nullopt, warned + "\"nan\" is not a finite number" + built_in},
    {"control bytes are escaped", "5\x1b[31m\n", 0.0, std::nullopt,
     warned + "\"5\\x1B[31m\\n\" is not a number" + built_in},
    {"a long value is cut", "1234567890123456789012345678901234567890123456789012345678901234567890x", 0.0,
     std::nullopt,
     warned + "\"1234567890123456789012345678901234567890123456789012345678901234...\" is not a number" + built_in},
};

TEST(env_warnings, rcp_frame_ms_variable_takes_what_the_config_key_takes_and_warns_about_the_rest) {
    for (const BudgetRow& row : budget_rows) {
        // Each call is captured alone. An empty expected warning then proves that the accepted
        // values print nothing at all.
        testing::internal::CaptureStderr();
        const std::optional<double> budget = cvrecomp::rcp_frame_ms_variable(row.text, row.configured);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.warning) << row.name;
        EXPECT_EQ(budget, row.budget) << row.name;
    }
}

// The problem as a warning words it: between the value and "; using".
std::string problem_in(const std::string& warning, const std::string& value) {
    // Cuts out the problem's words, e.g. " is negative" from a warning holding "\"-5\" is
    // negative; using ...", given the value "\"-5\"".
    const std::size_t from = warning.find(value);
    const std::size_t to = warning.find("; using");
    // If either piece is missing or out of order, the result is "(none) " plus the whole warning.
    // The comparison then fails and shows the text, and substr never gets a bad range.
    if (from == std::string::npos || to == std::string::npos || to < from + value.size()) return "(none) " + warning;
    return warning.substr(from + value.size(), to - from - value.size());
}

// The key and the variable say the same of the same number.
TEST(env_warnings, rcp_frame_ms_variable_words_its_problems_as_the_config_key_does) {
    struct Row {
        // The key is written as config.toml spells a double, "-5.0" or "2000.0". It is located in
        // its warning by that spelling, while the variable keeps the user's own text.
        const char* toml; // as config.toml writes it and shows it back
        const char* variable;
    };
    const Row rows[] = {{"-5.0", "-5"}, {"2000.0", "2000"}, {"1000.5", "1000.5"}, {"inf", "inf"}, {"nan", "nan"}};
    const test_files::TempFolder folder("env_warnings_config");
    for (const Row& row : rows) {
        // config.toml is rewritten for each row before load_config reads it from the folder.
        std::ofstream(folder.path() / "config.toml") << "[tuning]\nrcp_frame_ms = " << row.toml << "\n";
        const char* argv[] = {"CorvaneRecompiled"};
        testing::internal::CaptureStderr();
        cvrecomp::load_config(1, argv, folder.path());
        const std::string key_warning = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        // The configured budget 0.0 gives the built-in tail. problem_in stops at "; using", so the
        // two tails may differ.
        cvrecomp::rcp_frame_ms_variable(row.variable, 0.0);
        const std::string variable_warning = testing::internal::GetCapturedStderr();

        const std::string key_problem = problem_in(key_warning, std::string("rcp_frame_ms = ") + row.toml);
        // An empty key problem would make the equality below hold without proving anything.
        EXPECT_FALSE(key_problem.empty()) << key_warning;
        EXPECT_EQ(problem_in(variable_warning, std::string("\"") + row.variable + "\""), key_problem) << row.variable;
    }
}

// --- CV_AUDIO_DUMP --------------------------------------------------------------

// 10 buffers of 1600 samples: 32000 bytes of dump.
constexpr std::size_t buffers = 10;
constexpr std::size_t samples_per_buffer = 1600;

// disk plays into SDL_DISKAUDIOFILE. no_driver names a driver that does not exist. failing_open
// points the disk driver at a file in a missing folder.
enum class Device { disk, no_driver, failing_open };
// What the runtime is given: every callback, those that take samples (there
// is no queue to tell the size of), or none (the game runs silent).
enum class Given { all, dump_only, none };

struct DumpRow {
    const char* name;
    Device device;
    const char* dump;               // in the row's folder, or an absolute path
    // These are fragments, matched in order. SDL's own error text falls between a prefix and the
    // following "\n" + writing, so it is never compared.
    std::vector<std::string> lines; // in this order; <dump> stands for the dump's path
    Given given;
    // 10 buffers × 1600 samples × 2 bytes gives the 32000 bytes of a dump that works.
    std::optional<std::uintmax_t> dumped; // the dump's size; none: no file
};

const std::string writing = "CV_AUDIO_DUMP: writing raw S16LE stereo PCM to '<dump>'\n";
const std::string missing = "CV_AUDIO_DUMP: could not open '<dump>' for writing: No such file or directory\n";

// Without a device the dump still gets all 32000 bytes. The runtime is given no callbacks only
// when the dump fails too. /dev/full opens, but its writes fail, and it counts as no file because
// it is not a regular file.
const DumpRow dump_rows[] = {
    {"with a device", Device::disk, "dump.raw", {writing}, Given::all, 32000},
    {"no audio driver",
     Device::no_driver,
     "dump.raw",
     {"SDL error initializing audio subsystem: ", "\n" + writing},
     Given::dump_only,
     32000},
    {"the device does not open",
     Device::failing_open,
     "dump.raw",
     {"SDL error opening audio device (continuing without audio): ", "\n" + writing},
     Given::dump_only,
     32000},
    {"a folder that does not exist", Device::disk, "missing/dump.raw", {missing}, Given::all, std::nullopt},
    {"a folder, not a file",
     Device::disk,
     "taken",
     {"CV_AUDIO_DUMP: could not open '<dump>' for writing: Is a directory\n"},
     Given::all,
     std::nullopt},
    {"neither device nor dump",
     Device::no_driver,
     "missing/dump.raw",
     {"SDL error initializing audio subsystem: ", "\n" + missing},
     Given::none,
     std::nullopt},
    {"a path with a control byte", Device::disk, "missing\x1b/dump.raw", {missing}, Given::all, std::nullopt},
    {"a full disk",
     Device::disk,
     "/dev/full",
     {writing, "CV_AUDIO_DUMP: writing to '<dump>' failed: No space left on device; the dump ends here\n"},
     Given::all,
     std::nullopt},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // Matches are counted without overlap, since each search starts past the last match.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

TEST(env_warnings, audio_dump_is_made_without_a_device_and_tells_why_it_cannot_be) {
    const test_env::SavedEnvironment saved{"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "CV_AUDIO_DUMP"};
    const test_files::TempFolder folder("env_warnings_dump");
    for (const DumpRow& row : dump_rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own folder, named for the row, so a file left by one row cannot affect
        // the next.
        const fs::path base = folder.path() / row.name;
        // "taken" is made in every folder, so the "a folder, not a file" row's dump path is a
        // directory.
        fs::create_directories(base / "taken");
        // The one absolute dump, /dev/full, is used as it stands.
        const fs::path dump = row.dump[0] == '/' ? fs::path(row.dump) : base / row.dump;
        // The disk driver plays into a file: one in a folder that does not
        // exist fails the device's open.
        const fs::path device_file = base / (row.device == Device::failing_open ? "missing/device.raw" : "device.raw");
        setenv("SDL_AUDIODRIVER", row.device == Device::no_driver ? "no_such_driver" : "disk", 1);
        setenv("SDL_DISKAUDIOFILE", device_file.c_str(), 1);
        setenv("CV_AUDIO_DUMP", dump.c_str(), 1);

        testing::internal::CaptureStderr();
        const sorvath::AudioCallbacks callbacks = cvrecomp::open_audio_output(48000);
        std::vector<std::int16_t> buffer(samples_per_buffer, 0x1234);
        // With Given::none, queue_samples is null and no sample is offered.
        for (std::size_t i = 0; callbacks.queue_samples != nullptr && i < buffers; ++i)
            callbacks.queue_samples(buffer.data(), buffer.size());
        // The output is closed before the captured text and the dump's size are read.
        cvrecomp::close_audio_output();
        const std::string said = testing::internal::GetCapturedStderr();

        // The dump's path appears with ESC escaped as \x1B, so the expected path is escaped the
        // same way.
        const std::string shown_dump = replaced(dump.string(), "\x1b", "\\x1B");
        // Each expected line is searched for from the end of the previous match, which enforces
        // their order.
        std::size_t at = 0;
        std::size_t dump_lines = 0;
        for (const std::string& line : row.lines) {
            const std::string expected = replaced(line, "<dump>", shown_dump);
            const std::size_t found = said.find(expected, at);
            EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << expected << "\nin:\n" << said;
            if (found != std::string::npos) at = found + expected.size();
            dump_lines += count(expected, "CV_AUDIO_DUMP");
        }
        // Every CV_AUDIO_DUMP mention must be one the row expects, so no message is said twice.
        // For example, the full disk row allows exactly two: the writing line and the failure.
        EXPECT_EQ(count(said, "CV_AUDIO_DUMP"), dump_lines) << "each said once:\n" << said;

        const std::optional<std::uintmax_t> size =
            fs::is_regular_file(dump) ? std::optional(fs::file_size(dump)) : std::nullopt;
        EXPECT_EQ(size, row.dumped);
        // Given::dump_only gives queue_samples and set_frequency but no get_frames_remaining.
        // Given::none gives none of the three.
        EXPECT_EQ(callbacks.queue_samples != nullptr, row.given != Given::none);
        EXPECT_EQ(callbacks.set_frequency != nullptr, row.given != Given::none);
        EXPECT_EQ(callbacks.get_frames_remaining != nullptr, row.given == Given::all);
    }
}

// --- The program ----------------------------------------------------------------

// As the user meets them: the program tells both at its start. It runs as
// root without the capabilities that pass over permission bits (setpriv drops
// them from its bounding set), so that a read-only folder holds for it.
TEST(env_warnings, program_tells_a_bad_budget_and_a_dump_in_a_read_only_folder_at_start) {
    const test_files::TempFolder root("env_warnings_program");
    const fs::path data = root.path() / "data";
    const fs::path locked = root.path() / "locked";
    fs::create_directories(locked);
    // Read and exec only, for everyone: creating dump.raw inside must fail with Permission denied.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    std::vector<std::string> env;
    // Any CV_RCP_FRAME_MS or CV_AUDIO_DUMP from the headless environment is dropped, so each holds
    // only the value set below.
    for (std::string& variable :
         x_test::headless_program_environment(data.string(), root.path().string(), (root.path() / "local").string())) {
        if (!variable.starts_with("CV_RCP_FRAME_MS=") && !variable.starts_with("CV_AUDIO_DUMP=")) {
            env.push_back(std::move(variable));
        }
    }
    env.push_back("CV_RCP_FRAME_MS=10abc");
    env.push_back("CV_AUDIO_DUMP=" + (locked / "dump.raw").string());
    std::vector<std::string> argv;
    // When the test is not root, the permission bits already bind, and the program is run
    // directly.
    if (geteuid() == 0) argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", "--"};
    argv.insert(argv.end(), {CORVANE_PROGRAM, "--rom", TESTGAME_ROM});

    x_test::Process program(argv, env);
    ASSERT_TRUE(program.started());
    const std::string dump_line =
        "CV_AUDIO_DUMP: could not open '" + (locked / "dump.raw").string() + "' for writing: Permission denied\n";
    // Both come before the ROM is even read; the deadline only guards a hang.
    EXPECT_TRUE(program.wait_for(dump_line, x_test::Clock::now() + 60s)) << program.output();
    EXPECT_NE(program.output().find(
                  "[config] warning: CV_RCP_FRAME_MS = \"10abc\" is not a number; using the built-in timing\n"),
              std::string::npos)
        << program.output();
    // The program is stopped with SIGTERM and given 60 seconds to exit.
    program.signal(SIGTERM);
    program.wait_exit(x_test::Clock::now() + 60s);
    // The refused open must have left no file behind.
    EXPECT_FALSE(fs::exists(locked / "dump.raw"));
    // Owner write is given back to the locked folder, undoing the lock made at the start.
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
}

} // namespace
