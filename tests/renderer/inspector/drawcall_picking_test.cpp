// Draw-call picking over headless ImGui frames and hand-made frame records:
// rectangles by their scissors, triangles by their screen-space vertices.
// Expected depths are worked by hand from the barycentric weights at the
// point.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugger_fixture.h"
#include "editor/drawcall_picking.h"
#include "interpret/inspector_state.h"

namespace {

using debugger_fixture::FrameBuilder;
using Plix::DrawCall;
using Plix::DrawCallPath;
using Plix::Projection;

// The colour the picker gives the call whose popup entry is under the mouse.
constexpr std::uint32_t kHover = 0xFF00FF7Fu; // packRGBA32(1, 0, 1, 0.5)

class drawcall_picking : public ::testing::Test {
protected:
    // Starts the mouse at a fixed point away from the popup entries.
    void SetUp() override { ImGui::GetIO().MousePos = ImVec2(100.0f, 100.0f); }

    // A rectangle draw call covering (ulx, uly)-(lrx, lry) in pixels.
    DrawCall rectangle(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
        DrawCall drawCall;
        drawCall.scissor = Plix::FixedRect(ulx * 4, uly * 4, lrx * 4, lry * 4);
        return drawCall;
    }
    // Indexed triangles: one screen position per vertex, three per triangle.
    DrawCall triangles(const std::vector<Plix::Float4>& vertices) {
        DrawCall drawCall;
        drawCall.faceIndexStart = std::uint32_t(workload.drawData.faceIndices.size());
        drawCall.triangleCount = std::uint32_t(vertices.size() / 3);
        for (const Plix::Float4& vertex : vertices) {
            workload.drawData.faceIndices.push_back(std::uint32_t(workload.drawData.screenPositions.size()));
            workload.drawData.screenPositions.push_back(vertex);
        }
        return drawCall;
    }

    // Picks at (x, y) inside a frame so the picker can open its popup.
    void pick(float x, float y) {
        imgui.frame([&] { Plix::pickDrawCalls(picker, workload, x, y); });
    }
    // Returns what drawPickedCallsPopup returns, which is true on the frames a chosen entry leaves
    // the selection to be focused.
    bool popup() {
        bool focus = false;
        imgui.frame([&] { focus = Plix::drawPickedCallsPopup(picker, workload); });
        return focus;
    }
    static bool popupOpen() { return GImGui->OpenPopupStack.Size > 0; }

    debugger_fixture::DebuggerFrames imgui;
    Plix::Workload workload;
    Plix::DrawCallPicker picker;
};

TEST_F(drawcall_picking, overlapping_rectangles_list_the_later_one_first) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Rectangle);
    // (15, 20) is inside calls 0 and 1 and outside call 2, which starts at 40.
    build.drawCall(rectangle(0, 0, 20, 20));
    build.drawCall(rectangle(10, 10, 30, 30));
    build.drawCall(rectangle(40, 40, 50, 50));
    pick(15.0f, 20.0f); // on the first one's lower edge, bounds inclusive
    EXPECT_EQ((std::vector<DrawCallPath>{{0, 0, 1}, {0, 0, 0}}), picker.pickCandidates);
    EXPECT_TRUE(popupOpen());
}

TEST_F(drawcall_picking, the_point_is_rounded_to_quarter_pixels_half_away_from_zero) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Rectangle);
    DrawCall drawCall;
    // Scaled by 4, the point is rounded before it is tested against the quarter-pixel bounds -8 to
    // -3.
    drawCall.scissor = Plix::FixedRect(-8, 0, -3, 40); // x from -2 to -0.75 pixels
    build.drawCall(drawCall);
    struct Case {
        float x;
        bool listed;
    };
    // -0.625 * 4 = -2.5 rounds to -3, inside; -0.6 * 4 = -2.4 rounds to -2.
    for (const Case& c : {Case{-0.625f, true}, Case{-0.6f, false}}) {
        picker.pickCandidates.clear();
        pick(c.x, 5.0f);
        EXPECT_EQ(c.listed, !picker.pickCandidates.empty()) << c.x;
    }
}

