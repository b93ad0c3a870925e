// The renderer's user configuration as "plix.json" holds it: reading each
// documented case, the clamps of validate, the saved layout against Python's
// json module, and the file kept safe from typos and interrupted writes, with
// its permission bits and owner.

#include "app/user_configuration.h"
#include "app/user_configuration_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using Plix::UserConfiguration;
using Config = UserConfiguration;

// Reads the file in binary mode so bytes compare exactly, line endings included; a file that
// cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes in binary mode, so the text lands byte for byte with no newline translation.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The exact bytes a save of a default Config must produce, kept as a fixture file under
// USER_CONFIGURATION_FIXTURES.
std::string savedDefaults() {
    return readFile(std::filesystem::path(USER_CONFIGURATION_FIXTURES) / "plix_defaults.json");
}

// Each case gives the JSON text, whether load must report success, and a function that edits a
// default Config into the value expected after validate.
struct LoadCase {
    const char* name;
    const char* text;
    bool loads;
    std::function<void(Config&)> expect; // changes from the defaults after validate
};

// Cases that fail to load expect plain defaults, because a failed parse resets the configuration.
// Unknown names and out-of-range numbers still load and are corrected: refreshRateTarget 5 becomes
// 10, 1e300 becomes 1000 and -5 becomes 10.
const LoadCase loadCases[] = {
    {"empty configuration", R"({"configuration": {}})", true, [](Config&) {}},
    {"no configuration key", "{}", true, [](Config&) {}},
    {"top level array", "[1, 2]", false, [](Config&) {}},
    {"top level string", R"("configuration")", false, [](Config&) {}},
    {"typo", R"({"configuration": {"filtering": "Nearest",}})", false, [](Config&) {}},
    {"empty file", "", false, [](Config&) {}},
    {"configuration not an object", R"({"configuration": 5})", false, [](Config&) {}},
    {"boolean as number", R"({"configuration": {"filtering": "Nearest", "developerMode": 1}})", false,
     [](Config&) {}},
    {"number as string", R"({"configuration": {"aspectTarget": "wide"}})", false, [](Config&) {}},
    {"integer as boolean", R"({"configuration": {"refreshRateTarget": true}})", false, [](Config&) {}},
    {"unknown API name", R"({"configuration": {"graphicsAPI": "OpenGL"}})", true,
     [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::D3D12; }},
    {"numeric antialiasing", R"({"configuration": {"antialiasing": 4}})", true,
     [](Config& c) { c.antialiasing = Config::Antialiasing::None; }},
    // The first name, not the default.
    {"numeric filtering", R"({"configuration": {"filtering": 1}})", true,
     [](Config& c) { c.filtering = Config::Filtering::Nearest; }},
    {"unknown upscale name", R"({"configuration": {"upscale2D": "scaledonly"}})", true,
     [](Config& c) { c.upscale2D = Config::Upscale2D::Original; }},
    {"refresh rate below", R"({"configuration": {"refreshRateTarget": 5}})", true,
     [](Config& c) { c.refreshRateTarget = 10; }},
    {"refresh rate above", R"({"configuration": {"refreshRateTarget": 1e300}})", true,
     [](Config& c) { c.refreshRateTarget = 1000; }},
    {"refresh rate negative", R"({"configuration": {"refreshRateTarget": -5}})", true,
     [](Config& c) { c.refreshRateTarget = 10; }},
    {"downsample zero", R"({"configuration": {"downsampleMultiplier": 0}})", true,
     [](Config& c) { c.downsampleMultiplier = 1; }},
    {"downsample huge", R"({"configuration": {"downsampleMultiplier": 18446744073709551615}})", true,
     [](Config& c) { c.downsampleMultiplier = 32; }},
    {"resolution multiplier above", R"({"configuration": {"resolutionMultiplier": 64.5}})", true,
     [](Config& c) { c.resolutionMultiplier = 32.0; }},
    {"resolution multiplier zero", R"({"configuration": {"resolution": "Manual", "resolutionMultiplier": 0}})",
     true,
     [](Config& c) {
         // A zero multiplier with Manual resolution is raised to 0.000001, the same floor a
         // negative value gets.
         c.resolution = Config::Resolution::Manual;
         c.resolutionMultiplier = 0.000001;
     }},
    {"resolution multiplier negative", R"({"configuration": {"resolutionMultiplier": -2}})", true,
     [](Config& c) { c.resolutionMultiplier = 0.000001; }},
    {"aspect target zero", R"({"configuration": {"aspectTarget": 0, "extAspectTarget": 250}})", true,
     [](Config& c) {
         // Aspect target 0 is clamped up to 0.10000000149011612, the float 0.1 widened to double;
         // extAspectTarget 250 is clamped down to 100.
         c.aspectTarget = 0.10000000149011612;
         c.extAspectTarget = 100.0;
     }},
    {"display buffering 7", R"({"configuration": {"displayBuffering": 7}})", true,
     [](Config& c) { c.displayBuffering = 1; }},
    {"display buffering -3", R"({"configuration": {"displayBuffering": -3}})", true,
     [](Config& c) { c.displayBuffering = 0; }},
    {"Metal", R"({"configuration": {"graphicsAPI": "Metal"}})", true,
     [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Automatic; }},
    {"every key", R"({"configuration": {
        "graphicsAPI": "Vulkan", "resolution": "Manual", "displayBuffering": 1, "antialiasing": "MSAA8X",
        "resolutionMultiplier": 1.5, "downsampleMultiplier": 4, "filtering": "Linear", "aspectRatio": "Expand",
        "aspectTarget": 2.5, "extAspectRatio": "Manual", "extAspectTarget": 3, "upscale2D": "All",
        "threePointFiltering": false, "refreshRate": "Manual", "refreshRateTarget": 144,
        "internalColorFormat": "High", "hardwareResolve": "Disabled", "idleWorkActive": false,
        "developerMode": true}, "other": [1]})",
     true,
     [](Config& c) {
         // Every field is set away from its default here; saved_values_read_back_unchanged reuses
         // this case, as the last entry in the table, to fill a Config.
         c.graphicsAPI = Config::GraphicsAPI::Vulkan;
         c.resolution = Config::Resolution::Manual;
         c.displayBuffering = 1;
         c.antialiasing = Config::Antialiasing::MSAA8X;
         c.resolutionMultiplier = 1.5;
         c.downsampleMultiplier = 4;
         c.filtering = Config::Filtering::Linear;
         c.aspectRatio = Config::AspectRatio::Expand;
         c.aspectTarget = 2.5;
         c.extAspectRatio = Config::AspectRatio::Manual;
         c.extAspectTarget = 3.0;
         c.upscale2D = Config::Upscale2D::All;
         c.threePointFiltering = false;
         c.refreshRate = Config::RefreshRate::Manual;
         c.refreshRateTarget = 144;
         c.internalColorFormat = Config::InternalColorFormat::High;
         c.hardwareResolve = Config::HardwareResolve::Disabled;
         c.idleWorkActive = false;
         c.developerMode = true;
     }},
};

