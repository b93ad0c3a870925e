// The renderer's user folder: where it lies, the paths in it, making it (or
// going on without it), and the file dialogs with their open flag.

#include "app/application_paths.h"
#include "app/file_dialog.h"

#include "saved_environment.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(user_folder, local_app_data_order) {
    // Each row sets the three variables and expects a folder: a non-empty LOCALAPPDATA wins, an
    // empty one falls through to XDG_DATA_HOME, with both unset HOME gets ".local/share" added,
    // and with nothing usable the result is an empty path.
    const test_env::SavedEnvironment saved{"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
    struct Case {
        const char* local;
        const char* xdg;
        const char* home;
        const char* folder;
    };
    const Case cases[] = {
        {"/l/app", "/x/data", "/home/u", "/l/app/plix"},
        {"", "/x/data", "/home/u", "/x/data/plix"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/plix"},
        {nullptr, "", "", ""},
    };
    // A null value unsets the variable, so the table can tell an unset variable (row 3) from one
    // set to an empty string (row 2).
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        set("LOCALAPPDATA", c.local);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(Plix::getLocalAppDataPath(Plix::ApplicationConfiguration()), fs::path(c.folder));
    }
    // The last row left LOCALAPPDATA unset, so it is set again before the appId check.
    setenv("LOCALAPPDATA", "/l/app", 1);
    Plix::ApplicationConfiguration other;
    other.appId = "other";
    // The folder's last part follows appId: the default configuration gives "plix", and "other"
    // gives "/l/app/other".
    EXPECT_EQ(Plix::getLocalAppDataPath(other), fs::path("/l/app/other"));
}

TEST(user_folder, paths_in_the_folder) {
    Plix::ApplicationPaths paths;
    // setUserPath derives both file paths inside the folder, so a maintainer changing a file name
    // must change these expectations too.
    paths.setUserPath("/home/u/.local/share/plix");
    EXPECT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.userPath, fs::path("/home/u/.local/share/plix"));
    EXPECT_EQ(paths.userConfigPath, fs::path("/home/u/.local/share/plix/plix.json"));
    EXPECT_EQ(paths.imguiPath, fs::path("/home/u/.local/share/plix/plix-imgui.ini"));

    Plix::ApplicationPaths none;
    // An empty user path leaves every derived path empty as well, and isEmpty reports it.
    none.setUserPath({});
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(none.userConfigPath.empty());
    EXPECT_TRUE(none.imguiPath.empty());
    EXPECT_TRUE(Plix::openUserFolder({}).isEmpty());
}

// ensureDirectory must accept an existing folder as it is, and a symlink to one, while
// openUserFolder makes a missing folder and its missing parent.
TEST(user_folder, ensure_directory_keeps_or_makes_the_folder) {
    const test_files::TempFolder folder("user_folder");
    std::ofstream(folder.path() / "kept") << "x";

    Plix::ApplicationPaths existing;
    existing.setUserPath(folder.path());
    EXPECT_TRUE(Plix::ensureDirectory(existing));
    // "kept" is still the only entry, so ensureDirectory added nothing to an existing folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    fs::create_directory_symlink(folder.path(), folder.path() / "link");
    Plix::ApplicationPaths linked;
    linked.setUserPath(folder.path() / "link");
    EXPECT_TRUE(Plix::ensureDirectory(linked));
    // The link must stay a link, not be replaced by a real directory.
    EXPECT_TRUE(fs::is_symlink(folder.path() / "link"));

    // Neither "a" nor "a/plix" exists yet, so both levels have to be made.
    const Plix::ApplicationPaths made = Plix::openUserFolder(folder.path() / "a" / "plix");
    EXPECT_EQ(made.userConfigPath, folder.path() / "a" / "plix" / "plix.json");
    EXPECT_TRUE(fs::is_directory(folder.path() / "a" / "plix"));
}

