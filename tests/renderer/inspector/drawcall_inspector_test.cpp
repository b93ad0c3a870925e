// The draw-call inspector over headless ImGui frames and hand-made frame
// records. Expected colours are packRGBA32 of the inspector's floats worked
// out with python3 (channel = trunc(x * 255) plus one when the fraction is
// above one half), the group colours from the generator's steps
// x = x * 1664525 + 1013904223, r = (x & 0xFFFFFF) / 2^24, also in python3.

#include <gtest/gtest.h>
#include <SDL_scancode.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/file_dialog.h"
#include "app/vi.h"
#include "debugger_fixture.h"
#include "editor/drawcall_inspector.h"
#include "interpret/inspector_state.h"
#include "presets/preset_draw_call.h"
#include "targets/framebuffer_manager.h"
#include "targets/raster_shader.h"
#include "file_size_limit.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using debugger_fixture::FrameBuilder;
using debugger_fixture::labelId;
using debugger_fixture::pushedId;
using Plix::DrawCall;
using Plix::Projection;

// The colour a hovered draw call carries, both when the picker keeps it and when a header under
// the mouse lights a call up; tests preset a call with it and expect it back unchanged.
constexpr std::uint32_t kHover = 0xFF00FF7Fu;        // 1, 0, 1, 0.5
// Same packed value as kNoTiles; both names are kept so each case reads by the mode it checks, the
// transform-group mode's colour for group id 0.
constexpr std::uint32_t kGroupNone = 0x4040407Fu;    // 0.25, 0.25, 0.25, 0.5
constexpr std::uint32_t kNoTiles = 0x4040407Fu;      // 0.25, 0.25, 0.25, 0.5
// The native-sampler mode's three colours: none of the call's tiles native, some of them, or all
// of them.
constexpr std::uint32_t kSamplersNone = 0xBF40407Fu; // 0.75, 0.25, 0.25, 0.5
constexpr std::uint32_t kSamplersSome = 0x4040BF7Fu; // 0.25, 0.25, 0.75, 0.5
constexpr std::uint32_t kSamplersAll = 0x40BF407Fu;  // 0.25, 0.75, 0.25, 0.5

// Answers save dialogs from a queue, noting each one among the events.
class QueuedChooser final : public Plix::FileDialog::Chooser {
public:
    // Holds references, not copies, to the fixture's queue and logs. The fixture owns all three
    // and declares `dialog` after them, so the chooser is destroyed before the containers it
    // points at.
    QueuedChooser(std::deque<fs::path>& answers, std::vector<std::string>& events,
                  std::vector<Plix::FileDialog::Filters>& filters)
        : answers(answers), events(events), filters(filters) {}
    // The inspector only saves files in these tests, so the open dialogs answer with an empty
    // path.
    fs::path chooseFolder() override { return {}; }
    fs::path chooseFileToOpen(const Plix::FileDialog::Filters&) override { return {}; }
    // The dialog and its filters are recorded before the queue is read. A cancelled dialog
    // therefore still counts: the third entry in `filters` in the shader dump test comes from a
    // dialog that wrote nothing.
    fs::path chooseFileToSave(const Plix::FileDialog::Filters& shown) override {
        events.push_back("dialog");
        filters.push_back(shown);
        // With no queued answer the empty path stands for a cancelled dialog.
        if (answers.empty()) return {};
        fs::path answer = answers.front();
        answers.pop_front();
        return answer;
    }

private:
    std::deque<fs::path>& answers;
    std::vector<std::string>& events;
    std::vector<Plix::FileDialog::Filters>& filters;
};

// Binary mode keeps bytes such as 0x00 and 0xFF exactly as written. A path that cannot be opened
// reads as the empty string.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each test fills `workload` through a FrameBuilder, sets picker state, and draws headless frames
// through inspectWorkload. It checks the picker, the draw calls' highlight colours, the ImGui log,
// and files in the temp folder.
class drawcall_inspector : public ::testing::Test {
protected:
    // Points the inspector's context at fakes owned by the fixture: the queued save dialog, the
    // tile-copy map, a TMEM copier backed by `cachedTMEM`, and a replacement lookup that records
    // every hash asked for.
    void SetUp() override {
        dialog = std::make_unique<Plix::FileDialog>(std::make_unique<QueuedChooser>(answers, events, filters));
        context.fileDialog = dialog.get();
        context.tileCopies = &tileCopies;
        // "copy" is logged before the lookup, so the event order shows whether the bytes were
        // fetched before the save dialog. A failed lookup is logged too. An unknown hash returns
        // false and leaves `bytes` untouched.
        context.copyTextureTMEM = [this](std::uint64_t hash, std::uint64_t, std::vector<std::uint8_t>& bytes) {
            events.push_back("copy");
            const auto found = cachedTMEM.find(hash);
            if (found == cachedTMEM.end()) return false;
            bytes = found->second;
            return true;
        };
        // Every lookup finds no replacement. The recorded hashes show which tiles the replacement
        // panel was drawn for.
        context.replacementCache.findReplacement = [this](std::uint64_t hash) {
            panelHashes.push_back(hash);
            return std::optional<Plix::ReplacementTexture>();
        };
    }