// Each case starts from Linear filtering and developerMode on, so a load that leaves any field
// unreset fails the comparison with the defaults.
TEST(renderer_user_config, load_and_validate_cases) {
    for (const LoadCase& c : loadCases) {
        SCOPED_TRACE(c.name);
        // Start away from the defaults: a failed load must reset every field.
        Config configuration;
        configuration.filtering = Config::Filtering::Linear;
        configuration.developerMode = true;
        std::istringstream stream(c.text);
        // Only load is captured: a success must print nothing, and a failure exactly one line.
        testing::internal::CaptureStderr();
        const bool loaded = configuration.load(stream);
        const std::string errors = testing::internal::GetCapturedStderr();
        // validate runs for failed loads too, so every case is compared after the same clamps.
        configuration.validate();

        EXPECT_EQ(loaded, c.loads);
        if (c.loads) {
            EXPECT_EQ(errors, "");
        } else {
            // rfind from position 0 matches only at the start, so this checks the message's
            // prefix.
            EXPECT_EQ(errors.rfind("JSON parsing error: ", 0), 0u) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        }
        Config expected;
        c.expect(expected);
        EXPECT_TRUE(configuration == expected);
    }
}

// Switches set away from their defaults survive validate, while enum values outside their tables
// are replaced: filtering 9 becomes AntiAliasedPixelScaling, graphicsAPI 7 becomes Automatic and
// hardwareResolve 3 becomes Automatic.
TEST(renderer_user_config, validate_leaves_switches_and_clamps_stray_values) {
    Config configuration;
    configuration.threePointFiltering = false;
    configuration.idleWorkActive = false;
    configuration.developerMode = true;
    configuration.filtering = static_cast<Config::Filtering>(9);
    configuration.graphicsAPI = static_cast<Config::GraphicsAPI>(7);
    configuration.hardwareResolve = static_cast<Config::HardwareResolve>(3);
    configuration.validate();
    EXPECT_FALSE(configuration.threePointFiltering);
    EXPECT_FALSE(configuration.idleWorkActive);
    EXPECT_TRUE(configuration.developerMode);
    EXPECT_EQ(configuration.filtering, Config::Filtering::AntiAliasedPixelScaling);
    EXPECT_EQ(configuration.graphicsAPI, Config::GraphicsAPI::Automatic);
    EXPECT_EQ(configuration.hardwareResolve, Config::HardwareResolve::Automatic);
}

