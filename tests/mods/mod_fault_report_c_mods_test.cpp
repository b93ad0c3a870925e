// Mods written in C as a modder writes them (fixtures/mod_faults), made by
// cvmod from their committed objects and loaded into the test game by its
// headless runner, each with a hook on the game's hookable function that
// goes wrong: a call through a pointer where no function starts, the same
// from a static function, a recursion without end, and a wait that never
// ends. Each run ends with status 1 and names the mod and its function.
//
// Offsets into the mods' functions come from the objects' disassembly
// (fixtures/mod_faults/disassembly.txt); the loader places a function at the
// address the report's "Guest function:" line gives.

#include "child_process.h"
#include "temp_folder.h"
#include "testgame_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = MOD_FAULTS_FIXTURES;

// The mod folder `data`/mods/<id> made by cvmod from fixtures/<object>.o,
// with a manifest of version 1.0.0 and `schema` (JSON, or empty) as its
// options.
::testing::AssertionResult make_mod(const fs::path& data, const std::string& object, const std::string& id,
                                    const std::string& schema = {}) {
    const fs::path mod = data / "mods" / id;
    fs::create_directories(mod);
    const std::string command =
        std::string(CVMOD) + " '" + (fixtures / (object + ".o")).string() + "' '" + mod.string() + "'";
    if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << "cvmod failed: " << command;
    const std::string options = schema.empty() ? "" : ", \"config_schema\": " + schema;
    std::ofstream(mod / "mod.json") << R"({"game_id": "corvane_testgame", "id": ")" + id + R"(", "display_name": ")" +
                                           id + R"(", "version": "1.0.0", "authors": ["Ann"],)" +
                                           R"( "minimum_recomp_version": "0.0.1")" + options + "}";
    return ::testing::AssertionSuccess();
}

// The guest address the report prints after `prefix`, as 0x and 8 digits.
std::optional<std::uint32_t> address_after(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos || text.size() < at + prefix.size() + 10) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text.substr(at + prefix.size(), 10), nullptr, 16));
}

std::string hex(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

struct EndingCase {
    const char* name;
    const char* object;
    const char* mod_id;
    const char* schema;
    const char* first_line; // the report's first line
    const char* function;   // as the C source names it
    int call_offset;        // of the call instruction in the function; -1: no call is reported
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

// wild_call.c's option "target": the four pointers it may call through.
std::string wild_call_schema(const std::string& target) {
    return R"({"options": [{"id": "target", "name": "Target", "description": "Where the hook calls.", "type": "Enum",)"
           R"( "options": ["0x80400000", "0x12345678", "0x80000802", "0x80000804"], "default": ")" +
           target + R"("}]})";
}

class mod_fault_report_c_mods : public ::testing::TestWithParam<EndingCase> {};

TEST_P(mod_fault_report_c_mods, mod_fault_report_names_the_mod_its_function_and_what_went_wrong) {
    const EndingCase& row = GetParam();
    const test_files::TempFolder folder("mod_fault_report_c_mods");
    const fs::path data = folder.path() / "data";
    ASSERT_TRUE(make_mod(data, row.object, row.mod_id, row.schema));

    const auto run = testgame_run::run_testgame(TESTGAME_RUNNER, TESTGAME_ROM, data);

    const std::string shown = run.output + "\nstandard error:\n" + run.errors;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status << "\n" << shown;
    const std::string function_line = std::string("Guest function: ") + row.function + " at ";
    for (const std::string& expected : {
             std::string(row.first_line),
             std::string("Mod: ") + row.mod_id + " 1.0.0\n",
             function_line,
             std::string("Exiting with exit status '1'."),
         }) {
        EXPECT_NE(run.errors.find(expected), std::string::npos) << expected << "\n" << shown;
    }
    if (row.call_offset >= 0) {
        const std::optional<std::uint32_t> function = address_after(run.errors, function_line);
        ASSERT_TRUE(function.has_value()) << shown;
        const std::string call =
            "Call at guest address " + hex(*function + static_cast<std::uint32_t>(row.call_offset));
        EXPECT_NE(run.errors.find(call), std::string::npos) << call << "\n" << shown;
    }
    EXPECT_EQ(run.output.find("[testgame] hookable function answered"), std::string::npos) << shown;
}