    // One ImGui frame of the whole inspector. `key` and `createRequested` are outputs it writes,
    // and `picker` is both read and written.
    void frame() {
        imgui.frame([&] { Plix::inspectWorkload(picker, vi, workload, context, key, createRequested); });
    }
    // ActivateItem only takes effect while the next frame is drawn, so the frame must follow it
    // for the press to reach the inspector.
    void activate(ImGuiID id) {
        ImGui::ActivateItem(id);
        frame();
    }

    // The debugger window's ID seeds every other ID, built as the inspector pushes them. Before
    // that window exists the seed is 0.
    ImGuiID child() {
        const ImGuiWindow* window = debugger_fixture::findWindow("##debugger");
        return window != nullptr ? window->ID : 0;
    }
    // Reads a tree node's open flag from the window's state storage. The window must already have
    // been drawn, because its pointer is not checked.
    bool isOpen(ImGuiID id) { return debugger_fixture::findWindow("##debugger")->StateStorage.GetInt(id, 0) != 0; }
    // IDs nest pair, then projection, then call, each pushed by its index. Header labels are
    // hashed under the matching seed.
    ImGuiID pairSeed(int pair) { return pushedId(child(), pair); }
    ImGuiID projectionSeed(int pair, int projection) { return pushedId(pairSeed(pair), projection); }
    ImGuiID callSeed(int pair, int projection, int call) {
        return pushedId(projectionSeed(pair, projection), call);
    }
    ImGuiID pairHeader(int pair) { return labelId(pairSeed(pair), "Framebuffers #" + std::to_string(pair)); }
    ImGuiID callHeader(int pair, int projection, int call) {
        return labelId(callSeed(pair, projection, call), "Call #" + std::to_string(call));
    }

    // Whether the mouse finds the item anywhere in the controls at the top,
    // and whether it was disabled there.
    bool findHover(ImGuiID id, bool& disabled) {
        // Sweeps a 125 by 40 grid over the top 160 by 1000 pixels, drawing a frame at each point,
        // up to 5000 frames. It stops at the first point where ImGui reports the item hovered.
        for (float y = 0.0f; y < 160.0f; y += 4.0f)
            for (float x = 0.0f; x < 1000.0f; x += 8.0f) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame();
                if (GImGui->HoveredId == id) {
                    disabled = GImGui->HoveredIdDisabled;
                    return true;
                }
            }
        return false;
    }

    // Opens pair, projection and draw call through a focused selection,
    // with the tile or load of that index (-1 none) open as well.
    void openDrawCall(std::uint32_t pair, std::uint32_t projection, std::uint32_t call, std::int32_t tile) {
        // A focused selection makes the inspector open the tree down to this call, and to the
        // given tile when that index is not -1, on the next frame.
        picker.selectedFramebufferPair = pair;
        picker.selectedProjection = projection;
        picker.selectedDrawCall = call;
        picker.selectedTile = tile;
        picker.focusSelection = true;
        frame();
    }

    debugger_fixture::DebuggerFrames imgui;
    Plix::Workload workload;
    Plix::DrawCallPicker picker;
    Plix::VI vi;
    Plix::DrawCallInspectorContext context;
    Plix::DrawCallKey key;
    // Set by the inspector only on the frame "Create draw call mod" is pressed.
    bool createRequested = false;

    std::deque<fs::path> answers;
    std::vector<std::string> events;
    std::vector<Plix::FileDialog::Filters> filters;
    std::unique_ptr<Plix::FileDialog> dialog;
    std::map<std::uint64_t, Plix::TileCopy> tileCopies;
    std::map<std::uint64_t, std::vector<std::uint8_t>> cachedTMEM;
    std::vector<std::uint64_t> panelHashes;
    // Dump tests write their files here and count its entries.
    test_files::TempFolder folder{"drawcall_inspector"};
};