// The comparison is byte for byte, so indentation, separators, key order and the final newline
// must all match the fixture.
TEST(renderer_user_config, saved_defaults_match_python_json) {
    std::ostringstream stream;
    EXPECT_TRUE(Config().save(stream));
    EXPECT_EQ(stream.str(), savedDefaults());
}

// Save writes an out-of-table value as the first name of its table: filtering 9 as "Nearest" and
// graphicsAPI 4 as "D3D12". validate maps the same filtering value to AntiAliasedPixelScaling
// instead.
TEST(renderer_user_config, values_outside_the_tables_save_as_first_names) {
    Config configuration;
    configuration.filtering = static_cast<Config::Filtering>(9);
    configuration.graphicsAPI = static_cast<Config::GraphicsAPI>(4);
    std::ostringstream stream;
    ASSERT_TRUE(configuration.save(stream));
    const std::string text = stream.str();
    EXPECT_NE(text.find("\"filtering\": \"Nearest\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"graphicsAPI\": \"D3D12\""), std::string::npos) << text;
}

TEST(renderer_user_config, saved_values_read_back_unchanged) {
    Config configuration;
    loadCases[std::size(loadCases) - 1].expect(configuration);
    // 0.1 + 0.2 is 0.30000000000000004, so a save that keeps fewer than 17 significant digits
    // reads back as a different double.
    configuration.aspectTarget = 0.1 + 0.2; // a double that needs all 17 digits
    std::stringstream stream;
    ASSERT_TRUE(configuration.save(stream));
    Config read;
    ASSERT_TRUE(read.load(stream));
    EXPECT_TRUE(read == configuration);
}

// Metal is reported unsupported and resolves to itself; Automatic resolves to Vulkan; D3D12 and
// Vulkan stay as given.
TEST(renderer_user_config, graphics_api_support_and_resolution) {
    using API = Config::GraphicsAPI;
    struct Case {
        API api;
        bool supported;
        API resolved;
    };
    const Case cases[] = {
        {API::D3D12, true, API::D3D12},
        {API::Vulkan, true, API::Vulkan},
        {API::Metal, false, API::Metal},
        {API::Automatic, true, API::Vulkan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.api));
        EXPECT_EQ(Config::isGraphicsAPISupported(c.api), c.supported);
        EXPECT_EQ(Config::resolveGraphicsAPI(c.api), c.resolved);
    }
}