TEST_F(drawcall_picking, triangles_are_hit_only_with_a_depth_in_range) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Perspective);
    // At (10, 10) the weights are u = 0.25 (B), v = 0.25 (C): depth
    // A + 0.25 (B - A) + 0.25 (C - A).
    build.drawCall(triangles({{0, 0, 0.9f, 1}, {40, 0, 1.5f, 1}, {0, 40, 1.5f, 1}})); // 1.2
    build.drawCall(triangles({{0, 0, 0.2f, 1}, {40, 0, 0.6f, 1}, {0, 40, 1.0f, 1}})); // 0.5
    build.drawCall(triangles({{0, 0, 0.1f, 1}, {40, 0, 0.1f, 1}, {80, 0, 0.1f, 1}})); // no area
    build.drawCall(triangles({{0, 0, -0.5f, 1}, {40, 0, 0.3f, 1}, {0, 40, 0.1f, 1}})); // -0.3
    // Only call 1 is listed. At the point, call 0's depth is above 1, call 2's triangle has no
    // area, and call 3's depth is below 0.
    pick(10.0f, 10.0f);
    EXPECT_EQ((std::vector<DrawCallPath>{{0, 0, 1}}), picker.pickCandidates);
}

TEST_F(drawcall_picking, a_point_on_a_triangles_edge_or_corner_hits_it) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Perspective);
    // The weights at (x, y) are u = x / 40 and v = y / 40, exactly.
    build.drawCall(triangles({{0, 0, 0.5f, 1}, {40, 0, 0.5f, 1}, {0, 40, 0.5f, 1}}));
    struct Row {
        const char* name;
        float x, y;
        bool hit;
    };
    const Row rows[] = {
        {"on the long edge, u + v = 1", 20.0f, 20.0f, true},
        {"on the edge along x, v = 0", 10.0f, 0.0f, true},
        {"on the edge along y, u = 0", 0.0f, 10.0f, true},
        {"on a corner", 40.0f, 0.0f, true},
        {"just past the long edge", 20.25f, 20.0f, false},
        {"just past the edge along x", 10.0f, -0.25f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        picker.pickCandidates.clear();
        pick(row.x, row.y);
        const std::vector<DrawCallPath> expected =
            row.hit ? std::vector<DrawCallPath>{{0, 0, 0}} : std::vector<DrawCallPath>{};
        EXPECT_EQ(expected, picker.pickCandidates);
    }
}

// The list is ordered nearest first: call 1 at 0.4, then the raw triangle at 0.5, then call 0 at
// its first triangle's 0.6, not its nearer second triangle.
TEST_F(drawcall_picking, a_draw_call_is_listed_once_at_its_first_hit_triangles_depth) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Perspective);
    // Call 0: two triangles under the point, the first at depth 0.6, the
    // second at 0.2. Call 1 at 0.4 comes before it.
    build.drawCall(triangles({{0, 0, 0.6f, 1}, {40, 0, 0.6f, 1}, {0, 40, 0.6f, 1},
                              {0, 0, 0.2f, 1}, {40, 0, 0.2f, 1}, {0, 40, 0.2f, 1}}));
    build.drawCall(triangles({{0, 0, 0.4f, 1}, {40, 0, 0.4f, 1}, {0, 40, 0.4f, 1}}));
    // Raw RDP triangles come from the screen-space vertex list.
    build.projection(Projection::Triangle);
    DrawCall raw;
    raw.rawTriangleStart = 1;
    raw.triangleCount = 1;
    // Four floats per vertex. Start 1 passes over the leading vertex, so the triangle is the next
    // three, all at depth 0.5.
    workload.drawData.rawPositions = {99, 99, 0, 1, 0, 0, 0.5f, 1, 40, 0, 0.5f, 1, 0, 40, 0.5f, 1};
    build.drawCall(raw);
    pick(10.0f, 10.0f);
    EXPECT_EQ((std::vector<DrawCallPath>{{0, 0, 1}, {0, 1, 0}, {0, 0, 0}}), picker.pickCandidates);
}