TEST_F(drawcall_inspector, a_frame_without_pairs_shows_empty_limits_stats_and_tree) {
    FrameBuilder build(workload);
    // An index past the pairs the frame holds, so the clamp can be seen.
    picker.viewFramebuffer = 5;
    frame();
    frame();
    // With no pairs the view index falls back to -1, the value for viewing every pair.
    EXPECT_EQ(-1, picker.viewFramebuffer);
    for (const char* line : {"Draw calls: 0", "Triangles: 0", "Framebuffer Pairs: 0", "RDRAM Synchronizations: 0"})
        EXPECT_NE(imgui.log.find(line), std::string::npos) << line << "\n" << imgui.log;
    EXPECT_EQ(imgui.log.find("Framebuffers #"), std::string::npos) << imgui.log;

    bool disabled = false;
    // The depth-buffer toggle is drawn but disabled while the frame has no pairs.
    ASSERT_TRUE(findHover(labelId(child(), "View Depth Buffer"), disabled));
    EXPECT_TRUE(disabled);

    // Turning the free camera on sets its view to identity and leaves the projection matrix
    // default-constructed.
    activate(labelId(child(), "Free Camera Enabled"));
    EXPECT_EQ(1, picker.camera.enabled);
    EXPECT_EQ(Plix::Matrix::identity(), picker.camera.view);
    EXPECT_EQ(Plix::Matrix(), picker.camera.projection);
}

TEST_F(drawcall_inspector, view_limits_follow_the_frame_and_pick_the_viewed_image) {
    FrameBuilder build(workload);
    // Three pairs at colour 0x100000 + p * 0x1000 and depth 0x200000 + p * 0x1000, each with one
    // rectangle call of 2 triangles.
    for (std::uint32_t p = 0; p < 3; p++) {
        build.pair(0x100000 + p * 0x1000, 0x200000 + p * 0x1000);
        build.projection(Projection::Rectangle);
        build.drawCall().triangleCount = 2;
    }
    // The fourth call goes into the last pair's projection: 3 * 2 + 3 = 9 triangles over 4 calls.
    build.drawCall().triangleCount = 3;
    picker.viewFramebuffer = 5;
    picker.viewDrawCall = 9;
    frame();
    frame();
    // 5 is clamped to the last pair, 2. The viewed image is then that pair's colour buffer,
    // 0x100000 + 2 * 0x1000 = 0x102000.
    EXPECT_EQ(2, picker.viewFramebuffer);
    EXPECT_EQ(4, picker.viewDrawCall) << "one past the last draw call";
    EXPECT_EQ(0x102000u, picker.viewedImageAddress);
    for (const char* line : {"Draw calls: 4", "Triangles: 9", "Framebuffer Pairs: 3", "RDRAM Synchronizations: 1"})
        EXPECT_NE(imgui.log.find(line), std::string::npos) << line << "\n" << imgui.log;

    bool disabled = true;
    ASSERT_TRUE(findHover(labelId(child(), "View Depth Buffer"), disabled));
    EXPECT_FALSE(disabled);
    // With the depth view, pair 1's image is its depth buffer: 0x200000 + 1 * 0x1000 = 0x201000.
    picker.viewDepthBuffer = true;
    picker.viewFramebuffer = 1;
    frame();
    EXPECT_EQ(0x201000u, picker.viewedImageAddress);
    picker.viewFramebuffer = -1;
    frame();
    EXPECT_EQ(0x201000u, picker.viewedImageAddress) << "viewing every pair keeps the last image";
}