// An antialiasing value of 5, outside the table, gives one sample, and the free function and the
// configuration overload agree in every case.
TEST(renderer_user_config, msaa_sample_counts) {
    using AA = Config::Antialiasing;
    const std::pair<AA, std::uint32_t> cases[] = {
        {AA::None, 1}, {AA::MSAA2X, 2}, {AA::MSAA4X, 4}, {AA::MSAA8X, 8}, {static_cast<AA>(5), 1}};
    for (const auto& [antialiasing, samples] : cases) {
        EXPECT_EQ(Plix::msaaSampleCountOf(antialiasing), samples);
        Config configuration;
        configuration.antialiasing = antialiasing;
        EXPECT_EQ(Plix::msaaSampleCount(configuration), samples);
    }
}

// "plix.json" in a user folder of its own.
class renderer_user_config_file : public testing::Test {
protected:
    // The user folder is a "plix" folder inside a fresh temporary folder; it does not exist yet,
    // so tests that write the file first create it themselves.
    renderer_user_config_file() { paths.setUserPath(folder.path() / "plix"); }

    std::filesystem::path file() const { return paths.userConfigPath; }
    // Returns the configuration file's path with a suffix appended: ".bak" for the kept copy of an
    // unreadable file, ".tmp" for the file written before the rename.
    std::filesystem::path sibling(const char* suffix) const {
        std::filesystem::path path = paths.userConfigPath;
        path += suffix;
        return path;
    }

    test_files::TempFolder folder{"user_config"};
    Plix::ApplicationPaths paths;
};

TEST_F(renderer_user_config_file, typo_keeps_the_users_file_as_backup) {
    // A doubled comma makes the file unreadable JSON.
    const std::string typo = "{\"configuration\": {\"filtering\": \"Nearest\",, \"developerMode\": true}}\n";
    std::filesystem::create_directories(paths.userPath);
    writeFile(file(), typo);

    Config configuration;
    testing::internal::CaptureStderr();
    // The failed load resets the configuration to defaults and copies the user's text, unchanged,
    // to the ".bak" file.
    EXPECT_FALSE(Plix::loadUserConfiguration(configuration, paths));
    // The output is discarded here; its text is already checked in load_and_validate_cases.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(configuration == Config());
    EXPECT_EQ(readFile(sibling(".bak")), typo);

    // What setup does next after a failed load.
    ASSERT_TRUE(Plix::saveUserConfiguration(configuration, paths));
    // The save replaces the unreadable file with the defaults, leaves the backup as it was and
    // leaves no ".tmp" file behind.
    EXPECT_EQ(readFile(file()), savedDefaults());
    EXPECT_EQ(readFile(sibling(".bak")), typo);
    EXPECT_FALSE(std::filesystem::exists(sibling(".tmp")));
}

TEST_F(renderer_user_config_file, save_creates_the_folder_and_reads_back) {
    Config configuration;
    configuration.filtering = Config::Filtering::Nearest;
    configuration.refreshRateTarget = 144;
    ASSERT_TRUE(Plix::saveUserConfiguration(configuration, paths));
    // The save created the user folder, which did not exist before.
    EXPECT_TRUE(std::filesystem::is_directory(paths.userPath));

    Config read;
    EXPECT_TRUE(Plix::loadUserConfiguration(read, paths));
    EXPECT_TRUE(read == configuration);
    // A load that succeeds makes no backup.
    EXPECT_FALSE(std::filesystem::exists(sibling(".bak")));
    EXPECT_FALSE(std::filesystem::exists(sibling(".tmp")));
}

TEST_F(renderer_user_config_file, save_puts_a_new_file_in_place_of_the_old) {
    std::filesystem::create_directories(paths.userPath);
    const std::string old = "{\"configuration\": {\"filtering\": \"Linear\"}}\n";
    writeFile(file(), old);
    // A reader of the old file keeps reading it whole: the old file was not
    // truncated and rewritten under it.
    std::ifstream reader(file(), std::ios::binary);
    // The reader was opened before the save, so it still holds the old file after the new one
    // takes its name.
    ASSERT_TRUE(Plix::saveUserConfiguration(Config(), paths));
    const std::string seen{std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()};
    EXPECT_EQ(seen, old);
    EXPECT_EQ(readFile(file()), savedDefaults());
}

