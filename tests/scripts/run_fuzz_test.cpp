// scripts/run-fuzz.sh over a build folder of stand-in targets: shell scripts
// that print libFuzzer's closing lines and exit as a target would. Each
// target that ran clean is reported with its inputs a second, the executed
// units over the whole seconds libFuzzer counted; a failing one with its
// output and the script's status 1.

#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A target that ignores its arguments, prints `lines` and exits with
// `status`.
void writeTarget(const fs::path& folder, const std::string& name, const std::string& lines, int status) {
    const fs::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '" << lines << "'\nexit " << status << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

std::string runFuzz(const fs::path& folder, int& status) {
    const x_test::ShellRun run =
        x_test::run_shell(std::string(BASH_PROGRAM) + " " + RUN_FUZZ_SCRIPT + " '" + folder.string() + "' 1 1");
    status = run.status;
    return run.output;
}

TEST(run_fuzz, each_clean_target_reports_its_inputs_per_second) {
    const test_files::TempFolder folder("run_fuzz_test");
    ASSERT_FALSE(folder.path().empty());
    // 900 / 3 = 300; 1000 / 3 = 333.3...; a run under a second has no rate.
    writeTarget(folder.path(), "a_fuzz", "Done 900 runs in 3 second(s)\\nstat::number_of_executed_units: 900\\n", 0);
    writeTarget(folder.path(), "b_fuzz", "Done 1000 runs in 3 second(s)\\nstat::number_of_executed_units: 1000\\n", 0);
    writeTarget(folder.path(), "c_fuzz", "Done 7 runs in 0 second(s)\\nstat::number_of_executed_units: 7\\n", 0);
    int status = -1;
    const std::string output = runFuzz(folder.path(), status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("fuzz: a_fuzz: 300.0 inputs a second (900 in 3 s)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("fuzz: b_fuzz: 333.3 inputs a second (1000 in 3 s)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("fuzz: c_fuzz: 7 inputs, no whole second\n"), std::string::npos) << output;
}

TEST(run_fuzz, a_failing_target_is_shown_without_a_rate_and_fails_the_run) {
    const test_files::TempFolder folder("run_fuzz_test");
    ASSERT_FALSE(folder.path().empty());
    writeTarget(folder.path(), "a_fuzz", "==1==ERROR: AddressSanitizer: heap-buffer-overflow\\n", 1);
    writeTarget(folder.path(), "b_fuzz", "Done 40 runs in 2 second(s)\\nstat::number_of_executed_units: 40\\n", 0);
    int status = -1;
    const std::string output = runFuzz(folder.path(), status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("heap-buffer-overflow"), std::string::npos) << output;
    EXPECT_NE(output.find("fuzz: a_fuzz found a failure"), std::string::npos) << output;
    EXPECT_EQ(output.find("fuzz: a_fuzz: "), std::string::npos) << output;
    EXPECT_NE(output.find("fuzz: b_fuzz: 20.0 inputs a second (40 in 2 s)\n"), std::string::npos) << output;
}

} // namespace