TEST_F(drawcall_inspector, highlight_modes_colour_each_draw_call) {
    FrameBuilder build(workload);
    Plix::DrawData& data = workload.drawData;
    // Tiles 0-1 native, 2-3 not.
    for (std::uint32_t native : {1u, 1u, 0u, 0u}) {
        data.tileParams.push_back({});
        data.tileParams.back().nativeSampler = native;
    }
    // World transforms 1-4: unassigned group, unassigned, group id 0, group
    // id 0x1234.
    data.transformGroups.push_back({});
    // Each worldTransformGroups entry is a 1-based index into transformGroups, with 0 meaning
    // unassigned. Transform 3 is unassigned, transform 4 maps to the group with id 0, and
    // transform 5 to the group with id 0x1234.
    data.transformGroups.back().id = 0;
    data.transformGroups.push_back({});
    data.transformGroups.back().id = 0x1234;
    data.worldTransformGroups = {0, 0, 0, 0, 1, 2};

    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint32_t tileStart, tileCount;
        std::uint16_t transform;
        bool samplers, groups;
        std::uint32_t expected;
    };
    // Tile ranges against the native flags: start 0 count 2 covers tiles 0 and 1, both native;
    // start 1 covers tiles 1 and 2, one of each; start 2 covers tiles 2 and 3, neither. The
    // samplers mode is checked before the groups mode.
    const Case cases[] = {
        {"every tile native", Projection::Perspective, 0, 2, 3, true, false, kSamplersAll},
        {"some tiles native", Projection::Perspective, 1, 2, 3, true, false, kSamplersSome},
        {"no tile native", Projection::Perspective, 2, 2, 3, true, false, kSamplersNone},
        {"no tiles", Projection::Perspective, 0, 0, 3, true, false, kNoTiles},
        {"samplers win over groups", Projection::Perspective, 0, 2, 5, true, true, kSamplersAll},
        {"group id 0", Projection::Perspective, 0, 0, 4, false, true, kGroupNone},
        {"unassigned, transform 3", Projection::Perspective, 0, 0, 3, false, true, 0x003ECC7Fu},
        {"unassigned, orthographic", Projection::Orthographic, 0, 0, 3, false, true, 0x003ECC7Fu},
        {"group 0x1234", Projection::Orthographic, 0, 0, 5, false, true, 0x7531007Fu},
        {"rectangles get no group colour", Projection::Rectangle, 0, 0, 5, false, true, 0u},
        {"triangles get no group colour", Projection::Triangle, 0, 0, 5, false, true, 0u},
        {"no mode", Projection::Perspective, 0, 2, 5, false, false, 0u},
    };
    // Every case gets its own pair with a single projection and call, so case i's result is pair
    // i's call 0.
    for (const Case& c : cases) {
        build.pair(0x100000, 0);
        build.projection(c.type);
        DrawCall drawCall;
        drawCall.tileStart = c.tileStart;
        drawCall.tileCount = c.tileCount;
        drawCall.minTransformIndex = c.transform;
        build.drawCall(drawCall);
    }
    // The mode flags change between frames, and each frame recolours every call in the frame. Only
    // case i's call is checked after its own frame.
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        picker.viewNativeSamplers = c.samplers;
        picker.viewTransformGroups = c.groups;
        frame();
        EXPECT_EQ(c.expected, workload.framebufferPairs[i].projections[0].drawCalls[0].highlightColor) << c.name;
    }
}

TEST_F(drawcall_inspector, unassigned_groups_are_told_apart_by_their_model_transform) {
    FrameBuilder build(workload);
    // All five transforms are unassigned, so the two calls differ only in their model transform
    // index, 3 against 4.
    workload.drawData.worldTransformGroups = {0, 0, 0, 0, 0};
    build.pair(0x100000, 0);
    build.projection(Projection::Perspective);
    for (std::uint16_t transform : {3, 4}) {
        DrawCall drawCall;
        drawCall.minTransformIndex = transform;
        build.drawCall(drawCall);
    }
    picker.viewTransformGroups = true;
    frame();
    const Projection& projection = workload.framebufferPairs[0].projections[0];
    EXPECT_EQ(0x003ECC7Fu, projection.drawCalls[0].highlightColor);
    EXPECT_EQ(0x000CDF7Fu, projection.drawCalls[1].highlightColor);
}

TEST_F(drawcall_inspector, the_pick_lists_hovered_draw_call_keeps_its_highlight) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Perspective);
    for (int i = 0; i < 3; i++)
        build.drawCall();
    Projection& projection = workload.framebufferPairs[0].projections[0];
    // Preset as though the picker had already lit call 1. With the hover pointing at it, the
    // samplers pass recolours calls 0 and 2 but leaves call 1 at kHover.
    projection.drawCalls[1].highlightColor = kHover;
    picker.hoveredFramebufferPair = 0;
    picker.hoveredProjection = 0;
    picker.hoveredDrawCall = 1;
    picker.viewNativeSamplers = true;
    frame();
    // Default draw calls have no tiles, so the samplers mode gives them the no-tiles colour.
    EXPECT_EQ(kNoTiles, projection.drawCalls[0].highlightColor);
    EXPECT_EQ(kHover, projection.drawCalls[1].highlightColor);
    EXPECT_EQ(kNoTiles, projection.drawCalls[2].highlightColor);
}

TEST_F(drawcall_inspector, hovering_a_draw_calls_header_lights_it_up) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Rectangle);
    build.drawCall();
    build.drawCall();
    // Opening call 0 puts both call headers in the tree. The extra frame lets the opened nodes lay
    // out before the sweep.
    openDrawCall(0, 0, 0, -1);
    frame();
    const ImGuiID header = callHeader(0, 0, 1);
    // Walks the mouse down a column at x 300 until call 1's header is under it, one frame per 4
    // pixels.
    for (float y = 0.0f; y < 2900.0f && GImGui->HoveredId != header; y += 4.0f) {
        ImGui::GetIO().MousePos = ImVec2(300.0f, y);
        frame();
    }
    ASSERT_EQ(header, GImGui->HoveredId);
    const Projection& projection = workload.framebufferPairs[0].projections[0];
    // No highlight mode is on, so the call that is not hovered keeps 0.
    EXPECT_EQ(0u, projection.drawCalls[0].highlightColor);
    EXPECT_EQ(kHover, projection.drawCalls[1].highlightColor);
}

