// The data folder rule: CV_DATA_DIR, then the local application-data folder,
// then the current folder; the folder is created with its parents.

#include "data_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* rule_variables[] = {"CV_DATA_DIR", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};

// Runs each case in a fresh temporary current folder, with the variables
// the rule reads saved and put back afterwards.
class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < std::size(rule_variables); ++i) {
            if (const char* value = std::getenv(rule_variables[i])) saved[i] = value;
            unsetenv(rule_variables[i]);
        }
        previous_folder = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "cv_data_folder_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::current_path(root);
    }
    void TearDown() override {
        fs::current_path(previous_folder);
        fs::remove_all(root);
        for (std::size_t i = 0; i < std::size(rule_variables); ++i) {
            if (saved[i]) setenv(rule_variables[i], saved[i]->c_str(), 1);
            else unsetenv(rule_variables[i]);
        }
    }

    // Sets `name` to `value` under the temporary root; an empty value stays empty.
    void set(const char* name, const std::string& value) {
        setenv(name, value.empty() ? "" : (root / value).c_str(), 1);
    }

    std::optional<std::string> saved[std::size(rule_variables)];
    fs::path previous_folder;
    fs::path root;
};

struct RuleCase {
    const char* name;
    // Values under the temporary root; null leaves the variable unset.
    const char* cv_data_dir;
    const char* local_app_data;
    const char* xdg_data_home;
    const char* home;
    const char* expected; // under the temporary root
};
constexpr RuleCase rule_cases[] = {
    {"CV_DATA_DIR wins, parents created", "my/data", "local", "xdg", "home", "my/data"},
    {"empty CV_DATA_DIR falls through", "", "local", "xdg", "home", "local/CorvaneRecompiled"},
    {"local app data", nullptr, "local", "xdg", "home", "local/CorvaneRecompiled"},
    {"empty LOCALAPPDATA falls through", nullptr, "", "xdg", "home", "xdg/CorvaneRecompiled"},
    {"home's share folder", nullptr, nullptr, nullptr, "home", "home/.local/share/CorvaneRecompiled"},
    {"neither set: current folder", nullptr, nullptr, nullptr, nullptr, "cv_recomp_data"},
    {"all empty: current folder", "", "", "", "", "cv_recomp_data"},
};

using data_folder = DataFolder;

TEST_F(data_folder, rule_table) {
    for (const RuleCase& c : rule_cases) {
        SCOPED_TRACE(c.name);
        const char* const values[] = {c.cv_data_dir, c.local_app_data, c.xdg_data_home, c.home};
        for (std::size_t i = 0; i < std::size(rule_variables); ++i) {
            if (values[i] == nullptr) unsetenv(rule_variables[i]);
            else set(rule_variables[i], values[i]);
        }
        const fs::path folder = cvrecomp::get_app_data_dir();
        ASSERT_TRUE(fs::is_directory(root / c.expected));
        std::error_code missing;
        EXPECT_TRUE(fs::equivalent(folder, root / c.expected, missing)) << folder;
        fs::remove_all(root / c.expected);
    }
}

TEST_F(data_folder, one_that_cannot_be_made_is_still_returned) {
    std::ofstream(root / "plain_file") << "not a folder";
    set("CV_DATA_DIR", "plain_file/data");
    EXPECT_EQ(cvrecomp::get_app_data_dir(), root / "plain_file/data");
    EXPECT_TRUE(fs::is_regular_file(root / "plain_file"));
}

// The reasons are the C library's texts for the errors the system gives.
TEST_F(data_folder, problems_name_the_folder_and_the_reason) {
    std::ofstream(root / "plain_file") << "not a folder";
    fs::create_directory(root / "folder");
    struct Case {
        const char* folder;
        std::string problem; // after "Cannot use the data folder <path>: "; empty: none
    };
    const Case cases[] = {
        {"folder", ""},
        {"plain_file", "it is not a folder"},
        {"plain_file/data", std::strerror(ENOTDIR)},
    };
    for (const Case& c : cases) {
        const fs::path folder = root / c.folder;
        const std::string expected =
            c.problem.empty() ? "" : "Cannot use the data folder " + folder.string() + ": " + c.problem;
        EXPECT_EQ(cvrecomp::data_folder_problem(folder), expected) << c.folder;
    }
    EXPECT_TRUE(fs::is_regular_file(root / "plain_file"));
}

} // namespace
