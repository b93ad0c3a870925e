#include "drawcall_tree.h"

#include <imgui.h>

#include <fstream>

#include "app/file_dialog.h"
#include "app/workload.h"
#include "editor/drawcall_inspector.h"
#include "editor/highlight_colors.h"
#include "interpret/inspector_state.h"
#include "presets/preset_draw_call.h"
#include "state_views/state_views.h"
#include "targets/framebuffer_manager.h"
#include "targets/raster_shader.h"

namespace Plix {

namespace {

// Scrolls to the node about to be drawn, which the focus forces open.
void focusNextNode(bool open) {
    ImGui::SetNextItemOpen(open);
    if (open) ImGui::SetScrollHereY(0.0f);
}

void writeFile(const std::filesystem::path& path, const void* data, std::size_t size, std::ios::openmode mode) {
    if (path.empty()) return;
    std::ofstream file(path, mode | std::ios::out | std::ios::trunc);
    if (file) file.write(static_cast<const char*>(data), std::streamsize(size));
}

void dumpTMEM(const DrawCallInspectorContext& context, const Workload& workload, std::uint64_t hash) {
    // The bytes are copied before the dialog opens: the cache may evict
    // the texture while the dialog waits for the user.
    std::vector<std::uint8_t> bytes;
    if (!context.copyTextureTMEM || !context.copyTextureTMEM(hash, workload.frameIndex, bytes)) return;
    if (context.fileDialog == nullptr) return;
    const std::filesystem::path path = context.fileDialog->saveFile({{"BIN Files", {"bin"}}});
    writeFile(path, bytes.data(), bytes.size(), std::ios::binary);
}

void dumpShader(const DrawCallInspectorContext& context, const DrawCall& drawCall, bool pixel) {
    const RasterShaderText text = RasterShader::generateShaderText(drawCall.shader);
    if (context.fileDialog == nullptr) return;
    const std::filesystem::path path = context.fileDialog->saveFile({{"HLSL", {"hlsl"}}});
    const std::string& chosen = pixel ? text.pixelText : text.vertexText;
    writeFile(path, chosen.data(), chosen.size(), std::ios::openmode{});
}

// A new replacement is halved for filtered textures outside copy mode.
ReplacementShift newReplacementShift(const DrawCall& drawCall) {
    const std::uint32_t high = drawCall.otherMode.high;
    const std::uint32_t filter = (high >> 12) & 3u;
    const std::uint32_t cycleType = (high >> 20) & 3u;
    constexpr std::uint32_t copyCycle = 2;
    return filter != 0 && cycleType != copyCycle ? ReplacementShift::Auto : ReplacementShift::None;
}

struct DrawCallScope {
    DrawCallPicker& picker;
    const Workload& workload;
    const DrawCallInspectorContext& context;
    const FramebufferPair& pair;
    const Projection& projection;
    const DrawCall& drawCall;
    DrawCallKey& key;
    bool& createRequested;
};

void drawDrawCall(const DrawCallScope& scope) {
    static const std::map<std::uint64_t, TileCopy> noTileCopies;
    const DrawCall& drawCall = scope.drawCall;
    const std::vector<DrawCallTile>& tiles = scope.workload.drawData.tiles;
    ViewLines lines;
    ViewLineBuilder out(lines);
    appendDrawCallView(out, scope.workload, scope.pair, scope.projection, drawCall,
                       scope.context.tileCopies != nullptr ? *scope.context.tileCopies : noTileCopies);

    ReplacementPanelContext panel;
    panel.cache = scope.context.replacementCache;
    panel.fileDialog = scope.context.fileDialog;
    int currentTile = 0; // the tile node the panel lines belong to
    const auto onButton = [&](const ViewLine& button) {
        if (button.text == "Create draw call mod") {
            scope.key = buildDrawCallKey(drawCall, tiles);
            scope.createRequested = true;
        } else if (button.text == "Dump TMEM") {
            const std::uint32_t tile = drawCall.tileStart + std::uint32_t(button.pushedId);
            if (tile < tiles.size()) dumpTMEM(scope.context, scope.workload, tiles[tile].hash);
        } else if (button.text == "Dump Pixel Shader" || button.text == "Dump Vertex Shader") {
            dumpShader(scope.context, drawCall, button.text == "Dump Pixel Shader");
        }
    };
    const auto onPanel = [&](std::uint64_t hash) {
        // The panels of a draw call's tiles share their labels.
        ImGui::PushID(currentTile);
        drawTextureReplacementPanel(panel, hash, newReplacementShift(drawCall));
        ImGui::PopID();
    };
    const auto beforeNode = [&](const ViewLine& node) {
        const bool load = node.id == "Load operation";
        const bool tile = node.id == "Texture tile";
        if (tile) currentTile = node.pushedId;
        if (!scope.picker.focusSelection || (!load && !tile)) return;
        const std::int32_t index = std::int32_t((load ? drawCall.loadStart : drawCall.tileStart) + node.pushedId);
        focusNextNode(index == (load ? scope.picker.selectedLoadOperation : scope.picker.selectedTile));
    };
    drawViewLines(lines, onButton, onPanel, beforeNode);
}

void drawLines(const ViewLines& lines) {
    drawViewLines(
        lines, [](const ViewLine&) {}, [](std::uint64_t) {}, [](const ViewLine&) {});
}

void drawProjection(DrawCallPicker& picker, Workload& workload, const DrawCallInspectorContext& context,
                    std::uint32_t pairIndex, std::uint32_t projectionIndex, bool hovered, DrawCallKey& key,
                    bool& createRequested) {
    FramebufferPair& pair = workload.framebufferPairs[pairIndex];
    Projection& projection = pair.projections[projectionIndex];
    const bool selected =
        picker.selectedFramebufferPair == pairIndex && picker.selectedProjection == projectionIndex;
    ImGui::Indent();
    ViewLines lines;
    ViewLineBuilder out(lines);
    appendProjectionView(out, workload, projection);
    drawLines(lines);
    for (std::uint32_t j = 0; j < projection.drawCallCount; j++) {
        DrawCall& drawCall = projection.drawCalls[j];
        ImGui::PushID(int(j));
        if (picker.focusSelection) focusNextNode(selected && picker.selectedDrawCall == j);
        const std::string label = "Call #" + std::to_string(j);
        const bool open = ImGui::CollapsingHeader(label.c_str());
        if (hovered || ImGui::IsItemHovered()) drawCall.highlightColor = hoverHighlightColor;
        if (open) {
            ImGui::Indent();
            drawDrawCall({picker, workload, context, pair, projection, drawCall, key, createRequested});
            ImGui::Unindent();
        }
        ImGui::PopID();
    }
    ImGui::Unindent();
}

void drawPair(DrawCallPicker& picker, Workload& workload, const DrawCallInspectorContext& context,
              std::uint32_t pairIndex, DrawCallKey& key, bool& createRequested) {
    FramebufferPair& pair = workload.framebufferPairs[pairIndex];
    if (picker.focusSelection) ImGui::SetNextItemOpen(pairIndex == picker.selectedFramebufferPair);
    const bool open = ImGui::CollapsingHeader(framebufferPairLabel(pairIndex).c_str());
    const bool pairHovered = ImGui::IsItemHovered();
    if (!open) {
        if (pairHovered) highlightPair(pair);
        return;
    }
    ViewLines lines;
    ViewLineBuilder out(lines, 1);
    appendFramebufferPairView(out, pair);
    drawLines(lines);
    ImGui::NewLine();
    lines.clear();
    ViewLineBuilder operations(lines);
    appendFramebufferOperationsView(operations, pair);
    drawLines(lines);

    ImGui::Indent();
    for (std::uint32_t k = 0; k < pair.projectionCount; k++) {
        ImGui::PushID(int(k));
        if (picker.focusSelection)
            ImGui::SetNextItemOpen(pairIndex == picker.selectedFramebufferPair && k == picker.selectedProjection);
        const bool projectionOpen = ImGui::CollapsingHeader(projectionLabel(workload, pairIndex, k).c_str());
        const bool hovered = pairHovered || ImGui::IsItemHovered();
        if (projectionOpen)
            drawProjection(picker, workload, context, pairIndex, k, hovered, key, createRequested);
        else if (hovered)
            highlightProjection(pair.projections[k]);
        ImGui::PopID();
    }
    ImGui::Unindent();
}

} // namespace

void highlightProjection(Projection& projection) {
    for (std::uint32_t j = 0; j < projection.drawCallCount; j++)
        projection.drawCalls[j].highlightColor = hoverHighlightColor;
}

void highlightPair(FramebufferPair& pair) {
    for (std::uint32_t k = 0; k < pair.projectionCount; k++)
        highlightProjection(pair.projections[k]);
}

void drawWorkloadTree(DrawCallPicker& picker, Workload& workload, const DrawCallInspectorContext& context,
                      DrawCallKey& key, bool& createRequested) {
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        ImGui::PushID(int(i));
        drawPair(picker, workload, context, i, key, createRequested);
        ImGui::PopID();
    }
}

} // namespace Plix