TEST_F(drawcall_inspector, a_blender_warning_opens_its_draw_call_alone_and_drops_load_and_tile) {
    FrameBuilder build(workload);
    // Two pairs, each with a rectangle projection holding one call and a triangle projection
    // holding two.
    for (int p = 0; p < 2; p++) {
        build.pair(0x100000, 0);
        build.projection(Projection::Rectangle);
        build.drawCall();
        build.projection(Projection::Triangle);
        build.drawCall();
        build.drawCall();
    }
    // The warning's last three numbers give pair 1, projection 1 and call 1. The number before
    // them is 0, since a blender warning names no tile or load.
    workload.warnings.push_back({Plix::WorkloadWarning::Kind::Blender, "blender of call 1", 0, 1, 1, 1});
    picker.selectedLoadOperation = 4;
    picker.selectedTile = 5;
    // Everything else open before the warning is chosen.
    openDrawCall(0, 0, 0, -1);
    frame();
    activate(labelId(child(), "Warnings"));
    // Warning entries are pushed under their index in the list, so entry 0 is seeded with 0.
    activate(labelId(pushedId(child(), 0), "blender of call 1"));
    EXPECT_EQ(1u, picker.selectedFramebufferPair);
    EXPECT_EQ(1u, picker.selectedProjection);
    EXPECT_EQ(1u, picker.selectedDrawCall);
    EXPECT_EQ(-1, picker.selectedLoadOperation);
    EXPECT_EQ(-1, picker.selectedTile);
    // The warning sets the focus and the tree below the warnings clears it in the same frame.
    EXPECT_FALSE(picker.focusSelection) << "the tree after the warnings took it in the same drawing";
    // Only the warned call's path stays open: its pair, its projection and the call itself, with
    // sibling nodes closed.
    EXPECT_FALSE(isOpen(pairHeader(0)));
    EXPECT_TRUE(isOpen(pairHeader(1)));
    EXPECT_FALSE(isOpen(labelId(projectionSeed(1, 0), "Rectangle #0")));
    EXPECT_TRUE(isOpen(labelId(projectionSeed(1, 1), "Triangle #1")));
    EXPECT_FALSE(isOpen(callHeader(1, 1, 0)));
    EXPECT_TRUE(isOpen(callHeader(1, 1, 1)));
}

TEST_F(drawcall_inspector, tile_warnings_select_the_last_draw_call_whose_range_holds_the_tile) {
    FrameBuilder build(workload);
    build.pair(0x100000, 0);
    build.projection(Projection::Rectangle);
    // Tile ranges come out as [0,2), [2,4), [2,4) and [9,11); each call's single load sits at the
    // same start.
    for (std::uint32_t start : {0u, 2u, 2u, 9u}) {
        DrawCall drawCall;
        drawCall.tileStart = start;
        drawCall.tileCount = 2;
        drawCall.loadStart = start;
        drawCall.loadCount = 1;
        build.drawCall(drawCall);
    }
    // Sized so that every index the ranges and warnings use, up to tile 10 and load 9, exists.
    workload.drawData.loadOperations.resize(10);
    workload.drawData.tiles.resize(11);
    workload.warnings.push_back({Plix::WorkloadWarning::Kind::TextureTile, "tile 3", 3, 0, 0, 0});
    workload.warnings.push_back({Plix::WorkloadWarning::Kind::LoadOperation, "load 0", 0, 0, 0, 0});
    workload.warnings.push_back({Plix::WorkloadWarning::Kind::LoadOperation, "load 7", 7, 0, 0, 0});
    picker.selectedLoadOperation = 6;
    frame();
    activate(labelId(child(), "Warnings"));
    activate(labelId(pushedId(child(), 0), "tile 3"));
    // Tile 3 lies in calls 1 and 2, and the later call, 2, is chosen. The load selection made
    // beforehand is kept.
    EXPECT_EQ(2u, picker.selectedDrawCall);
    EXPECT_EQ(3, picker.selectedTile);
    EXPECT_EQ(6, picker.selectedLoadOperation);
    // Load 0 lies only in call 0's range [0,1). The tile chosen before is kept.
    activate(labelId(pushedId(child(), 1), "load 0"));
    EXPECT_EQ(0u, picker.selectedDrawCall);
    EXPECT_EQ(0, picker.selectedLoadOperation);
    EXPECT_EQ(3, picker.selectedTile);
    activate(labelId(pushedId(child(), 2), "load 7"));
    EXPECT_EQ(0u, picker.selectedDrawCall) << "a load in no draw call's range changes nothing";
    EXPECT_EQ(0, picker.selectedLoadOperation);
}

