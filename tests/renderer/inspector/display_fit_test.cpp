// Overlay windows kept within reach on the display: the fitting of a
// rectangle, worked out by hand, and one window through headless ImGui
// frames, its place read back from ImGui (where a layout put it, where the
// user moved it, a display made smaller or minimised, a collapsed window).

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <sstream>
#include <string>

#include "headless_imgui.h"
#include "inspector/display_fit.h"

namespace {

using Plix::WindowRect;

// ImGui's DisplaySafeAreaPadding, which the window keeps from the edges.
const ImVec2 kMargin(3.0f, 3.0f);

bool same(const WindowRect& a, const WindowRect& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.size.x == b.size.x && a.size.y == b.size.y;
}

std::string text(const WindowRect& rect) {
    std::ostringstream out;
    out << "(" << rect.pos.x << ", " << rect.pos.y << ") " << rect.size.x << " x " << rect.size.y;
    return out.str();
}

TEST(DisplayFit, rectangles_are_moved_in_and_shrunk_only_as_far_as_they_must) {
    struct Row {
        const char* name;
        WindowRect wanted;
        ImVec2 display;
        WindowRect fitted;
    };
    const Row rows[] = {
        {"within", {{60, 60}, {700, 600}}, {1280, 720}, {{60, 60}, {700, 600}}},
        {"on the edges", {{0, 0}, {800, 600}}, {800, 600}, {{0, 0}, {800, 600}}},
        // 600 - 3 - 500 = 97
        {"past the foot", {{60, 200}, {700, 500}}, {800, 600}, {{60, 97}, {700, 500}}},
        {"past the right edge", {{300, 60}, {700, 400}}, {800, 600}, {{97, 60}, {700, 400}}},
        {"left of and above the display", {{-50, -20}, {300, 200}}, {800, 600}, {{3, 3}, {300, 200}}},
        // 600 - 2 x 3 = 594 tall, from the margin.
        {"taller than the display", {{60, 60}, {700, 650}}, {800, 600}, {{60, 3}, {700, 594}}},
        {"larger than the display", {{10, 10}, {2000, 2000}}, {800, 600}, {{3, 3}, {794, 594}}},
        {"no display", {{60, 60}, {700, 600}}, {0, 0}, {{60, 60}, {700, 600}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const WindowRect fitted = Plix::fitWithinDisplay(row.wanted, row.display, kMargin);
        EXPECT_TRUE(same(fitted, row.fitted)) << text(fitted) << ", expected " << text(row.fitted);
    }
}

class DisplayFittedWindowTest : public ::testing::Test {
protected:
    // One frame with the window "w", wanted at `firstUse` when new.
    void frame(const WindowRect& firstUse = {{60, 60}, {700, 480}}) {
        ImGui::NewFrame();
        fitted.beforeBegin(firstUse);
        ImGui::Begin("w");
        fitted.afterBegin();
        ImGui::End();
        ImGui::Render();
    }

    void frames(int count) {
        for (int i = 0; i < count; i++)
            frame();
    }

    // Where ImGui has the window, and the size it has open.
    static WindowRect placed() {
        const ImGuiWindow* window = ImGui::FindWindowByName("w");
        return window == nullptr ? WindowRect{} : WindowRect{window->Pos, window->SizeFull};
    }

    static void layout(const char* text) { ImGui::LoadIniSettingsFromMemory(text); }
    static void display(ImVec2 size) { ImGui::GetIO().DisplaySize = size; }

    headless_imgui::HeadlessImGui imgui{ImVec2(800.0f, 600.0f)};
    Plix::DisplayFittedWindow fitted;
};

TEST_F(DisplayFittedWindowTest, a_new_window_takes_its_first_use_rectangle_fitted) {
    frame({{60, 60}, {700, 650}});
    frame({{60, 60}, {700, 650}});
    EXPECT_TRUE(same(placed(), {{60, 3}, {700, 594}})) << text(placed());
}

// ImGui asks for a save IniSavingRate (5) seconds after a change: of 60
// frames a second, 400 frames are enough.
TEST_F(DisplayFittedWindowTest, a_window_new_to_the_layout_is_saved_and_one_it_holds_is_not) {
    struct Row {
        const char* name;
        const char* layout;
        bool saved;
    };
    const Row rows[] = {
        {"new", "", true},
        {"held", "[Window][w]\nPos=60,60\nSize=700,480\nCollapsed=0\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        headless_imgui::HeadlessImGui own(ImVec2(800.0f, 600.0f));
        fitted.reset();
        layout(row.layout);
        bool saved = false;
        for (int i = 0; i < 400 && !saved; i++) {
            frame();
            saved = ImGui::GetIO().WantSaveIniSettings;
        }
        EXPECT_EQ(saved, row.saved);
    }
}

TEST_F(DisplayFittedWindowTest, a_window_placed_elsewhere_is_fitted_once_per_display) {
    // Saved on a larger display: right of and below this one's edges.
    layout("[Window][w]\nPos=500,400\nSize=700,500\nCollapsed=0\n");
    frames(3);
    EXPECT_TRUE(same(placed(), {{97, 97}, {700, 500}})) << text(placed());

    // Moved partly off the display by the user: left there.
    ImGui::SetWindowPos("w", ImVec2(300.0f, 300.0f));
    frames(3);
    EXPECT_TRUE(same(placed(), {{300, 300}, {700, 500}})) << text(placed());

    // Minimised: nothing to fit to.
    display(ImVec2(0.0f, 0.0f));
    frames(3);
    EXPECT_TRUE(same(placed(), {{300, 300}, {700, 500}})) << text(placed());

    // Back at a smaller size: in again, shrunk to 634 x 474.
    display(ImVec2(640.0f, 480.0f));
    frames(3);
    EXPECT_TRUE(same(placed(), {{3, 3}, {634, 474}})) << text(placed());
}

TEST_F(DisplayFittedWindowTest, a_window_never_grows_past_the_display) {
    frames(2);
    ImGui::SetWindowSize("w", ImVec2(2000.0f, 1000.0f));
    frames(2);
    EXPECT_EQ(placed().size.x, 794.0f);
    EXPECT_EQ(placed().size.y, 594.0f);
}

TEST_F(DisplayFittedWindowTest, a_collapsed_window_keeps_the_size_it_opens_to) {
    layout("[Window][w]\nPos=700,560\nSize=300,200\nCollapsed=1\n");
    frames(3);
    const WindowRect rect = placed();
    const float titleHeight = ImGui::GetFrameHeight();
    // Its title bar on the display, whole.
    EXPECT_GE(rect.pos.x, 0.0f);
    EXPECT_LE(rect.pos.x + 300.0f, 800.0f) << text(rect);
    EXPECT_LE(rect.pos.y + titleHeight, 600.0f) << text(rect);
    EXPECT_EQ(rect.size.x, 300.0f);
    EXPECT_EQ(rect.size.y, 200.0f);
}

} // namespace
