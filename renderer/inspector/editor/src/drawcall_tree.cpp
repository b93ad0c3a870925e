/*
 * Draws the draw-call inspector's tree: a collapsing header for each framebuffer pair, its
 * projections and their draw calls, each level showing its own view lines. A draw call's lines
 * come from appendDrawCallView, and lines for a prepared library preset or a kept dump failure are
 * slipped in under their buttons. drawViewLines then draws them, calling back for button presses,
 * replacement panels and nodes about to open. While the picker's focusSelection is set, headers
 * and nodes are forced open or shut so that only the selected path is open, and the view scrolls
 * to it. Hovering a header lights every draw call below it.
 */
#include "drawcall_tree.h"

#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/file_dialog.h"
#include "app/workload.h"
#include "editor/drawcall_inspector.h"
#include "editor/highlight_colors.h"
#include "interpret/inspector_state.h"
#include "platform/write_only_file.h"
#include "presets/preset_draw_call.h"
#include "state_views/state_views.h"
#include "targets/framebuffer_manager.h"
#include "targets/raster_shader.h"

namespace Plix {

namespace {

// Scrolls to the node about to be drawn, which the focus forces open.
void focusNextNode(bool open) {
    // Setting the open state on every focused frame also shuts the nodes off the selection.
    ImGui::SetNextItemOpen(open);
    if (open) ImGui::SetScrollHereY(0.0f);
}

constexpr char kLogTag[] = "[inspector]";

// How a dump went: nothing asked (no bytes, no dialog, or the dialog
// cancelled), written whole, or failed for the reason given.
struct DumpOutcome {
    // False when no file was asked for; such an outcome leaves any kept failure alone.
    bool attempted = false;
    std::string failure; // empty: written
};

// Writes `bytes` as the whole file at `path`, replacing it. The path is the
// user's: a pipe or a folder there is refused without waiting on it.
DumpOutcome writeDump(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    DumpOutcome outcome;
    // An empty path is a cancelled or absent dialog: nothing attempted, nothing reported.
    if (path.empty()) return outcome;
    outcome.attempted = true;
    const std::string shown = path.string();
    platform::WriteOnlyFile file;
    std::error_code error;
    // Replace mode overwrites the whole file; not_a_file gets its own message, and every other
    // result reports the error code's text.
    switch (platform::WriteOnlyFile::open(path, platform::WriteMode::replace, file, error)) {
    case platform::OpenFileResult::opened:
        break;
    case platform::OpenFileResult::not_a_file:
        outcome.failure = "'" + shown + "' is not a regular file";
        return outcome;
    default:
        outcome.failure = "cannot open '" + shown + "' for writing (" + error.message() + ")";
        return outcome;
    }
    const std::size_t written = file.write(bytes, error);
    // A short write reports how far it got, e.g. stopped after 512 of 2048 bytes.
    if (written != bytes.size()) {
        outcome.failure = "writing '" + shown + "' stopped after " + std::to_string(written) + " of " +
                          std::to_string(bytes.size()) + " bytes (" + error.message() + ")";
    } else if (!file.close(error)) {
        // Even with every byte written, a failed close counts as a failure.
        outcome.failure = "writing '" + shown + "' failed (" + error.message() + ")";
    }
    return outcome;
}

// A byte view of the string's own storage, valid only while the string lives unchanged.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

DumpOutcome dumpTMEM(const DrawCallInspectorContext& context, const Workload& workload, std::uint64_t hash) {
    // The bytes are copied before the dialog opens: the cache may evict
    // the texture while the dialog waits for the user.
    std::vector<std::uint8_t> bytes;
    // An empty copy function or a failed copy ends here with nothing attempted, so no dialog
    // opens.
    if (!context.copyTextureTMEM || !context.copyTextureTMEM(hash, workload.frameIndex, bytes)) return {};
    if (context.fileDialog == nullptr) return {};
    return writeDump(context.fileDialog->saveFile({{"BIN Files", {"bin"}}}), bytes);
}

DumpOutcome dumpShader(const DrawCallInspectorContext& context, const DrawCall& drawCall, bool pixel) {
    // Both shader texts are generated and only the asked one is written; text outlives the write,
    // so the byte view over it stays valid.
    const RasterShaderText text = RasterShader::generateShaderText(drawCall.shader);
    if (context.fileDialog == nullptr) return {};
    const std::filesystem::path path = context.fileDialog->saveFile({{"HLSL", {"hlsl"}}});
    return writeDump(path, bytesOf(pixel ? text.pixelText : text.vertexText));
}

// Upper-case hex padded with zeros to digits, e.g. hex(0xABC, 8) is 00000ABC; the buffer holds 16
// digits and the terminator.
std::string hex(std::uint64_t value, int digits) {
    char text[17];
    std::snprintf(text, sizeof(text), "%0*" PRIX64, digits, value);
    return text;
}

// What the draw-call library was given, so that the button is seen to have
// done something while no panel of the library shows its presets.
ViewLines preparedKeyLines(const DrawCallKey& key) {
    std::string textures;
    for (std::uint64_t hash : key.tmemHashes) {
        // Zero hashes are skipped; when all are zero the line reads none.
        if (hash == 0) continue;
        if (!textures.empty()) textures += ' ';
        textures += hex(hash, 16);
    }
    const std::string lines[] = {
        "Prepared as the new preset of the \"Draw call library\", whose presets pick draw calls by this key:",
        "Key hash " + hex(drawCallKeyHash(key), 16),
        "TMEM " + (textures.empty() ? std::string("none") : textures),
        "Combine H " + hex(key.combineH, 8) + " L " + hex(key.combineL, 8),
        "Other mode H " + hex(key.otherModeH, 8) + " L " + hex(key.otherModeL, 8),
        "Geometry mode " + hex(key.geometryMode, 8),
    };
    ViewLines view;
    for (const std::string& text : lines) {
        ViewLine line;
        line.indent = view.empty() ? 0 : 1; // the key's parts under the first line
        line.text = text;
        view.push_back(std::move(line));
    }
    return view;
}

// Puts `added` right under the button `label` of id `pushedId`, indented
// from it, so that they show and hide with it.
void insertUnderButton(ViewLines& lines, const std::string& label, int pushedId, ViewLines added) {
    // Only the first button matching both label and pushed id is used; if none is found, nothing
    // is inserted.
    const auto button = std::find_if(lines.begin(), lines.end(), [&](const ViewLine& line) {
        return line.kind == ViewLine::Kind::Button && line.text == label && line.pushedId == pushedId;
    });
    if (button == lines.end()) return;
    // Added lines keep their own indents, shifted by the button's.
    for (ViewLine& line : added)
        line.indent += button->indent;
    // std::next puts them right after the button, ahead of the lines that followed it.
    lines.insert(std::next(button), added.begin(), added.end());
}

// A new replacement is halved for filtered textures outside copy mode.
ReplacementShift newReplacementShift(const DrawCall& drawCall) {
    const std::uint32_t high = drawCall.otherMode.high;
    // Two-bit fields of the high other-mode word, bits 12–13 and 20–21: for high = 0x00102000 the
    // filter is 2 and the cycle type 1, giving Auto; a cycle type of 2 gives None whatever the
    // filter.
    const std::uint32_t filter = (high >> 12) & 3u;
    const std::uint32_t cycleType = (high >> 20) & 3u;
    constexpr std::uint32_t copyCycle = 2;
    return filter != 0 && cycleType != copyCycle ? ReplacementShift::Auto : ReplacementShift::None;
}

// The references one draw call's drawing needs, alive only for one drawDrawCall call; key and
// createRequested are the caller's outputs.
struct DrawCallScope {
    DrawCallPicker& picker;
    DrawCallPath path;
    const Workload& workload;
    const DrawCallInspectorContext& context;
    const FramebufferPair& pair;
    const Projection& projection;
    const DrawCall& drawCall;
    DrawCallKey& key;
    bool& createRequested;
};

// A failed dump is told once on standard error and kept for the tab; a
// dump that wrote its file clears the last failure.
void noteDump(const DrawCallScope& scope, const ViewLine& button, const DumpOutcome& outcome) {
    // An outcome with nothing attempted leaves the kept failure as it is.
    if (!outcome.attempted) return;
    std::optional<DrawCallDumpFailure>& kept = scope.picker.dumpFailure;
    if (outcome.failure.empty()) {
        kept.reset();
        return;
    }
    std::fprintf(stderr, "%s %s: %s\n", kLogTag, button.text.c_str(), outcome.failure.c_str());
    // The path, label and pushed id let drawDrawCall place the message under that same button of
    // that same call only.
    kept = DrawCallDumpFailure{scope.path, button.text, button.pushedId, "Not dumped: " + outcome.failure};
}

void drawDrawCall(const DrawCallScope& scope) {
    // Used when the context has no tile copies; static so the reference outlives the call.
    static const std::map<std::uint64_t, TileCopy> noTileCopies;
    const DrawCall& drawCall = scope.drawCall;
    const std::vector<DrawCallTile>& tiles = scope.workload.drawData.tiles;
    ViewLines lines;
    ViewLineBuilder out(lines);
    appendDrawCallView(out, scope.workload, scope.pair, scope.projection, drawCall,
                       scope.context.tileCopies != nullptr ? *scope.context.tileCopies : noTileCopies);
    const DrawCallLibraryInspector* library = scope.context.drawCallLibrary;
    // The prepared key shows under every draw call whose key equals the pending preset's, not only
    // the one whose button was pressed.
    if (library != nullptr && library->newPresetPending && library->newPreset.key == buildDrawCallKey(drawCall, tiles))
        insertUnderButton(lines, "Create draw call mod", -1, preparedKeyLines(library->newPreset.key));
    // The kept dump failure shows only on the draw call it came from.
    if (const std::optional<DrawCallDumpFailure>& failure = scope.picker.dumpFailure;
        failure && failure->drawCall == scope.path) {
        ViewLine line;
        line.text = failure->message;
        insertUnderButton(lines, failure->button, failure->buttonId, {line});
    }

    ReplacementPanelContext panel;
    panel.cache = scope.context.replacementCache;
    panel.fileDialog = scope.context.fileDialog;
    int currentTile = 0; // the tile node the panel lines belong to
    // Buttons are told apart by label; for Dump TMEM, pushedId is the tile's offset from the
    // call's first tile.
    const auto onButton = [&](const ViewLine& button) {
        if (button.text == "Create draw call mod") {
            // The key reaches the caller through scope.key and createRequested; the library, when
            // present, prepares its new preset from the same key.
            scope.key = buildDrawCallKey(drawCall, tiles);
            scope.createRequested = true;
            if (scope.context.drawCallLibrary != nullptr) scope.context.drawCallLibrary->prepareNewPreset(scope.key);
        } else if (button.text == "Dump TMEM") {
            const std::uint32_t tile = drawCall.tileStart + std::uint32_t(button.pushedId);
            // A tile past the end of the workload's tile list is ignored without a message.
            if (tile < tiles.size()) noteDump(scope, button, dumpTMEM(scope.context, scope.workload, tiles[tile].hash));
        } else if (button.text == "Dump Pixel Shader" || button.text == "Dump Vertex Shader") {
            noteDump(scope, button, dumpShader(scope.context, drawCall, button.text == "Dump Pixel Shader"));
        }
    };
    const auto onPanel = [&](std::uint64_t hash) {
        // The panels of a draw call's tiles share their labels.
        ImGui::PushID(currentTile);
        // The new replacement's shift follows this call's other mode.
        drawTextureReplacementPanel(panel, hash, newReplacementShift(drawCall));
        ImGui::PopID();
    };
    // Runs before each node is drawn; it tracks the current tile even when nothing is focused, so
    // panels always get the right ID.
    const auto beforeNode = [&](const ViewLine& node) {
        const bool load = node.id == "Load operation";
        const bool tile = node.id == "Texture tile";
        if (tile) currentTile = node.pushedId;
        if (!scope.picker.focusSelection || (!load && !tile)) return;
        // pushedId is the node's offset within the call; adding the call's first load or tile
        // gives the index compared with the picker's selection.
        const std::int32_t index = std::int32_t((load ? drawCall.loadStart : drawCall.tileStart) + node.pushedId);
        focusNextNode(index == (load ? scope.picker.selectedLoadOperation : scope.picker.selectedTile));
    };
    drawViewLines(lines, onButton, onPanel, beforeNode);
}

// Draws lines that need no button, panel or focus handling.
void drawLines(const ViewLines& lines) {
    drawViewLines(
        lines, [](const ViewLine&) {}, [](std::uint64_t) {}, [](const ViewLine&) {});
}

void drawProjection(DrawCallPicker& picker, Workload& workload, const DrawCallInspectorContext& context,
                    std::uint32_t pairIndex, std::uint32_t projectionIndex, bool hovered, DrawCallKey& key,
                    bool& createRequested) {
    FramebufferPair& pair = workload.framebufferPairs[pairIndex];
    Projection& projection = pair.projections[projectionIndex];
    // Only pair and projection are compared here; the draw call is checked per header.
    const bool selected =
        picker.selectedFramebufferPair == pairIndex && picker.selectedProjection == projectionIndex;
    ImGui::Indent();
    ViewLines lines;
    ViewLineBuilder out(lines);
    appendProjectionView(out, workload, projection);
    drawLines(lines);
    for (std::uint32_t j = 0; j < projection.drawCallCount; j++) {
        DrawCall& drawCall = projection.drawCalls[j];
        // Each call's ID scope keeps the same button labels in different calls apart.
        ImGui::PushID(int(j));
        // While focusing, only the selected call's header opens and all others close.
        if (picker.focusSelection) focusNextNode(selected && picker.selectedDrawCall == j);
        const std::string label = "Call #" + std::to_string(j);
        const bool open = ImGui::CollapsingHeader(label.c_str());
        // A hovered pair or projection header lights every call below it, not just the one
        // hovered.
        if (hovered || ImGui::IsItemHovered()) drawCall.highlightColor = hoverHighlightColor;
        if (open) {
            ImGui::Indent();
            const DrawCallPath path{pairIndex, projectionIndex, j};
            drawDrawCall({picker, path, workload, context, pair, projection, drawCall, key, createRequested});
            ImGui::Unindent();
        }
        ImGui::PopID();
    }
    ImGui::Unindent();
}

void drawPair(DrawCallPicker& picker, Workload& workload, const DrawCallInspectorContext& context,
              std::uint32_t pairIndex, DrawCallKey& key, bool& createRequested) {
    FramebufferPair& pair = workload.framebufferPairs[pairIndex];
    // While focusing, only the selected pair's header is opened.
    if (picker.focusSelection) ImGui::SetNextItemOpen(pairIndex == picker.selectedFramebufferPair);
    const bool open = ImGui::CollapsingHeader(framebufferPairLabel(pairIndex).c_str());
    const bool pairHovered = ImGui::IsItemHovered();
    // A closed pair lights all its calls when hovered; an open pair passes its hover down to its
    // projection headers instead.
    if (!open) {
        if (pairHovered) highlightPair(pair);
        return;
    }
    ViewLines lines;
    // The pair's own view is indented one level; the operations view below it starts at the left.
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
        // The pair's hover counts as hovering each of its projection headers.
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
        // Each pair's ID scope keeps its projection and call headers apart from other pairs' with
        // the same labels.
        ImGui::PushID(int(i));
        drawPair(picker, workload, context, i, key, createRequested);
        ImGui::PopID();
    }
}

} // namespace Plix