// Adds a second call to pair 0's perspective projection. Its tiles are the frame's tile 1, a
// texture with hash 0x1111, and tile 2, a tile copy whose hash 7 is also its id in tileCopies. The
// frame's tile 0 is left empty and no call uses it.
class drawcall_inspector_tiled : public drawcall_inspector {
protected:
    void SetUp() override {
        drawcall_inspector::SetUp();
        FrameBuilder build(workload);
        build.pair(0x100000, 0);
        build.projection(Projection::Perspective);
        build.drawCall();
        Plix::DrawCallTile texture;
        texture.hash = 0x1111;
        Plix::DrawCallTile copy;
        copy.hash = 7;
        copy.fromTileCopy = 1;
        workload.drawData.tiles = {{}, texture, copy};
        tileCopies[7].id = 7;
        DrawCall drawCall;
        drawCall.tileStart = 1;
        drawCall.tileCount = 2;
        // Combine is given high word first, other mode low word first; the key test expects them
        // in those halves.
        drawCall.combine = {0xFC121824, 0xFF33FFFF};
        drawCall.otherMode = {0x00552078, 0xEF082CF0};
        drawCall.geometryMode = 0x00022205;
        drawCall.shader = {0xFC121824, 0xFF33FFFF, 0x00552078, 0xEF082CF0, 0};
        build.drawCall(drawCall);
    }
};

TEST_F(drawcall_inspector_tiled, a_tile_copy_has_no_replacement_panel_and_no_place_in_the_key) {
    // Tile 1 of the draw call is the frame's tile 2.
    openDrawCall(0, 0, 1, 2);
    EXPECT_NE(imgui.log.find("Tile Copy ID 7"), std::string::npos) << imgui.log;
    // A tile copy is never looked up for a replacement.
    EXPECT_TRUE(panelHashes.empty());
    openDrawCall(0, 0, 1, 1);
    EXPECT_EQ(imgui.log.find("Tile Copy ID 7"), std::string::npos) << imgui.log;
    // The replacement panel may be drawn more than once, but every lookup must be for the
    // texture's hash.
    EXPECT_FALSE(panelHashes.empty());
    for (std::uint64_t hash : panelHashes)
        EXPECT_EQ(0x1111u, hash);

    activate(labelId(callSeed(0, 0, 1), "Create draw call mod"));
    ASSERT_TRUE(createRequested);
    Plix::DrawCallKey expected;
    // Only the texture tile's hash enters the key, in slot 0. The copy adds nothing, and the
    // remaining slots keep their default.
    expected.tmemHashes[0] = 0x1111;
    expected.combineL = 0xFF33FFFF;
    expected.combineH = 0xFC121824;
    expected.otherModeL = 0x00552078;
    expected.otherModeH = 0xEF082CF0;
    expected.geometryMode = 0x00022205;
    EXPECT_EQ(expected, key);
    frame();
    EXPECT_FALSE(createRequested) << "raised for the frame of the press only";
}

TEST_F(drawcall_inspector_tiled, shader_dumps_write_the_chosen_shader_text) {
    const Plix::RasterShaderText text =
        Plix::RasterShader::generateShaderText(workload.framebufferPairs[0].projections[0].drawCalls[1].shader);
    // Guards the loop below: with equal texts a swapped dump would still pass.
    ASSERT_NE(text.pixelText, text.vertexText);
    openDrawCall(0, 0, 1, -1);
    struct Case {
        const char* button;
        const std::string& expected;
    };
    // Each case queues its own path, so each dialog answers with a new file in the temp folder.
    for (const Case& c : {Case{"Dump Pixel Shader", text.pixelText}, Case{"Dump Vertex Shader", text.vertexText}}) {
        const fs::path path = folder.path() / (std::string(c.button) + ".hlsl");
        answers.push_back(path);
        activate(labelId(callSeed(0, 0, 1), c.button));
        EXPECT_EQ(c.expected, readFile(path)) << c.button;
    }
    ASSERT_EQ(2u, filters.size());
    EXPECT_EQ("HLSL", filters[0].at(0).name);
    EXPECT_EQ(std::vector<std::string>{"hlsl"}, filters[0].at(0).extensions);

    // A cancelled dialog writes nothing.
    activate(labelId(callSeed(0, 0, 1), "Dump Pixel Shader"));
    EXPECT_EQ(3u, filters.size());
    // Only the two files written above exist.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
}

