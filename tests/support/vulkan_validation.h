#pragma once
// Base fixture of every test labelled `vulkan`: the loader sees only Mesa's
// software driver, the validation layer is on with warnings included, and
// its messages go to a log of the test's own. A test fails when the log is
// not empty at its end. The layer reads its settings and opens its log at
// every instance it makes, so each case gets a log of its own also when all
// cases run in one process; the environment is put back at the end of the
// case, so a case without this fixture never runs under another's settings.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "saved_environment.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vulkan_test {

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.json";

// The layer setting that turns synchronization validation on, for fixtures
// that want it; empty under AddressSanitizer (make asan). There the layer
// here (1.3.239) leaks the synchronization state of every command buffer it
// sees freed, also in a program of a few lines with none of our code, and
// the loader unloads it before the leak check runs, so the leaks cannot be
// suppressed by its name. The rest of the validation stays on; `make test`
// runs these fixtures with synchronization validation.
inline std::string synchronizationValidationSetting() {
#if defined(__SANITIZE_ADDRESS__)
    return {};
#else
    return "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n";
#endif
}

class ValidatedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterized case's name holds a '/': one folder per case, not
        // a folder the case would leave behind around its own.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder = std::filesystem::temp_directory_path() / ("cv_vulkan_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        logPath = folder / "validation.log";
        std::ofstream settings(folder / "vk_layer_settings.txt");
        settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                 << "khronos_validation.report_flags = error,warn,perf\n"
                 << "khronos_validation.log_filename = " << logPath.string() << "\n"
                 << extraLayerSettings();
        settings.close();
        ASSERT_TRUE(std::filesystem::exists(kLavapipeIcd)) << "lavapipe is not installed";
        ::setenv("VK_DRIVER_FILES", kLavapipeIcd, 1);
        ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        ::setenv("VK_LAYER_SETTINGS_PATH", (folder / "vk_layer_settings.txt").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }

    void TearDown() override {
        const std::string messages = validationMessages();
        EXPECT_TRUE(messages.empty()) << "validation messages:\n" << messages;
        std::filesystem::remove_all(folder);
    }

    // More "khronos_validation.<key> = <value>" lines, e.g. to turn on
    // synchronization validation.
    virtual std::string extraLayerSettings() const { return {}; }

    // What the validation layer has written so far.
    std::string validationMessages() const {
        std::ifstream log(logPath);
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    // Fixtures built on this one also set DISPLAY.
    const test_env::SavedEnvironment savedEnvironment{"VK_DRIVER_FILES",    "VK_ICD_FILENAMES",
                                                      "VK_INSTANCE_LAYERS", "VK_LAYER_SETTINGS_PATH",
                                                      "XDG_RUNTIME_DIR",    "DISPLAY"};
    std::filesystem::path folder;
    std::filesystem::path logPath;
};

} // namespace vulkan_test