TEST_F(drawcall_picking, a_click_on_nothing_keeps_the_list_until_the_popup_is_found_closed) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Rectangle);
    build.drawCall(rectangle(0, 0, 20, 20));
    picker.pickCandidates = {{0, 0, 0}};
    // (100, 100) misses the only rectangle. No popup opens, and the old list is left in place.
    pick(100.0f, 100.0f);
    EXPECT_FALSE(popupOpen());
    EXPECT_EQ((std::vector<DrawCallPath>{{0, 0, 0}}), picker.pickCandidates);
    // Drawing the popup finds it closed and clears the list.
    popup();
    EXPECT_TRUE(picker.pickCandidates.empty());
}

TEST_F(drawcall_picking, the_popup_lists_entries_of_the_shown_frame_only) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Orthographic);
    build.projection(Projection::Rectangle);
    for (int i = 0; i < 3; i++)
        build.drawCall(rectangle(0, 0, 20, 20));
    pick(5.0f, 5.0f);
    // Paths that name a pair, projection or call the frame does not have. The popup drops them
    // instead of listing them.
    picker.pickCandidates.push_back({4, 0, 0});
    picker.pickCandidates.push_back({0, 2, 0});
    picker.pickCandidates.push_back({0, 1, 3});
    popup();
    // The popup opened by the pick is drawn over two frames before its log is read.
    popup();
    EXPECT_NE(imgui.log.find("Framebuffers #0 - Rectangle #1 - Call #2"), std::string::npos) << imgui.log;
    EXPECT_NE(imgui.log.find("Framebuffers #0 - Rectangle #1 - Call #0"), std::string::npos) << imgui.log;
    EXPECT_EQ(imgui.log.find("Framebuffers #4"), std::string::npos) << imgui.log;
    EXPECT_EQ(imgui.log.find("#2 - Call #0"), std::string::npos) << imgui.log;
    EXPECT_EQ(imgui.log.find("Call #3"), std::string::npos) << imgui.log;
}

TEST_F(drawcall_picking, hovering_an_entry_lights_its_draw_call_and_choosing_selects_it) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Rectangle);
    build.drawCall(rectangle(0, 0, 20, 20));
    build.drawCall(rectangle(0, 0, 20, 20));
    pick(5.0f, 5.0f);
    popup();
    ASSERT_TRUE(popupOpen());
    ImGuiWindow* window = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(window, nullptr);
    // The first entry, nearest first: call 1.
    ImGui::GetIO().MousePos = ImVec2(window->Pos.x + 20.0f, window->Pos.y + GImGui->Style.WindowPadding.y + 4.0f);
    popup();
    // The second frame lets ImGui register the hover that the first frame's mouse move produced.
    popup();
    EXPECT_EQ((DrawCallPath{0, 0, 1}), picker.hovered());
    const Projection& projection = workload.framebufferPairs[0].projections[0];
    EXPECT_EQ(kHover, projection.drawCalls[1].highlightColor);
    EXPECT_EQ(0u, projection.drawCalls[0].highlightColor);

    picker.selectedTile = 6;
    picker.selectedLoadOperation = 2;
    // Choosing call 0 selects its path and returns true. The load selection is reset to -1, but
    // the tile selection is kept.
    ImGui::ActivateItem(debugger_fixture::labelId(window->ID, "Framebuffers #0 - Rectangle #0 - Call #0"));
    EXPECT_TRUE(popup());
    EXPECT_EQ(0u, picker.selectedFramebufferPair);
    EXPECT_EQ(0u, picker.selectedProjection);
    EXPECT_EQ(0u, picker.selectedDrawCall);
    EXPECT_EQ(-1, picker.selectedLoadOperation);
    EXPECT_EQ(6, picker.selectedTile);
    EXPECT_FALSE(popupOpen());
    // The focus stays raised until the inspector clears it, so the next frame returns true again.
    // The list is emptied once the popup has closed.
    EXPECT_TRUE(popup()) << "until the inspector clears the focus";
    EXPECT_TRUE(picker.pickCandidates.empty());
}

} // namespace