TEST_F(drawcall_inspector_tiled, dump_tmem_copies_the_bytes_before_the_dialog_opens) {
    cachedTMEM[0x1111] = {0x01, 0x00, 0xFF, 0x7F};
    // Tile 1 is the call's first tile, so its button lives under pushed ID 0.
    openDrawCall(0, 0, 1, 1);
    const fs::path path = folder.path() / "tmem.bin";
    answers.push_back(path);
    activate(labelId(pushedId(callSeed(0, 0, 1), 0), "Dump TMEM"));
    // The bytes are fetched before the dialog opens, and the file holds them exactly.
    EXPECT_EQ((std::vector<std::string>{"copy", "dialog"}), events);
    EXPECT_EQ(std::string("\x01\x00\xFF\x7F", 4), readFile(path));
    EXPECT_EQ("BIN Files", filters.at(0).at(0).name);
    EXPECT_EQ(std::vector<std::string>{"bin"}, filters.at(0).at(0).extensions);

    // The tile copy's id names no cached texture: no dialog.
    events.clear();
    openDrawCall(0, 0, 1, 2);
    // The copy is the call's second tile, ID 1. Its hash 7 has no entry in cachedTMEM, so the copy
    // fails and no dialog follows.
    activate(labelId(pushedId(callSeed(0, 0, 1), 1), "Dump TMEM"));
    EXPECT_EQ(std::vector<std::string>{"copy"}, events);
}

TEST_F(drawcall_inspector, f4_toggles_pause_at_the_key_repeat_rate) {
    FrameBuilder build(workload);
    frame();
    ImGuiIO& io = ImGui::GetIO();
    // Keys are indexed by SDL scancode.
    io.KeysDown[SDL_SCANCODE_F4] = true;
    frame();
    EXPECT_TRUE(picker.paused) << "pressed";
    frame();
    EXPECT_TRUE(picker.paused) << "held, not yet repeating";
    int toggles = 0;
    bool last = picker.paused;
    // One second held: past the repeat delay, several repeats.
    for (int i = 0; i < 60; i++) {
        frame();
        if (picker.paused != last) toggles++;
        last = picker.paused;
    }
    EXPECT_GT(toggles, 2);
    io.KeysDown[SDL_SCANCODE_F4] = false;
    frame();
    // After release the state must not change across frames.
    const bool released = picker.paused;
    frame();
    EXPECT_EQ(released, picker.paused);

    // The button's label follows the pause state, and pressing it flips that state.
    activate(labelId(child(), released ? "Resume (F4)" : "Pause (F4)"));
    EXPECT_NE(released, picker.paused);
}

} // namespace

// --- Dumps that write no file; the prepared draw-call preset ----------------

