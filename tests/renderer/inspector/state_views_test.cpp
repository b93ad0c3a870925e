// The render-state views' lines for small hand-made records: what a node
// shows, what it leaves out and the names of codes outside the tables; the
// VI registers' fields and the combiner's words, which a preset takes.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/vi.h"
#include "app/workload.h"
#include "headless_imgui.h"
#include "interpret/draw_attribute.h"
#include "presets/preset_draw_call.h"
#include "state_views/state_view_names.h"
#include "state_views/state_views.h"
#include "targets/tile_copy.h"

namespace {

using Plix::ViewLine;
using Plix::ViewLines;

// Exact match on both text and kind; the kind defaults to plain text, so a tree node or button
// with the same text needs its kind named.
bool hasLine(const ViewLines& lines, const std::string& text, ViewLine::Kind kind = ViewLine::Kind::Text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const ViewLine& line) { return line.kind == kind && line.text == text; });
}

// rfind from position 0 can only match at the start, so this is a prefix test; the kind is
// ignored.
bool hasLineStarting(const ViewLines& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const ViewLine& line) { return line.text.rfind(prefix, 0) == 0; });
}

// The text of the line after `label`: a name shown on the label's line.
std::string nameAfter(const ViewLines& lines, const std::string& label) {
    // i + 1 < size also covers an empty list, where size - 1 would wrap; when no label is followed
    // by a same-line name, (none) appears in the failed assertion.
    for (std::size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].text == label && lines[i + 1].kind == ViewLine::Kind::SameLineText) return lines[i + 1].text;
    return "(none)";
}

TEST(state_views, codes_outside_the_tables_are_unknown_with_their_value) {
    struct Row {
        std::string name;
        std::string expected;
    };
    // Codes with a table entry give its name, others Unknown (n); flush reasons 0 and 6 both fall
    // to the same default text, while 5 has its own.
    const Row rows[] = {
        {Plix::imageFormatName(0), "G_IM_FMT_RGBA"},
        {Plix::imageFormatName(1), "Unknown (1)"},
        {Plix::imageFormatName(4), "G_IM_FMT_I"},
        {Plix::imageFormatName(7), "Unknown (7)"},
        {Plix::pixelSizeName(3), "G_IM_SIZ_32b"},
        {Plix::pixelSizeName(5), "Unknown (5)"},
        {Plix::textureAddressingName(3), "G_TX_MIRROR | G_TX_CLAMP"},
        {Plix::textureAddressingName(4), "Unknown (4)"},
        {Plix::flushReasonText(0), "No valid reason provided."},
        {Plix::flushReasonText(5), "All display lists were processed."},
        {Plix::flushReasonText(6), "No valid reason provided."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.name, row.expected);

    // The same unknown names reach the framebuffer pair's view, each as the same-line name after
    // its label.
    Plix::FramebufferPair pair;
    pair.colorFormat = 1;
    pair.colorPixelSize = 5;
    ViewLines lines;
    Plix::ViewLineBuilder out(lines);
    Plix::appendFramebufferPairView(out, pair);
    EXPECT_EQ(nameAfter(lines, "Color format:"), "Unknown (1)");
    EXPECT_EQ(nameAfter(lines, "Pixel size:"), "Unknown (5)");
}

TEST(state_views, only_operation_lists_that_hold_operations_get_a_node) {
    Plix::FramebufferOperation write;
    write.type = Plix::FramebufferOperation::Type::WriteChanges;
    write.writeChanges.address = 0x100000;
    write.writeChanges.storageId = 7;
    struct Row {
        const char* name;
        std::size_t before, after;
        bool start, end;
    };
    // before counts the operations at the start, after those at the end; a node is expected only
    // for a side that holds at least one.
    const Row rows[] = {
        {"both", 1, 2, true, true},
        {"end empty", 1, 0, true, false},
        {"start empty", 0, 1, false, true},
        {"both empty", 0, 0, false, false},
    };
    for (const Row& row : rows) {
        Plix::FramebufferPair pair;
        pair.operationsBefore.assign(row.before, write);
        pair.operationsAfter.assign(row.after, write);
        ViewLines lines;
        Plix::ViewLineBuilder out(lines);
        Plix::appendFramebufferOperationsView(out, pair);
        EXPECT_EQ(hasLine(lines, "Framebuffer Operations(Start)", ViewLine::Kind::TreeNode), row.start) << row.name;
        EXPECT_EQ(hasLine(lines, "Framebuffer Operations(End)", ViewLine::Kind::TreeNode), row.end) << row.name;
        // One WriteChanges line per operation, whichever node it is in: 1 + 2 = 3 for the first
        // row, 0 for the last.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const ViewLine& l) { return l.text == "WriteChanges"; }),
                  std::ptrdiff_t(row.before + row.after))
            << row.name;
    }
    Plix::FramebufferPair pair;
    pair.operationsAfter.assign(1, write);
    ViewLines lines;
    Plix::ViewLineBuilder out(lines);
    Plix::appendFramebufferOperationsView(out, pair);
    // The address prints as eight hex digits, 0x100000 as 0x00100000, and the storage id prints as
    // the tile id.
    EXPECT_TRUE(hasLine(lines, "Address: 0x00100000"));
    EXPECT_TRUE(hasLine(lines, "Tile ID: 7"));
}