TEST(user_folder, unusable_folder_gives_one_line_and_no_paths) {
    const test_files::TempFolder folder("user_folder");
    struct Case {
        const char* name;
        fs::path userPath;
    };
    // A regular file named "plix" blocks the folder itself in the first row and its child in the
    // second.
    std::ofstream(folder.path() / "plix") << "not a folder";
    const Case cases[] = {
        {"a file in its place", folder.path() / "plix"},
        {"a file as its parent", folder.path() / "plix" / "inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const Plix::ApplicationPaths paths = Plix::openUserFolder(c.userPath);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(paths.isEmpty());
        EXPECT_TRUE(paths.userConfigPath.empty());
        // Counting newlines checks that a failure gives one message, not one for each failed step.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(c.userPath.string()), std::string::npos) << errors;
    }
    // The blocking file must survive both attempts.
    EXPECT_TRUE(fs::is_regular_file(folder.path() / "plix"));
}

// Answers each dialog with a given path and notes what it saw while open.
class ScriptedChooser final : public Plix::FileDialog::Chooser {
public:
    explicit ScriptedChooser(fs::path answer) : answer_(std::move(answer)) {}
    fs::path chooseFolder() override { return answer("folder", {}); }
    fs::path chooseFileToOpen(const Plix::FileDialog::Filters& filters) override { return answer("open", filters); }
    fs::path chooseFileToSave(const Plix::FileDialog::Filters& filters) override { return answer("save", filters); }

    // dialog must be set before any choose call, because answer reads its isOpen flag.
    const Plix::FileDialog* dialog = nullptr;
    std::string kind;
    bool openSeen = false;
    Plix::FileDialog::Filters filtersSeen;
    bool fail = false;

private:
    // The call is recorded before the throw, so a failing run still shows which dialog ran and
    // whether the flag was up.
    fs::path answer(const char* shown, const Plix::FileDialog::Filters& filters) {
        kind = shown;
        openSeen = dialog->isOpen();
        filtersSeen = filters;
        if (fail) throw std::runtime_error("dialog failed");
        return answer_;
    }
    fs::path answer_;
};

// Pairs the kind the chooser should report with a call of the matching FileDialog method, so each
// test covers all three dialogs in one loop.
struct DialogRun {
    const char* kind;
    fs::path (*run)(Plix::FileDialog&, const Plix::FileDialog::Filters&);
};

const DialogRun dialogRuns[] = {
    {"folder", [](Plix::FileDialog& d, const Plix::FileDialog::Filters&) { return d.openFolder(); }},
    {"open", [](Plix::FileDialog& d, const Plix::FileDialog::Filters& f) { return d.openFile(f); }},
    {"save", [](Plix::FileDialog& d, const Plix::FileDialog::Filters& f) { return d.saveFile(f); }},
};

TEST(user_folder, dialogs_raise_the_flag_only_while_open) {
    const Plix::FileDialog::Filters filters = {{"Texture pack", {"rtz", "zip"}}, {"JSON", {"json"}}};
    // The empty answer checks that an empty result is passed back unchanged, like a chosen path.
    for (const char* answer : {"/packs/chosen.rtz", ""}) {
        for (const DialogRun& run : dialogRuns) {
            SCOPED_TRACE(std::string(run.kind) + " answering \"" + answer + "\"");
            auto chooser = std::make_unique<ScriptedChooser>(answer);
            // seen is kept to read the chooser back after ownership moves into dialog, and
            // dialog's address only exists once it is built, so the link is set afterwards.
            ScriptedChooser& seen = *chooser;
            Plix::FileDialog dialog(std::move(chooser));
            seen.dialog = &dialog;
            EXPECT_FALSE(dialog.isOpen());
            EXPECT_EQ(run.run(dialog, filters), fs::path(answer));
            EXPECT_EQ(seen.kind, run.kind);
            EXPECT_TRUE(seen.openSeen);
            EXPECT_FALSE(dialog.isOpen());
            // openFolder takes no filters, so only the open and save dialogs are checked for them.
            if (std::string(run.kind) != "folder") {
                ASSERT_EQ(seen.filtersSeen.size(), 2u);
                EXPECT_EQ(seen.filtersSeen[0].name, "Texture pack");
                EXPECT_EQ(seen.filtersSeen[1].extensions, std::vector<std::string>{"json"});
            }
        }
    }
}

// The chooser throws while the dialog is open: the exception must reach the caller and the flag
// must still come down.
TEST(user_folder, failed_dialog_lowers_the_flag) {
    for (const DialogRun& run : dialogRuns) {
        SCOPED_TRACE(run.kind);
        auto chooser = std::make_unique<ScriptedChooser>("/never");
        chooser->fail = true;
        chooser->dialog = nullptr;
        ScriptedChooser& seen = *chooser;
        Plix::FileDialog dialog(std::move(chooser));
        seen.dialog = &dialog;
        EXPECT_THROW(run.run(dialog, {}), std::runtime_error);
        EXPECT_FALSE(dialog.isOpen());
    }
}

// With no display variables set, each platform chooser returns outcome none and an empty path.
TEST(user_folder, desktop_dialogs_without_a_display_choose_nothing) {
    const test_env::SavedEnvironment saved{"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"};
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("GDK_BACKEND");
    const std::vector<platform::FileFilter> filters = {{"JSON", {"json"}}};
    using Outcome = platform::FileChoice::Outcome;
    const platform::FileChoice choices[] = {
        platform::choose_existing_file("Open", filters),
        platform::choose_file_to_save("Save", filters),
        platform::choose_folder("Folder"),
    };
    for (const platform::FileChoice& choice : choices) {
        EXPECT_EQ(choice.outcome, Outcome::none);
        EXPECT_TRUE(choice.path.empty());
    }

    // A FileDialog built without a chooser also gives empty paths for all three dialogs and leaves
    // the flag down.
    Plix::FileDialog dialog;
    for (const DialogRun& run : dialogRuns) {
        SCOPED_TRACE(run.kind);
        EXPECT_TRUE(run.run(dialog, filters).empty());
        EXPECT_FALSE(dialog.isOpen());
    }
}

} // namespace
