// Files from the user that are far from anything the program writes stay
// readable in what the program says of them, and cannot push out what is
// the program's own: config.toml with hundreds of thousands of unknown keys,
// config.toml keys and values holding NUL and other control characters, an
// inspector layout with more than a thousand sections of other windows
// before the program's own, and layouts of megabytes with the program's own
// at their start, middle and end.

#include "config.h"

#include "app/application.h"
#include "app/present_queue.h"
#include "inspector/imgui_layout.h"
#include "inspector/inspector.h"
#include "recording_render_device.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kScancodeF1 = 58;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; i++)
        text += piece;
    return text;
}

// A data folder with the renderer's user folder in it, as the program has.
class user_file_limits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        fs::create_directories(data / "plix");
    }

    // load_config as main calls it; its warnings.
    std::string config_warnings() const {
        const char* argv[] = {"CorvaneRecompiled"};
        testing::internal::CaptureStderr();
        cvrecomp::load_config(1, argv, data);
        return testing::internal::GetCapturedStderr();
    }

    // An application as the program's, with developer mode, a recording
    // device and no window, whose F1 opens the inspector on the layout file
    // of its user folder.
    std::unique_ptr<Plix::Application> make_application(std::ostream& errors) const {
        Plix::ApplicationConfiguration configuration;
        configuration.useDefaultUserPath = false;
        configuration.userPath = data / "plix";
        configuration.useConfigurationFile = false;
        auto application = std::make_unique<Plix::Application>(Plix::Application::Core{}, configuration);
        application->errorStream = &errors;
        application->userConfig.developerMode = true;
        application->resolvedGraphicsAPI = Plix::UserConfiguration::GraphicsAPI::Vulkan;
        application->device = std::make_unique<render_double::RecordingRenderDevice>();
        application->presentQueue = std::make_unique<Plix::PresentQueue>();
        return application;
    }

    // Opens the inspector with F1, draws the game editor's window for two
    // frames (a new window shows from its second) and closes it again;
    // where the window stood, and where ImGui's own window for what is
    // drawn outside any window stood when asked for.
    ImVec2 open_and_close_overlay(Plix::Application& application, ImVec2* fallback = nullptr) const {
        EXPECT_TRUE(application.handleDeveloperKey(kScancodeF1));
        Plix::Inspector* inspector = application.presentQueue->inspector.get();
        if (inspector == nullptr) {
            ADD_FAILURE() << "F1 opened no inspector";
            return {};
        }
        ImGui::GetIO().DisplaySize = ImVec2(1280.0f, 720.0f);
        for (int frame = 0; frame < 2; frame++) {
            inspector->newFrame();
            ImGui::Begin(Plix::kGameEditorWindow);
            ImGui::Text("frame");
            ImGui::End();
            inspector->endFrame();
        }
        const ImGuiWindow* editor = ImGui::FindWindowByName(Plix::kGameEditorWindow);
        const ImVec2 position = editor != nullptr ? editor->Pos : ImVec2(-1.0f, -1.0f);
        if (fallback != nullptr) {
            const ImGuiWindow* window = ImGui::FindWindowByName(Plix::kImGuiFallbackWindow);
            *fallback = window != nullptr ? window->Pos : ImVec2(-1.0f, -1.0f);
        }
        EXPECT_TRUE(application.handleDeveloperKey(kScancodeF1));
        EXPECT_EQ(application.presentQueue->inspector, nullptr);
        return position;
    }

public:
    // The checks of the table's rows, each on its file.
    void expect_unknown_keys_named_and_counted(const fs::path& file) const;
    void expect_control_characters_escaped(const fs::path& file) const;
    void expect_own_layout_kept_and_file_shrunk(const fs::path& file) const;
    void expect_own_layout_read_from_a_huge_file(const fs::path& file) const;

protected:
    test_files::TempFolder root{"user_file_limits"};
    fs::path data = root.path() / "data";
};

constexpr std::size_t many_keys = 400000;