// The VI registers' fields, each row a register whose other bits are all
// set, so that a field read at the wrong place or width shows otherwise.
TEST(state_views, the_vi_view_shows_each_registers_fields) {
    struct Row {
        const char* name;
        // A pointer to a VI member, so each row sets one register and leaves the others as
        // constructed.
        std::uint32_t Plix::VI::*reg;
        std::uint32_t value;
        std::vector<std::string> lines;
    };
    // The alone rows show that the other field reads 0 when only one is set; in the full rows
    // 0xC15 is 3093, 0x9A5 2469, 0xC1B 3099, 0x15 21, 0x2A5 677, 0x15A 346, 0x25 37 and 0x3F1
    // 1009.
    const Row rows[] = {
        // Leap A in bits 16-27, leap B in bits 0-11.
        {"leap", &Plix::VI::leap, 0xF0000000u | (0xC15u << 16) | 0xF000u | 0x9A5u, {"Leap A: 3093", "Leap B: 2469"}},
        {"leap A alone", &Plix::VI::leap, 0xC15u << 16, {"Leap A: 3093", "Leap B: 0"}},
        {"leap B alone", &Plix::VI::leap, 0x9A5u, {"Leap A: 0", "Leap B: 2469"}},
        // H sync in bits 0-11, its leap pattern in bits 16-20.
        {"h sync", &Plix::VI::hSync, 0xFFE0F000u | (0x15u << 16) | 0xC1Bu, {"H Sync: 3099", "Leap: 21"}},
        // Start in bits 16-25, end in bits 0-9.
        {"h start", &Plix::VI::hStart, 0xFC00FC00u | (0x2A5u << 16) | 0x15Au, {"H Start: 677", "H End: 346"}},
        {"v start", &Plix::VI::vStart, 0xFC00FC00u | (0x25u << 16) | 0x3F1u, {"V Start: 37", "V End: 1009"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Plix::VI vi;
        // Only the row's register is set, and only the lines of its fields are checked.
        vi.*row.reg = row.value;
        ViewLines lines;
        Plix::ViewLineBuilder out(lines);
        Plix::appendVIView(out, vi);
        for (const std::string& line : row.lines)
            EXPECT_TRUE(hasLine(lines, line)) << line;
    }
}

class DrawCallViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        workload = std::make_unique<Plix::Workload>();
        workload->drawData.reset();
    }

    // The pair, draw call and tile copies are the fixture's, so a test fills them before calling;
    // only the projection type is an argument.
    ViewLines drawCallLines(std::uint32_t projectionType) {
        projection.type = projectionType;
        ViewLines lines;
        Plix::ViewLineBuilder out(lines);
        Plix::appendDrawCallView(out, *workload, pair, projection, drawCall, tileCopies);
        return lines;
    }

    ViewLines projectionLines(std::uint32_t projectionType) {
        projection.type = projectionType;
        ViewLines lines;
        Plix::ViewLineBuilder out(lines);
        Plix::appendProjectionView(out, *workload, projection);
        return lines;
    }

    // Replaces the tile list rather than adding to it, so each call in a loop leaves one tile, at
    // index 0.
    void addTile(const Plix::DrawCallTile& tile) {
        drawCall.tileStart = 0;
        drawCall.tileCount = 1;
        workload->drawData.tiles = {tile};
    }

    std::unique_ptr<Plix::Workload> workload;
    Plix::FramebufferPair pair;
    Plix::Projection projection;
    Plix::DrawCall drawCall;
    std::map<std::uint64_t, Plix::TileCopy> tileCopies;
};