// The file is put in place by a rename, and still keeps the permission bits
// (and for root the owner) it had: a private "plix.json" or inspector layout
// stays private.
TEST_F(renderer_user_config_file, save_keeps_the_files_bits_and_owner) {
    struct Row {
        const char* name;
        std::filesystem::perms bits;
        bool otherOwner; // another user and group, which only root can set
    };
    using std::filesystem::perms;
    // The rows cover a private file, one with set-group-id and sticky bits, and one owned by
    // another user and group.
    const Row rows[] = {
        {"private", perms::owner_read | perms::owner_write, false},
        {"set-group-id and sticky",
         perms::set_gid | perms::sticky_bit | perms::owner_read | perms::owner_write | perms::group_read, false},
        {"another user's", perms::owner_read | perms::owner_write | perms::others_read, true},
    };
    std::filesystem::create_directories(paths.userPath);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.otherOwner && geteuid() != 0) continue; // only root gives a file away
        writeFile(file(), "{}\n");
        if (row.otherOwner) {
            // Any user and group ids other than the caller's serve here; only root can hand the
            // file to them.
            ASSERT_EQ(chown(file().c_str(), 4242, 4343), 0);
        }
        std::filesystem::permissions(file(), row.bits);
        // A file system that does not keep the bits has none to keep.
        if (std::filesystem::status(file()).permissions() != row.bits) continue;
        struct stat before = {};
        ASSERT_EQ(stat(file().c_str(), &before), 0);

        ASSERT_TRUE(Plix::saveUserConfiguration(Config(), paths));
        EXPECT_EQ(readFile(file()), savedDefaults());
        EXPECT_EQ(std::filesystem::status(file()).permissions(), row.bits);
        struct stat after = {};
        ASSERT_EQ(stat(file().c_str(), &after), 0);
        // A different inode means a new file took the old one's name, rather than the old file
        // being rewritten in place.
        EXPECT_NE(after.st_ino, before.st_ino) << "not put in place by a rename";
        // Owner and group carry over to the new file, including after chown to another user when
        // running as root.
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_FALSE(std::filesystem::exists(sibling(".tmp")));
    }
}

TEST_F(renderer_user_config_file, failed_save_leaves_the_old_file) {
    std::filesystem::create_directories(paths.userPath);
    const std::string old = "{\"configuration\": {\"filtering\": \"Linear\"}}\n";
    writeFile(file(), old);
    // The temporary file's name taken by a folder: the new file cannot be made.
    std::filesystem::create_directory(sibling(".tmp"));
    // With a folder in the way, the ".tmp" file cannot be created, so the save fails before
    // touching the configuration file.
    EXPECT_FALSE(Plix::saveUserConfiguration(Config(), paths));
    EXPECT_EQ(readFile(file()), old);
}

TEST_F(renderer_user_config_file, missing_file_or_folder_reads_nothing) {
    Config configuration;
    configuration.filtering = Config::Filtering::Linear;
    // With no file, load fails but leaves the configuration as it was, unlike a parse failure,
    // which resets it; no backup is made.
    EXPECT_FALSE(Plix::loadUserConfiguration(configuration, paths));
    EXPECT_EQ(configuration.filtering, Config::Filtering::Linear);
    EXPECT_FALSE(std::filesystem::exists(sibling(".bak")));

    // These are default-constructed paths with no setUserPath call, and both load and save report
    // failure on them.
    const Plix::ApplicationPaths none;
    EXPECT_FALSE(Plix::loadUserConfiguration(configuration, none));
    EXPECT_FALSE(Plix::saveUserConfiguration(configuration, none));
}

} // namespace