// One line, a few keys named in the file's key order, the rest counted:
// 400,000 keys once made one line of megabytes.
void user_file_limits::expect_unknown_keys_named_and_counted(const fs::path& file) const {
    const std::string warnings = config_warnings();
    ASSERT_EQ(count_of(warnings, "\n"), 1u) << warnings.substr(0, 2000);
    ASSERT_LT(warnings.size(), 1024u) << warnings.substr(0, 2000);
    const std::regex form("\\[config\\] warning: unknown key\\(s\\) in (.*): (.*) and ([0-9]+) more \\(ignored\\)\n");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(warnings, parts, form)) << warnings;
    EXPECT_EQ(parts[1], file.string());
    // The keys come in byte order: the first of them, one after another.
    const std::string names = parts[2];
    std::size_t named = 0;
    std::string expected;
    while (expected.size() < names.size()) {
        char key[32];
        std::snprintf(key, sizeof key, "%sunknown_setting_%06zu", named == 0 ? "" : ", ", named);
        expected += key;
        named++;
    }
    EXPECT_EQ(names, expected);
    EXPECT_GE(named, 3u) << "a few keys are named";
    EXPECT_EQ(named + std::stoul(parts[3]), many_keys);
}

// A NUL no longer ends the warning's text there; control characters reach
// the terminal escaped, and a huge key or value is cut (at a character, not
// inside one).
void user_file_limits::expect_control_characters_escaped(const fs::path& file) const {
    const std::string warnings = config_warnings();
    const std::string expected =
        "[config] warning: profile.active = \"vanilla\\0custom\" is not one of vanilla|enhanced|custom; using the "
        "default (enhanced)\n"
        "[config] warning: input.stick_curve = \"" +
        repeated("\u20ac", 21) +
        "...\" is not a number; using the default 1\n"
        "[config] warning: input.mouse_mode = \"velocity\\0\\r\\n\" is not one of positional|velocity; using "
        "positional\n"
        "[config] warning: unknown key(s) in " +
        file.string() + ": key\\0with\\x1B[2Jcontrols, " + repeated("k", 64) + "... (ignored)\n";
    EXPECT_EQ(warnings, expected);
}

// The program's own window keeps its place although a thousand and more
// sections of other windows come before it, with one line for those
// dropped; the file saved when the overlay closes is back under the cap, so
// the next opening drops nothing and keeps the place again.
void user_file_limits::expect_own_layout_kept_and_file_shrunk(const fs::path& file) const {
    const std::size_t before = fs::file_size(file);
    std::ostringstream errors;
    const std::unique_ptr<Plix::Application> application = make_application(errors);

    const ImVec2 first = open_and_close_overlay(*application);
    EXPECT_EQ(first.x, 200.0f);
    EXPECT_EQ(first.y, 100.0f);
    // 1,100 others, and 1,023 beside the game editor's own.
    EXPECT_EQ(errors.str(), "Inspector layout \"" + file.string() +
                                "\": 77 sections of other windows dropped: a layout keeps 1024 sections at most, "
                                "the inspector's own first.\n");

    const std::string written = file_text(file);
    EXPECT_LT(written.size(), before);
    EXPECT_LE(count_of("\n" + written, "\n[Window]["), Plix::kLayoutSectionCap);
    EXPECT_NE(written.find("[Window][Game editor]\nPos=200,100\nSize=300,200\n"), std::string::npos);
    EXPECT_NE(written.find("[Window][Other window 0000]\n"), std::string::npos) << "others are kept up to the cap";

    errors.str("");
    const ImVec2 second = open_and_close_overlay(*application);
    EXPECT_EQ(second.x, 200.0f);
    EXPECT_EQ(second.y, 100.0f);
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(file_text(file), written);
}

constexpr std::size_t huge_layout_others = 100000;