// call_through's jalr is at 0x34, forward_to's at 0x0C (disassembly.txt).
const std::string stale = wild_call_schema("0x80400000"), wild = wild_call_schema("0x12345678"),
                  misaligned = wild_call_schema("0x80000802"), inside = wild_call_schema("0x80000804");
INSTANTIATE_TEST_SUITE_P(
    endings, mod_fault_report_c_mods,
    ::testing::Values(
        EndingCase{"stale_pointer", "wild_call", "wild_mod", stale.c_str(),
                   "Guest code called guest address 0x80400000, where no function starts", "call_through", 0x34},
        EndingCase{"wild_pointer", "wild_call", "wild_mod", wild.c_str(),
                   "Guest code called guest address 0x12345678, where no function starts", "call_through", 0x34},
        EndingCase{"misaligned_pointer", "wild_call", "wild_mod", misaligned.c_str(),
                   "Guest code called guest address 0x80000802, where no function starts", "call_through", 0x34},
        EndingCase{"inside_a_game_function", "wild_call", "wild_mod", inside.c_str(),
                   "Guest code called guest address 0x80000804, where no function starts", "call_through", 0x34},
        EndingCase{"from_a_static_function", "static_call", "static_mod", "",
                   "Guest code called guest address 0x80400000, where no function starts", "forward_to", 0x0C},
        // The main thread's guest stack (0x802A0000 down) runs out before its
        // host stack: the report names the exhausted stack all the same.
        EndingCase{"runaway_recursion", "runaway", "runaway_mod", "",
                   "Guest code exhausted its thread's stack (a recursion without end?): the guest stack ran below "
                   "guest memory, with a write to guest address 0x7FFF",
                   "runaway", -1}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// The hook waits for good on the game's main thread, so the game never
// reports and never asks to exit. Once the hook has begun (its mod's save
// folder appears), SIGINT asks the runner to quit: the quit says at once that
// it waits, the thread cannot be stopped, and the shutdown names the code it
// is stuck in.
TEST(mod_fault_report_c_mods_quit, mod_fault_report_a_hook_that_never_returns_is_named_at_quit_with_status_1) {
    using namespace std::chrono_literals;
    const test_files::TempFolder folder("mod_fault_report_stuck");
    const fs::path data = folder.path() / "data";
    ASSERT_TRUE(make_mod(data, "stuck", "stuck_mod"));

    x_test::Process runner({TESTGAME_RUNNER, data.string(), TESTGAME_ROM}, x_test::current_environment());
    ASSERT_TRUE(runner.started());
    // Generous: only a machine that never runs the game fails here.
    const auto begun_by = x_test::Clock::now() + 60s;
    while (!fs::exists(data / "saves" / "stuck_mod") && x_test::Clock::now() < begun_by)
        runner.read_for(20ms);
    ASSERT_TRUE(fs::exists(data / "saves" / "stuck_mod")) << runner.output();
    runner.signal(SIGINT);
    // The player hears at once that the quit waits, and for how long: the
    // line comes when the five seconds begin, well before they end.
    const std::string waiting = "[Shutdown] Waiting up to 5 s for ";
    const std::string given_up = "[Shutdown] 1 game thread(s) could not be stopped";
    EXPECT_TRUE(runner.wait_for(waiting, x_test::Clock::now() + 60s)) << runner.output();
    const auto told = x_test::Clock::now();
    EXPECT_TRUE(runner.wait_for(given_up, x_test::Clock::now() + 60s)) << runner.output();
    EXPECT_GE(x_test::Clock::now() - told, 3s) << runner.output();
    const int status = runner.wait_exit(x_test::Clock::now() + 60s);
    const std::size_t line = runner.output().find(waiting);
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(
        runner.output().substr(line, runner.output().find('\n', line) - line).ends_with(" game thread(s) to stop"),
        true)
        << runner.output();
    EXPECT_LT(line, runner.output().find(given_up)) << runner.output();

    EXPECT_EQ(status, 1) << runner.output();
    // 0x80200200: the record of the test game's main thread (memory_map.h).
    for (const char* expected : {
             "[Shutdown] 1 game thread(s) could not be stopped",
             "[Shutdown] Game thread 0x80200200 is stuck at host instruction 0x",
             ": mod stuck_mod 1.0.0, guest function wait_for_flag at 0x8",
         }) {
        EXPECT_NE(runner.output().find(expected), std::string::npos) << expected << "\n" << runner.output();
    }
}

} // namespace