namespace {

// Right under the button `label` of `log` are `lines`, in order, with
// nothing but ImGui's indents and line ends between them.
::testing::AssertionResult linesFollow(const std::string& log, const std::string& label,
                                       const std::vector<std::string>& lines) {
    // The log writes a button's label inside brackets with a space on each side.
    const std::string button = "[ " + label + " ]"; // as ImGui logs a button
    std::size_t at = log.find(button);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no '" << button << "' in\n" << log;
    at += button.size();
    for (const std::string& line : lines) {
        const std::size_t found = log.find(line, at);
        // The next line must be the first text after `at`. Anything but spaces and line ends in
        // between fails, as does the line appearing only further on.
        if (found == std::string::npos || log.find_first_not_of(" \n", at) != found)
            return ::testing::AssertionFailure() << "'" << line << "' does not follow in\n" << log;
        // Later lines are looked for after this one, which keeps their order.
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// A dump whose destination cannot take the file says why on standard error
// and under its button until a dump writes its file; nothing waits on a
// FIFO. The full disk is a file-size limit, which fails a write past it as a
// disk without room does; the shader text is longer than the limit.
TEST_F(drawcall_inspector_tiled, dumps_that_cannot_write_say_why_under_their_button) {
    cachedTMEM[0x1111] = {0x01, 0x00, 0xFF, 0x7F};
    const fs::path inside = folder.path() / "folder.hlsl";
    fs::create_directory(inside);
    const fs::path fifo = folder.path() / "pipe.bin";
    // A FIFO with no reader is created at the destination. The expected message shows it is turned
    // away as not a regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The parent folder does not exist. Nothing creates it, as the check after the loop shows.
    const fs::path missing = folder.path() / "missing" / "tmem.bin";
    const fs::path full = folder.path() / "full.hlsl";
    const std::string pixelText =
        Plix::RasterShader::generateShaderText(workload.framebufferPairs[0].projections[0].drawCalls[1].shader)
            .pixelText;
    const std::size_t pixelBytes = pixelText.size();
    // The text must be longer than the 1000-byte limit for the write to stop short.
    ASSERT_GT(pixelBytes, 1000u);
    struct Case {
        const char* name;
        const char* button;
        bool tile; // the tile's "Dump TMEM", else a shader's button
        fs::path path;
        std::size_t limit; // 0: none
        std::string reason;
    };
    const Case cases[] = {
        {"a folder", "Dump Vertex Shader", false, inside, 0, "'" + inside.string() + "' is not a regular file"},
        {"a FIFO", "Dump TMEM", true, fifo, 0, "'" + fifo.string() + "' is not a regular file"},
        {"a missing folder", "Dump TMEM", true, missing, 0,
         "cannot open '" + missing.string() + "' for writing (No such file or directory)"},
        {"a full disk", "Dump Pixel Shader", false, full, 1000,
         "writing '" + full.string() + "' stopped after 1000 of " + std::to_string(pixelBytes) +
             " bytes (File too large)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tile cases open the frame's tile 1 so that its "Dump TMEM" is drawn. Shader cases open
        // the call alone.
        openDrawCall(0, 0, 1, c.tile ? 1 : -1);
        const ImGuiID button = c.tile ? labelId(pushedId(callSeed(0, 0, 1), 0), c.button)
                                      : labelId(callSeed(0, 0, 1), c.button);
        answers.push_back(c.path);
        // The reason is expected once on standard error, prefixed with "[inspector]" and the
        // button's label.
        testing::internal::CaptureStderr();
        {
            // The size limit is held only around the press and lifted when the block ends, before
            // the file is read back.
            std::optional<test_files::FileSizeLimit> limit;
            if (c.limit != 0) limit.emplace(c.limit);
            activate(button);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[inspector] " + std::string(c.button) + ": " + c.reason + "\n");
        // The reason appears under the button from the frame after the press.
        frame();
        EXPECT_TRUE(linesFollow(imgui.log, c.button, {"Not dumped: " + c.reason}));
        // Equal first and last positions mean the message occurs exactly once, even though earlier
        // cases also failed.
        EXPECT_EQ(imgui.log.find("Not dumped"), imgui.log.rfind("Not dumped")) << "one line, under one button";
    }
    // The write that hit the limit leaves its first 1000 bytes on disk.
    EXPECT_EQ(readFile(full), pixelText.substr(0, 1000)) << "what reached the disk";
    EXPECT_FALSE(fs::exists(missing));

    // A dump that writes its file takes the line away.
    answers.push_back(folder.path() / "pixel.hlsl");
    activate(labelId(callSeed(0, 0, 1), "Dump Pixel Shader"));
    frame();
    EXPECT_EQ(imgui.log.find("Not dumped"), std::string::npos) << imgui.log;
    EXPECT_EQ(fs::file_size(folder.path() / "pixel.hlsl"), pixelBytes);
}

// "Create draw call mod" prepares the draw-call library's new preset from
// the draw call's key, which shows under the button of the draw calls of
// that key from the next frame on: draw call 1's, not draw call 0's, whose
// key has no texture. The key hash is xxhsum -H3 of the key's 88-byte image
// (the hashes and the five words little-endian, four zero bytes).
TEST_F(drawcall_inspector_tiled, create_draw_call_mod_shows_the_prepared_key_under_the_button) {
    Plix::DrawCallLibraryInspector library;
    // With a library in the context, creating a mod also stages a new preset in it.
    context.drawCallLibrary = &library;
    openDrawCall(0, 0, 1, -1);
    // Nothing about the library is shown before a mod is created.
    EXPECT_EQ(imgui.log.find("Draw call library"), std::string::npos) << imgui.log;
    activate(labelId(callSeed(0, 0, 1), "Create draw call mod"));
    ASSERT_TRUE(createRequested);
    // The staged preset is marked pending and carries the same key the inspector wrote out.
    ASSERT_TRUE(library.newPresetPending);
    EXPECT_EQ(key, library.newPreset.key);
    frame();
    EXPECT_TRUE(linesFollow(imgui.log, "Create draw call mod",
                            {"Prepared as the new preset of the \"Draw call library\", whose presets pick draw calls "
                             "by this key:",
                             "Key hash DDADCC4B32FAC971", "TMEM 0000000000001111", "Combine H FC121824 L FF33FFFF",
                             "Other mode H EF082CF0 L 00552078", "Geometry mode 00022205"}));

    // Draw call 0 has no tiles, so its key differs. Its button is drawn without the preset lines.
    openDrawCall(0, 0, 0, -1);
    EXPECT_NE(imgui.log.find("Create draw call mod"), std::string::npos) << imgui.log;
    EXPECT_EQ(imgui.log.find("Draw call library"), std::string::npos) << imgui.log;
}

} // namespace