TEST_F(DrawCallViewTest, a_rectangle_projection_shows_no_transform_lines_and_triangle_contents) {
    // A rectangle's projection has a scissor but no viewport or matrix lines; a perspective one
    // has them.
    const ViewLines rectangle = projectionLines(Plix::Projection::Rectangle);
    EXPECT_TRUE(hasLineStarting(rectangle, "Scissor: "));
    for (const char* prefix :
         {"Viewport", "Matrix group:", "View (estimate):", "Projection (estimate):", "Merged projection (RSP):"})
        EXPECT_FALSE(hasLineStarting(rectangle, prefix)) << prefix;
    const ViewLines perspective = projectionLines(Plix::Projection::Perspective);
    for (const char* prefix : {"Viewport Scale:", "Viewport Rect:", "Matrix group:", "View (estimate):"})
        EXPECT_TRUE(hasLineStarting(perspective, prefix)) << prefix;

    // A rectangle draw call lists its triangles and rectangle but no vertex, model matrix or face
    // index lines.
    const ViewLines rectangleCall = drawCallLines(Plix::Projection::Rectangle);
    EXPECT_TRUE(hasLine(rectangleCall, "Triangle contents", ViewLine::Kind::TreeNode));
    EXPECT_TRUE(hasLineStarting(rectangleCall, "Rect: "));
    EXPECT_FALSE(hasLine(rectangleCall, "Vertex contents", ViewLine::Kind::TreeNode));
    EXPECT_FALSE(hasLineStarting(rectangleCall, "Min/Max model matrix"));
    EXPECT_FALSE(hasLineStarting(rectangleCall, "Face Indices Start"));
}

TEST_F(DrawCallViewTest, the_viewport_rectangle_rounds_halves_away_from_zero) {
    // scale (160, 120), translate (160.125, 120.375), ratios (1, 1, -1, -1):
    // corners (0.125, 0.375) and (320.125, 240.375), times 4: 0.5 -> 1,
    // 1.5 -> 2, 1280.5 -> 1281, 961.5 -> 962.
    workload->drawData.rspViewports[0] = {{160.0f, 120.0f, 511.0f}, {160.125f, 120.375f, 511.0f}};
    // The ratios print as stored, signs included.
    workload->drawData.clipRatios[0] = {1, 1, -1, -1};
    const ViewLines lines = projectionLines(Plix::Projection::Perspective);
    EXPECT_TRUE(hasLine(lines, "Viewport Rect: 1 2 1281 962"));
    EXPECT_TRUE(hasLine(lines, "Viewport Clip Ratios: 1 1 -1 -1"));
}

