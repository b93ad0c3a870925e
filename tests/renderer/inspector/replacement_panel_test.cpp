// The texture replacement panel over headless ImGui frames, with a texture
// cache double and a file dialog that answers from a queue. Items are
// pressed through ImGui's own activation (the ids it derives from the
// labels); what the panel shows is read from ImGui's text log of the frame.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/file_dialog.h"
#include "editor/replacement_panel.h"
#include "headless_imgui.h"
#include "imgui_pointer.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Plix::ReplacementOperation;
using Plix::ReplacementShift;

// Begin uses this name and the ids below are hashed from it, so both must stay equal for
// ActivateItem to reach the panel's items.
constexpr const char* kWindow = "Draw call";

// Takes the platform dialog's place: only chooseFileToOpen answers, taking paths in order from a
// queue and returning an empty path, which the panel treats as a cancel, once the queue is empty;
// the folder and save choosers always return an empty path.
class QueuedChooser final : public Plix::FileDialog::Chooser {
public:
    // Holds references into the fixture; the fixture declares the queue and the log before the
    // dialog that owns this chooser, so both outlive it.
    QueuedChooser(std::deque<fs::path>& answers, std::vector<Plix::FileDialog::Filters>& shown)
        : answers(answers), shown(shown) {}
    fs::path chooseFolder() override { return {}; }
    fs::path chooseFileToOpen(const Plix::FileDialog::Filters& filters) override {
        // Filters are logged before the queue is checked, so a cancelled choice still shows that
        // the dialog was opened.
        shown.push_back(filters);
        if (answers.empty()) return {};
        fs::path answer = answers.front();
        answers.pop_front();
        return answer;
    }
    fs::path chooseFileToSave(const Plix::FileDialog::Filters&) override { return {}; }

private:
    std::deque<fs::path>& answers;
    std::vector<Plix::FileDialog::Filters>& shown;
};

// One call of the cache's addReplacement, with the arguments as the panel passed them.
struct Added {
    std::uint64_t hash;
    std::string path;
    ReplacementShift shift;
};

// A window's id is its name hashed from seed 0; an item made straight in the window, with no id
// pushed, has its label hashed with the window's id as seed.
ImGuiID windowId() { return ImHashStr(kWindow, 0, 0); }
ImGuiID itemId(const char* label) { return ImHashStr(label, 0, windowId()); }
// A combo's entries sit in its popup window rather than in the panel's, so their labels are hashed
// under that popup window's id.
ImGuiID comboItemId(const char* label) { return ImHashStr(label, 0, ImHashStr("##Combo_00", 0, 0)); }

class ReplacementPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(pack.path().empty());
        packDirectory = pack.path() / "pack";
        fs::create_directories(packDirectory / "textures");
        // The sibling folder next to the pack gives paths that leave the pack, directly or through
        // .., in the file test.
        fs::create_directories(pack.path() / "sibling");
        dialog = std::make_unique<Plix::FileDialog>(std::make_unique<QueuedChooser>(answers, dialogs));

        context.fileDialog = dialog.get();
        // Each callback reads the fixture's field when called, so a test changes the field and the
        // next frame shows the change; findReplacement ignores the hash and returns whatever entry
        // holds.
        context.cache.loadedAsSingleDirectory = [this] { return singleDirectory; };
        context.cache.databaseHashVersion = [this] { return hashVersion; };
        context.cache.packDirectory = [this] { return packDirectory; };
        context.cache.findReplacement = [this](std::uint64_t) { return entry; };
        context.cache.addReplacement = [this](std::uint64_t hash, const std::string& path, ReplacementShift shift) {
            added.push_back({hash, path, shift});
            // Every add succeeds, so an error popup in the file test can only come from the
            // panel's own check of the chosen path.
            return true;
        };
        context.cache.setReplacementShift = [this](std::uint64_t, ReplacementShift shift) { shifts.push_back(shift); };
        context.cache.setReplacementOperation = [this](std::uint64_t, ReplacementOperation operation) {
            operations.push_back(operation);
        };
        frame();
        frame(); // a new window is placed from its second frame
    }

    // One frame of the panel for `hash`; its text log is the last clipboard
    // entry, anything before it in the frame was copied by the panel.
    void frame() {
        imgui.clipboard.clear();
        ImGui::NewFrame();
        // Large enough that nothing of the panel is clipped.
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1000.0f, 600.0f));
        ImGui::Begin(kWindow);
        ImGui::LogToClipboard();
        // Half is the shift the panel is given for new entries; the file test expects it on every
        // added entry.
        Plix::drawTextureReplacementPanel(context, hash, ReplacementShift::Half);
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        // With the log written last, the text is empty only when the frame logged nothing.
        text = imgui.clipboard.empty() ? "" : imgui.clipboard.back();
    }

    void activate(ImGuiID id) {
        // The activation takes effect in the next NewFrame, where the item reads as pressed.
        ImGui::ActivateItem(id);
        frame();
        frame(); // a popup opened by the press shows from the next frame
    }

    void closePopups() {
        // ClosePopupToLevel(0) closes every open popup; the frame after it lets ImGui drop them.
        if (GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, true);
        frame();
    }

    // A point on a combo's box, found by opening it through ImGui's
    // activation (which does not ask whether the item is disabled): its
    // list opens right below the box. The list is closed again.
    ImVec2 comboPoint(const char* label) {
        activate(itemId(label));
        const ImVec2 point = imgui_pointer::openComboBoxPoint();
        closePopups();
        return point;
    }

    // Whether a left click there opens a popup.
    bool clickOpensPopup(ImVec2 position) {
        imgui_pointer::click(position, ImGuiMouseButton_Left, [this] { frame(); });
        // Any open popup counts, not only the combo's list.
        const bool opened = GImGui->OpenPopupStack.Size > 0;
        closePopups();
        return opened;
    }

    // The panel opens its popups from the window, so their ids are their names hashed under the
    // window's id.
    bool popupOpen(const char* name) const { return ImGui::IsPopupOpen(ImHashStr(name, 0, windowId()), 0); }

    headless_imgui::HeadlessImGui imgui{ImVec2(1280.0f, 720.0f)};
    test_files::TempFolder pack{"replacement_panel"};
    fs::path packDirectory;
    std::deque<fs::path> answers;
    std::vector<Plix::FileDialog::Filters> dialogs;
    std::unique_ptr<Plix::FileDialog> dialog;
    Plix::ReplacementPanelContext context;
    bool singleDirectory = true;
    // Version 5 is one the panel accepts; the outdated test lowers it to 4.
    std::uint32_t hashVersion = 5;
    // Empty: the texture has no replacement, which is what the first test checks.
    std::optional<Plix::ReplacementTexture> entry;
    std::vector<Added> added;
    std::vector<ReplacementShift> shifts;
    std::vector<ReplacementOperation> operations;
    std::uint64_t hash = 0x0123456789abcdefull;
    std::string text;
};

TEST_F(ReplacementPanelTest, a_texture_without_replacement_shows_the_hash_line_and_two_buttons) {
    EXPECT_NE(text.find("Hash: 0x0123456789abcdef"), std::string::npos) << text;
    EXPECT_NE(text.find("Replace"), std::string::npos);
    EXPECT_NE(text.find("Copy hash"), std::string::npos);
    EXPECT_EQ(text.find("Replacement:"), std::string::npos) << text;
    EXPECT_EQ(text.find("Shift"), std::string::npos) << text;
    EXPECT_EQ(text.find("Properties"), std::string::npos) << text;
}

TEST_F(ReplacementPanelTest, copy_hash_copies_sixteen_digits_without_prefix) {
    hash = 0x1234;
    ImGui::ActivateItem(itemId("Copy hash"));
    frame();
    // Two entries: the hash the button copied, then the frame's text log.
    ASSERT_EQ(imgui.clipboard.size(), 2u);
    // 0x1234 is padded with zeros to sixteen digits and has no 0x prefix.
    EXPECT_EQ(imgui.clipboard[0], "0000000000001234");
}

TEST_F(ReplacementPanelTest, a_zip_pack_opens_the_directory_only_popup_and_disables_the_properties) {
    singleDirectory = false;
    entry = Plix::ReplacementTexture{
        "textures/wall.png", {"0123456789abcdef", ""}, ReplacementOperation::Stall, ReplacementShift::None};
    frame();
    EXPECT_NE(text.find("Replacement: textures/wall.png"), std::string::npos) << text;
    EXPECT_NE(text.find("Properties can only be edited when loading a texture pack as a single directory."),
              std::string::npos);
    // A click on a disabled combo does not open it; on an enabled one it does.
    const ImVec2 shiftBox = comboPoint("Shift");
    // A negative point would mean the combo's list was not found below its box.
    ASSERT_GE(shiftBox.x, 0.0f);
    EXPECT_FALSE(clickOpensPopup(shiftBox));
    singleDirectory = true;
    EXPECT_TRUE(clickOpensPopup(shiftBox));
    // Back to a zip pack, so Replace takes the directory-only path below.
    singleDirectory = false;

    activate(itemId("Replace"));
    EXPECT_TRUE(popupOpen("Replace directory only"));
    EXPECT_FALSE(popupOpen("Replace outdated"));
    // The file dialog never opened, and nothing was added or shifted.
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(shifts.empty());
}