// A layout of megabytes, far past the 256 KiB a layout may have, is read for
// the program's own windows wherever it holds them: both keep their places,
// the file is saved back under the caps with them first, and the one line
// that tells of the file comes once, not again at the next opening.
void user_file_limits::expect_own_layout_read_from_a_huge_file(const fs::path& file) const {
    const std::uintmax_t before = fs::file_size(file);
    std::ostringstream errors;
    const std::unique_ptr<Plix::Application> application = make_application(errors);
    const std::string named = "Inspector layout \"" + file.string() + "\": ";
    // The two own windows and 1,022 others are kept.
    const std::string told = named + std::to_string(before) +
                             " bytes, over the 262144 a layout may have; the inspector's own windows and the first "
                             "others up to 262144 bytes are kept, and the file is saved back with them.\n" +
                             named + std::to_string(huge_layout_others - 1022) +
                             " sections of other windows dropped: a layout keeps 1024 sections at most, the "
                             "inspector's own first.\n";

    for (int opening = 0; opening < 3; opening++) {
        SCOPED_TRACE(opening);
        errors.str("");
        ImVec2 fallback;
        const ImVec2 editor = open_and_close_overlay(*application, &fallback);
        EXPECT_EQ(editor.x, 200.0f);
        EXPECT_EQ(editor.y, 100.0f);
        EXPECT_EQ(fallback.x, 40.0f);
        EXPECT_EQ(fallback.y, 30.0f);
        EXPECT_EQ(errors.str(), opening == 0 ? told : "");

        const std::string written = file_text(file);
        EXPECT_LE(written.size(), Plix::kLayoutFileCap);
        EXPECT_LE(count_of("\n" + written, "\n[Window]["), Plix::kLayoutSectionCap);
        const std::size_t own_editor = written.find("[Window][Game editor]\nPos=200,100\nSize=300,200\n");
        const std::size_t own_fallback = written.find("[Window][Debug##Default]\nPos=40,30\nSize=400,400\n");
        const std::size_t first_other = written.find("[Window][Other window ");
        EXPECT_NE(first_other, std::string::npos) << "others are kept up to the caps";
        EXPECT_LT(own_editor, first_other) << written.substr(0, 400);
        EXPECT_LT(own_fallback, first_other) << written.substr(0, 400);
    }
}

// `others` sections of other windows with the two own windows' sections
// after the first `at` of them.
std::string huge_layout(std::size_t others, std::size_t at) {
    std::string text;
    for (std::size_t i = 0; i <= others; i++) {
        if (i == at)
            text += "[Window][Game editor]\nPos=200,100\nSize=300,200\nCollapsed=0\n\n"
                    "[Window][Debug##Default]\nPos=40,30\nSize=400,400\nCollapsed=0\n\n";
        if (i == others) break;
        char section[80];
        std::snprintf(section, sizeof section, "[Window][Other window %06zu]\nPos=1,1\nSize=10,10\nCollapsed=0\n\n", i);
        text += section;
    }
    return text;
}

TEST_F(user_file_limits, user_files_stay_readable_and_keep_the_programs_own) {
    struct Row {
        const char* name;
        fs::path file; // in the data folder
        std::string text;
        void (user_file_limits::*expect)(const fs::path& file) const;
    };
    std::string keys;
    for (std::size_t i = 0; i < many_keys; i++) {
        char line[48];
        std::snprintf(line, sizeof line, "unknown_setting_%06zu = 1\n", i);
        keys += line;
    }
    std::string layout;
    for (int i = 0; i < 1100; i++) {
        char section[64];
        std::snprintf(section, sizeof section, "[Window][Other window %04d]\nPos=1,1\nSize=10,10\nCollapsed=0\n\n", i);
        layout += section;
    }
    layout += "[Window][Game editor]\nPos=200,100\nSize=300,200\nCollapsed=0\n\n";
    const Row rows[] = {
        {"config.toml with 400,000 unknown keys", "config.toml", keys,
         &user_file_limits::expect_unknown_keys_named_and_counted},
        {"config.toml keys and values with control characters", "config.toml",
         "\"key\\u0000with\\u001b[2Jcontrols\" = 1\n\"" + repeated("k", 100000) +
             "\" = 2\n"
             "[profile]\nactive = \"vanilla\\u0000custom\"\n"
             "[input]\nstick_curve = \"" +
             repeated("\u20ac", 30000) + "\"\nmouse_mode = \"velocity\\u0000\\r\\n\"\n",
         &user_file_limits::expect_control_characters_escaped},
        {"a layout of 1,101 sections, the program's own last", fs::path("plix") / "plix-imgui.ini", layout,
         &user_file_limits::expect_own_layout_kept_and_file_shrunk},
        {"a layout of 6 MB, the program's own first", fs::path("plix") / "plix-imgui.ini",
         huge_layout(huge_layout_others, 0), &user_file_limits::expect_own_layout_read_from_a_huge_file},
        {"a layout of 6 MB, the program's own in the middle", fs::path("plix") / "plix-imgui.ini",
         huge_layout(huge_layout_others, huge_layout_others / 2),
         &user_file_limits::expect_own_layout_read_from_a_huge_file},
        {"a layout of 6 MB, the program's own last", fs::path("plix") / "plix-imgui.ini",
         huge_layout(huge_layout_others, huge_layout_others),
         &user_file_limits::expect_own_layout_read_from_a_huge_file},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = data / row.file;
        std::ofstream(file, std::ios::binary) << row.text;
        (this->*row.expect)(file);
        fs::remove(file);
    }
}

} // namespace