TEST_F(DrawCallViewTest, texcoord_lines_only_for_a_tile_whose_minimum_is_not_above_its_maximum) {
    struct Row {
        const char* name;
        Plix::TexcoordBounds bounds;
        bool shown;
    };
    // Bounds are min s, min t, max s, max t, as the last checks of the test show: each minimum
    // must be at most its maximum, equal values count, and one reversed axis hides both lines.
    const Row rows[] = {
        {"ordered", {-4, 0, 32, 64}, true},
        {"equal", {5, 5, 5, 5}, true},
        {"s reversed", {33, 0, 32, 64}, false},
        {"t reversed", {0, 65, 32, 64}, false},
        {"empty", Plix::TexcoordBounds::empty(), false},
    };
    for (const Row& row : rows) {
        Plix::DrawCallTile tile;
        tile.texcoordBounds = row.bounds;
        addTile(tile);
        const ViewLines lines = drawCallLines(Plix::Projection::Rectangle);
        EXPECT_EQ(hasLineStarting(lines, "Min Texcoord: "), row.shown) << row.name;
        EXPECT_EQ(hasLineStarting(lines, "Max Texcoord: "), row.shown) << row.name;
    }
    Plix::DrawCallTile tile;
    tile.texcoordBounds = {-4, 0, 32, 64};
    addTile(tile);
    const ViewLines lines = drawCallLines(Plix::Projection::Rectangle);
    // The row's minimum and maximum print as given, the negative s included.
    EXPECT_TRUE(hasLine(lines, "Min Texcoord: -4 0"));
    EXPECT_TRUE(hasLine(lines, "Max Texcoord: 32 64"));
}

TEST_F(DrawCallViewTest, the_blender_division_sits_on_the_last_computed_cycle) {
    // Force blend is bit 14 of the low word; the cycle type is bits 20-21 of the high word: 0
    // one-cycle, 1 two-cycle, 2 copy.
    constexpr std::uint32_t kForceBlend = 1u << 14;
    constexpr std::uint32_t kOneCycle = 0u << 20, kTwoCycle = 1u << 20, kCopy = 2u << 20;
    // Cycle 0: P fog, A shade alpha, M blend, B one; cycle 1: P framebuffer,
    // A zero, M colour, B zero.
    constexpr std::uint32_t kInputs =
        (3u << 30) | (2u << 26) | (2u << 22) | (2u << 18) | (1u << 28) | (3u << 24) | (0u << 20) | (3u << 16);
    struct Row {
        const char* name;
        std::uint32_t high, low;
        int divisionCycle; // -1: none
    };
    // The division shows on no cycle for unforced one-cycle or for copy even when forced, on cycle
    // 0 for unforced two-cycle and forced one-cycle, and on cycle 1 for forced two-cycle.
    const Row rows[] = {
        {"1-cycle", kOneCycle, kInputs, -1},
        {"2-cycle", kTwoCycle, kInputs, 0},
        {"2-cycle forced", kTwoCycle, kInputs | kForceBlend, 1},
        {"1-cycle forced", kOneCycle, kInputs | kForceBlend, 0},
        {"copy forced", kCopy, kInputs | kForceBlend, -1},
    };
    // Each division is A + B of its cycle: SHADE_ALPHA + ONE for cycle 0, ZERO + ZERO for cycle 1.
    const std::string divisions[2] = {" / (SHADE_ALPHA + ONE)", " / (ZERO + ZERO)"};
    for (const Row& row : rows) {
        ViewLines lines;
        Plix::ViewLineBuilder out(lines);
        Plix::appendBlenderView(out, row.low, row.high);
        for (int c = 0; c < 2; c++)
            EXPECT_EQ(hasLine(lines, divisions[c], ViewLine::Kind::SameLineText), c == row.divisionCycle)
                << row.name << ", cycle " << c;
        // Both cycles' colour lines show in every mode, copy included; only the division moves.
        EXPECT_TRUE(hasLine(lines, "Color = (FOG_COLOR * SHADE_ALPHA + BLEND_COLOR * ONE)")) << row.name;
        EXPECT_TRUE(hasLine(lines, "Color = (FRAMEBUFFER_COLOR * ZERO + CC_OR_BLENDER * ZERO)")) << row.name;
    }
}

