// The shader build step driven for real: the project in step_project/ over
// copies of step_fixtures/, configured with Ninja in a temporary folder and
// using the main build's post-pass and parse-check tools. Judged by what
// Ninja reports and by the step's failure lines.

#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Single quotes keep a path that holds spaces as one word for the shell that runs the command.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class shader_build_step : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, fresh fixtures and a freshly configured build.
    // Later steps need the project configured, so a failed assertion here ends the test before its
    // body runs.
    void SetUp() override {
        // With an empty folder path, the fixture and build paths would become relative ones such
        // as "fixtures" under the current directory.
        ASSERT_FALSE(folder.path().empty());
        fixtures = folder.path() / "fixtures";
        build = folder.path() / "build";
        // The fixtures are copied so that a test can rewrite one of them, as the include test
        // does, without touching the source tree.
        fs::copy(STEP_FIXTURES, fixtures, fs::copy_options::recursive);
        // The generated project gets the fixtures folder, the source root and the main build's
        // post-pass and parse-check tools. On a nonzero status, CMake's output is printed with the
        // failure.
        const x_test::ShellRun configure = x_test::run_shell(
            std::string(CMAKE_PROGRAM) + " -S " + quoted(STEP_PROJECT) + " -B " + quoted(build) + " -G Ninja" +
            " -DCMAKE_MAKE_PROGRAM=" + quoted(NINJA_PROGRAM) + " -DCV_SOURCE_DIR=" + quoted(CV_SOURCE_DIR) +
            " -DFIXTURES=" + quoted(fixtures) + " -DCV_SPIRV_POST_PASS=" + quoted(SPIRV_POST_PASS) +
            " -DCV_SPIRV_PARSE_CHECK=" + quoted(SPIRV_PARSE_CHECK));
        ASSERT_EQ(configure.status, 0) << configure.output;
    }

    // With -C, Ninja runs in the build folder. The arguments are targets, or flags such as -n
    // followed by a target.
    x_test::ShellRun ninja(const std::string& arguments) {
        return x_test::run_shell(std::string(NINJA_PROGRAM) + " -C " + quoted(build) + " " + arguments);
    }

    test_files::TempFolder folder{"shader_build_step"};
    fs::path fixtures;
    fs::path build;
};

TEST_F(shader_build_step, a_second_build_does_nothing_and_an_include_rebuilds_its_users_only) {
    const x_test::ShellRun first = ninja("good");
    ASSERT_EQ(first.status, 0) << first.output;
    for (const char* module : {"uses_include.ps", "alone.cs", "alone_wide.cs"}) {
        EXPECT_NE(first.output.find(std::string("HLSL to SPIR-V: ") + module), std::string::npos) << module;
    }
    std::ifstream header(build / "shaders" / "alone_wide.cs.spv.h");
    const std::string text{std::istreambuf_iterator<char>(header), {}};
    // 0x07230203 is the SPIR-V magic number, so the generated header opens its word array with a
    // real module.
    EXPECT_NE(text.find("alone_wide_csSPIRV[] = {0x07230203u,"), std::string::npos) << text.substr(0, 200);
    // The DXIL span is empty, so this build gives the module only a SPIR-V form.
    EXPECT_NE(text.find("std::span<const std::uint8_t> alone_wide_csDXIL{};"), std::string::npos);

    const x_test::ShellRun second = ninja("good");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("ninja: no work to do."), std::string::npos) << second.output;

    // Rewriting the include gives it a newer time than the outputs built from it.
    std::ofstream(fixtures / "colors.hlsli") << "static const float4 kColor = float4(1.0, 0.5, 0.25, 1.0);\n";
    // With -n, Ninja only prints the steps it would run, so the check reads the plan without
    // rebuilding.
    const x_test::ShellRun planned = ninja("-n good");
    ASSERT_EQ(planned.status, 0) << planned.output;
    EXPECT_NE(planned.output.find("HLSL to SPIR-V: uses_include.ps"), std::string::npos) << planned.output;
    // This one prefix covers both alone.cs and alone_wide.cs, which do not use the include and so
    // must stay out of the plan.
    EXPECT_EQ(planned.output.find("HLSL to SPIR-V: alone"), std::string::npos) << planned.output;
}

struct FailureCase {
    const char* target;
    const char* line; // what the failing step prints
};

// The dual-source case builds the source uses_include.ps.hlsl under the module name one_target.ps,
// and its line carries both names.
constexpr FailureCase kFailures[] = {
    {"bad_attribute", "bad_attribute.ps.hlsl (bad_attribute.ps): a glslang warning fails the shader build"},
    {"bad_spec_op",
     "bad_spec_op.cs.hlsl (bad_spec_op.cs): the SPIR-V specializer refuses this specializable module: "
     "OpSpecConstantOp is not supported yet."},
    {"bad_loop",
     "bad_loop.cs.hlsl (bad_loop.cs): the SPIR-V specializer refuses this specializable module: "
     "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph"},
    {"bad_isnan",
     "bad_isnan.cs.hlsl (bad_isnan.cs): the SPIR-V specializer refuses this specializable module: "
     "OpIsNan is not supported yet."},
    {"bad_dual_source",
     "uses_include.ps.hlsl (one_target.ps): declared dual-source, but it writes no second colour (SV_Target1)"},
};

TEST_F(shader_build_step, a_module_breaking_a_rule_fails_its_step_with_a_line_naming_it) {
    // Each target is built on its own. EXPECT keeps the loop going after a failure, so one run
    // reports every case.
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.target);
        const x_test::ShellRun run = ninja(c.target);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    }
}

} // namespace