TEST_F(ReplacementPanelTest, an_outdated_database_opens_its_popup_until_closed) {
    hashVersion = 4;
    activate(itemId("Replace"));
    EXPECT_TRUE(popupOpen("Replace outdated"));
    EXPECT_FALSE(popupOpen("Replace directory only"));
    EXPECT_TRUE(dialogs.empty());
    frame();
    EXPECT_TRUE(popupOpen("Replace outdated")) << "stays open";
    // The popup is a window of its own, named by its title from seed 0, so its Close button is
    // hashed under that window's id rather than the panel's.
    const ImGuiID popupWindow = ImHashStr("Replace outdated", 0, 0);
    ImGui::ActivateItem(ImHashStr("Close##replaceOutdated", 0, popupWindow));
    // One frame presses Close, the next lets the popup close.
    frame();
    frame();
    EXPECT_FALSE(popupOpen("Replace outdated"));
}

TEST_F(ReplacementPanelTest, a_chosen_file_is_added_only_from_inside_the_pack_folder) {
    struct Row {
        const char* name;
        fs::path file;
        const char* expected; // nullptr: the error popup, nothing added
    };
    const fs::path root = pack.path();
    // Only the folders exist, none of these files, so each result rests on the chosen path alone;
    // through .. resolves to the pack's own floor.dds, while sibling through the pack leaves it.
    const Row rows[] = {
        {"in a subfolder", packDirectory / "textures" / "wall.png", "textures/wall.png"},
        {"through ..", packDirectory / "textures" / ".." / "floor.dds", "floor.dds"},
        {"sibling folder", root / "sibling" / "wall.png", nullptr},
        {"sibling through the pack", packDirectory / ".." / "sibling" / "wall.png", nullptr},
        {"outside the pack's file system", fs::path("/proc/self/status"), nullptr},
        {"the folder itself", packDirectory, nullptr},
    };
    for (const Row& row : rows) {
        added.clear();
        // Each row starts with no open error popup and exactly one queued answer.
        closePopups();
        answers = {row.file};
        activate(itemId("Replace"));
        if (row.expected != nullptr) {
            ASSERT_EQ(added.size(), 1u) << row.name;
            EXPECT_EQ(added[0].path, row.expected) << row.name;
            EXPECT_EQ(added[0].hash, hash) << row.name;
            // The added shift is the one drawTextureReplacementPanel was given, not one chosen in
            // the panel.
            EXPECT_EQ(added[0].shift, ReplacementShift::Half) << row.name;
            EXPECT_FALSE(popupOpen("Replace error")) << row.name;
        } else {
            EXPECT_TRUE(added.empty()) << row.name;
            EXPECT_TRUE(popupOpen("Replace error")) << row.name;
        }
    }
    ASSERT_FALSE(dialogs.empty());
    // The first open offered one filter, with dds and png.
    ASSERT_EQ(dialogs[0].size(), 1u);
    EXPECT_EQ(dialogs[0][0].name, "Image Files");
    EXPECT_EQ(dialogs[0][0].extensions, (std::vector<std::string>{"dds", "png"}));

    // Cancelling does nothing.
    closePopups();
    // Every row used up its answer, so the queue is empty and the chooser cancels.
    added.clear();
    activate(itemId("Replace"));
    EXPECT_TRUE(added.empty());
    EXPECT_FALSE(popupOpen("Replace error"));
}

TEST_F(ReplacementPanelTest, the_combos_set_the_entry_shift_and_operation) {
    // A single-directory pack with an entry, so the combos are enabled and the notice is absent.
    entry = Plix::ReplacementTexture{
        "wall.png", {"0123456789abcdef", ""}, ReplacementOperation::Stream, ReplacementShift::Auto};
    frame();
    EXPECT_EQ(text.find("Properties can only"), std::string::npos);
    activate(itemId("Shift"));
    // Choosing None from the Shift combo reaches setReplacementShift once, with None.
    activate(comboItemId("None"));
    EXPECT_EQ(shifts, (std::vector<ReplacementShift>{ReplacementShift::None}));
    activate(itemId("Operation"));
    activate(comboItemId("Stall"));
    EXPECT_EQ(operations, (std::vector<ReplacementOperation>{ReplacementOperation::Stall}));
    // Choosing the entry's own value changes nothing.
    activate(itemId("Operation"));
    // Stream is already the entry's operation, so the list of set operations stays at one.
    activate(comboItemId("Stream"));
    EXPECT_EQ(operations.size(), 1u);
}

} // namespace