TEST_F(DrawCallViewTest, changed_attributes_are_listed_only_when_there_are_any) {
    EXPECT_FALSE(hasLine(drawCallLines(Plix::Projection::Perspective), "Draw Attributes Changed"));
    // Bit 3 alone: one attribute changed.
    drawCall.changedAttributes = 1u << 3;
    const ViewLines lines = drawCallLines(Plix::Projection::Perspective);
    const auto header =
        std::find_if(lines.begin(), lines.end(), [](const ViewLine& l) { return l.text == "Draw Attributes Changed"; });
    ASSERT_NE(header, lines.end());
    ASSERT_NE(header + 1, lines.end());
    // The attribute's line sits one level under the header, and the line after it is back at the
    // header's level.
    EXPECT_EQ((header + 1)->indent, header->indent + 1);
    EXPECT_EQ((header + 2)->indent, header->indent) << "one attribute set, one line";
}

TEST_F(DrawCallViewTest, a_tile_copy_gone_from_the_manager_shows_only_the_dump_button) {
    Plix::DrawCallTile tile;
    // Marked as coming from a tile copy, looked up by the tile's hash 42; the fixture's map is
    // empty at first.
    tile.fromTileCopy = 1;
    tile.hash = 42;
    addTile(tile);
    const auto panels = [](const ViewLines& lines) {
        return std::count_if(lines.begin(), lines.end(),
                             [](const ViewLine& l) { return l.kind == ViewLine::Kind::ReplacementPanel; });
    };

    ViewLines gone = drawCallLines(Plix::Projection::Rectangle);
    EXPECT_FALSE(hasLineStarting(gone, "Tile Copy ID"));
    // A tile copy gets no replacement panel, found or not, while the Dump TMEM button shows in all
    // three cases.
    EXPECT_EQ(panels(gone), 0);
    EXPECT_TRUE(hasLine(gone, "Dump TMEM", ViewLine::Kind::Button));

    // Under the tile's hash the copy is found and gets its own node; 0x200 is printed both as 512
    // and in hex.
    Plix::TileCopy& copy = tileCopies[42];
    copy.id = 42;
    copy.address = 0x200;
    copy.width = 64;
    const ViewLines found = drawCallLines(Plix::Projection::Rectangle);
    EXPECT_TRUE(hasLine(found, "Tile Copy ID 42", ViewLine::Kind::TreeNode));
    EXPECT_TRUE(hasLine(found, "Address 512 / 0x200"));
    EXPECT_TRUE(hasLine(found, "Width 64"));
    EXPECT_EQ(panels(found), 0);
    EXPECT_TRUE(hasLine(found, "Dump TMEM", ViewLine::Kind::Button));

    // A texture tile, not from a copy, gets one replacement panel.
    tile.fromTileCopy = 0;
    tile.hash = 0x1234;
    addTile(tile);
    const ViewLines texture = drawCallLines(Plix::Projection::Rectangle);
    EXPECT_EQ(panels(texture), 1);
    EXPECT_TRUE(hasLine(texture, "Dump TMEM", ViewLine::Kind::Button));
}

// The Combine node prints the combiner's low word, then its high word: the
// order of a draw-call preset's combineL and combineH, so that a preset made
// from the printed words matches the draw call.
TEST_F(DrawCallViewTest, combine_words_print_low_then_high_and_make_a_matching_preset) {
    // G_SETCOMBINE with its opcode 0xFC in the high word (word0).
    drawCall.combine = {0xFC121824u, 0x11223344u};
    const ViewLines lines = drawCallLines(Plix::Projection::Rectangle);
    const auto node = std::find_if(lines.begin(), lines.end(), [](const ViewLine& l) {
        return l.kind == ViewLine::Kind::TreeNode && l.text.rfind("Combine: ", 0) == 0;
    });
    ASSERT_NE(node, lines.end());
    // 0x11223344 prints as 287454020 and 0xFC121824 as 4229044260: the second element, the low
    // word, comes first.
    EXPECT_EQ(node->text, "Combine: 287454020 4229044260");

    unsigned long long low = 0, high = 0;
    ASSERT_EQ(std::sscanf(node->text.c_str(), "Combine: %llu %llu", &low, &high), 2);
    // The mask names only the Combine attribute, so the preset compares the two combiner words and
    // nothing else of the key.
    const std::string text = R"({"enabled": true, "key": {"combineL": )" + std::to_string(low) +
                             R"(, "combineH": )" + std::to_string(high) + R"(}, "mask": {"attribute": )" +
                             std::to_string(Plix::drawAttributeBit(Plix::DrawAttribute::Combine)) + "}}";
    Plix::PresetDrawCall preset;
    ASSERT_TRUE(preset.readJson(nlohmann::json::parse(text)));
    EXPECT_TRUE(preset.matches(Plix::buildDrawCallKey(drawCall, {})));
    // The preset tests the words: another combiner does not match it.
    Plix::DrawCall other = drawCall;
    // Same opcode, other bits: the words differ, so the key no longer matches.
    other.combine = {0xFC000000u, 0x00000001u};
    EXPECT_FALSE(preset.matches(Plix::buildDrawCallKey(other, {})));
}

// The lines as an ImGui tree over headless frames: a closed node hides the
// lines below it, buttons and the panel reach their callbacks.
TEST(state_views, the_tree_hides_a_closed_nodes_lines_and_reports_its_buttons) {
    headless_imgui::HeadlessImGui imgui(ImVec2(800.0f, 600.0f));
    std::string log;

    ViewLines lines;
    Plix::ViewLineBuilder out(lines);
    out.text("before");
    // The 3 is pushed as an id before the label, so this node's id is its label hashed under that
    // int, as the activation below rebuilds it.
    out.node(3, "Texture tile", "Texture tile #%d:", 3);
    out.indent();
    out.text("inside");
    // A nested node with no pushed id; its line shows only once the outer node is open.
    out.node("Tile Copy", "Tile Copy ID %d", 9);
    out.indent();
    out.text("deeper");
    out.unindent();
    out.unindent();
    // After both unindents, this line and those below are outside any node and show while the
    // nodes are closed.
    out.text("after");
    out.button("Dump TMEM");
    out.replacementPanel(0x77);

    std::vector<std::string> pressed;
    std::vector<std::uint64_t> panels;
    const auto frame = [&] {
        imgui.clipboard.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(700.0f, 500.0f));
        ImGui::Begin("Draw call");
        ImGui::LogToClipboard(0); // a log opens no node of its own
        // The first callback gets each pressed button's line, the second each replacement panel's
        // hash as it is drawn; the third does nothing here.
        Plix::drawViewLines(
            lines, [&](const Plix::ViewLine& button) { pressed.push_back(button.text); },
            [&](std::uint64_t hash) { panels.push_back(hash); }, [](const Plix::ViewLine&) {});
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        log = imgui.copied();
    };
    frame();
    frame();
    EXPECT_NE(log.find("before"), std::string::npos) << log;
    EXPECT_NE(log.find("Texture tile #3:"), std::string::npos) << log;
    EXPECT_EQ(log.find("inside"), std::string::npos) << log;
    EXPECT_EQ(log.find("deeper"), std::string::npos) << log;
    EXPECT_NE(log.find("after"), std::string::npos) << log;
    // Nodes start closed, and the panel line is drawn in both frames, so its hash is reported
    // twice.
    EXPECT_EQ(panels, (std::vector<std::uint64_t>{0x77, 0x77}));

    const ImGuiID window = ImHashStr("Draw call", 0, 0);
    const int pushed = 3;
    // The node's id: its label hashed under the int 3, which is itself hashed with the window's id
    // as seed.
    ImGui::ActivateItem(ImHashStr("Texture tile", 0, ImHashData(&pushed, sizeof(pushed), window)));
    frame();
    frame();
    // The outer node is open; the nested node still starts closed, so deeper stays hidden.
    EXPECT_NE(log.find("inside"), std::string::npos) << log;
    EXPECT_NE(log.find("Tile Copy ID 9"), std::string::npos) << log;
    EXPECT_EQ(log.find("deeper"), std::string::npos) << log;

    // The button is made straight in the window, so its label is hashed under the window's id
    // alone, and one frame reports the press.
    ImGui::ActivateItem(ImHashStr("Dump TMEM", 0, window));
    frame();
    EXPECT_EQ(pressed, (std::vector<std::string>{"Dump TMEM"}));
}

} // namespace
