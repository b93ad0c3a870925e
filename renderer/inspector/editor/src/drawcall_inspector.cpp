/*
 * Draws one frame of the draw-call inspector for a workload inside a child window. It shows the
 * pause and view controls, the frame statistics, the free-camera switch, VI lines, warnings, S2D
 * commands, RSP records and then the workload tree. `framePass` rewrites each draw call's
 * highlight colour every frame; the S2D section runs after it, so hovering one of its headers
 * overrides those colours with the hover colour. The picker carries the state shared with the tree
 * and picking, such as pause, viewed indices and selection, and its `focusSelection` is cleared
 * after the tree so a selection is focused for one frame.
 */
#include "editor/drawcall_inspector.h"

#include <SDL_scancode.h>
#include <imgui.h>

#include <algorithm>

#include "app/workload.h"
#include "drawcall_tree.h"
#include "editor/free_camera.h"
#include "editor/highlight_colors.h"
#include "flow_layout.h"
#include "interpret/inspector_state.h"
#include "state_views/state_views.h"
#include "textures/texture_cache.h"

namespace Plix {

namespace {

// Counted again from zero on every frame by `framePass`.
struct FrameStats {
    std::uint32_t drawCalls = 0;
    std::uint32_t triangles = 0;
    std::uint32_t rdramSyncs = 0;
};

void drawControls(DrawCallPicker& picker, const Workload& workload) {
    // ImGui 1.86 names no function keys: its SDL back end keeps key states
    // by scancode. Holding F4 toggles at ImGui's key-repeat rate.
    const bool f4 = ImGui::IsKeyPressed(SDL_SCANCODE_F4, true);
    // The button and F4 are or-ed together, so pressing both in the same frame toggles the pause
    // once.
    if (ImGui::Button(picker.paused ? "Resume (F4)" : "Pause (F4)") || f4) picker.paused = !picker.paused;

    // With no pairs this is -1, so the slider range collapses to -1 to -1.
    const std::int32_t lastPair = std::int32_t(workload.framebufferPairCount) - 1;
    ImGui::SliderInt("View Framebuffer", &picker.viewFramebuffer, -1, lastPair, "%d");
    // The slider clamps only while it is dragged, so this keeps an index within range when the
    // pair count shrinks. For example, index 2 becomes 0 in a frame that has one pair.
    picker.viewFramebuffer = std::min(picker.viewFramebuffer, lastPair);
    editor::sameLineIfFits(editor::checkboxWidth("View Depth Buffer"));
    // At -1 no framebuffer is viewed, so the depth choice has no meaning and is disabled.
    ImGui::BeginDisabled(picker.viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &picker.viewDepthBuffer);
    ImGui::EndDisabled();

    // One past the last draw call, as the frame pipeline clamps it anyway.
    const std::int32_t drawCallLimit = std::int32_t(workload.drawCallCount);
    ImGui::SliderInt("View Draw Call", &picker.viewDrawCall, -1, drawCallLimit, "%d");
    picker.viewDrawCall = std::min(picker.viewDrawCall, drawCallLimit);
    ImGui::SliderFloat("Interpolation Weight", &picker.interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &picker.viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &picker.viewNativeSamplers);
    ImGui::NewLine();
}

// The viewed image, the statistics and the highlight modes' colours; the
// pick list's hovered draw call keeps the colour the list gave it.
FrameStats framePass(DrawCallPicker& picker, Workload& workload) {
    FrameStats stats;
    const HighlightModes modes{picker.viewNativeSamplers, picker.viewTransformGroups};
    const DrawCallPath hovered = picker.hovered();
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        FramebufferPair& pair = workload.framebufferPairs[i];
        // At -1 no pair matches, so `viewedImageAddress` keeps whatever value it had last.
        if (std::int32_t(i) == picker.viewFramebuffer)
            picker.viewedImageAddress = picker.viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        // Counts every pair that needs earlier pairs, plus the last pair in all cases. For
        // example, with three pairs where only pair 1 needs earlier ones, pairs 1 and 2 give a
        // count of 2.
        if (pair.needsEarlierPairs != 0 || i + 1 == workload.framebufferPairCount) stats.rdramSyncs++;
        for (std::uint32_t k = 0; k < pair.projectionCount; k++) {
            Projection& projection = pair.projections[k];
            stats.drawCalls += projection.drawCallCount;
            for (std::uint32_t j = 0; j < projection.drawCallCount; j++) {
                DrawCall& drawCall = projection.drawCalls[j];
                stats.triangles += drawCall.triangleCount;
                if (hovered == DrawCallPath{i, k, j}) continue;
                // Every other draw call is recoloured on every frame, and a result of 0 clears
                // last frame's mode colour when the modes are switched off.
                drawCall.highlightColor = drawCallHighlight(workload, projection, drawCall, modes);
            }
        }
    }
    return stats;
}

void drawStats(const FrameStats& stats, const Workload& workload) {
    ImGui::Text("Frame stats");
    ImGui::Text("Draw calls: %u", stats.drawCalls);
    ImGui::Text("Triangles: %u", stats.triangles);
    ImGui::Text("Framebuffer Pairs: %u", workload.framebufferPairCount);
    ImGui::Text("RDRAM Synchronizations: %u", stats.rdramSyncs);
    ImGui::NewLine();
}

void drawFreeCameraSwitch(DrawCallPicker& picker, const Workload& workload) {
    bool enabled = picker.camera.enabled != 0;
    if (!ImGui::Checkbox("Free Camera Enabled", &enabled)) return;
    // Switching on initialises the camera from the projections, while switching off only clears
    // the flag and leaves the matrices as they were.
    if (enabled)
        switchOnFreeCamera(picker.camera, workload);
    else
        picker.camera.enabled = 0;
}

// Shown as plain lines: the VI view has no nodes or buttons.
void drawVI(const VI& vi) {
    if (!ImGui::CollapsingHeader("VI")) return;
    ViewLines lines;
    ViewLineBuilder out(lines);
    appendVIView(out, vi);
    // All three callbacks do nothing, so the lines react neither to hovering nor to clicks.
    drawViewLines(
        lines, [](const ViewLine&) {}, [](std::uint64_t) {}, [](const ViewLine&) {});
}

// A warning names a draw call by a load operation or tile in its range
// (the last such draw call wins) or directly.
void selectWarning(DrawCallPicker& picker, const Workload& workload, const WorkloadWarning& warning) {
    using Kind = WorkloadWarning::Kind;
    // A blender warning names its draw call directly, so the load and tile selections are cleared.
    if (warning.kind == Kind::Blender) {
        picker.selectedFramebufferPair = warning.framebufferPairIndex;
        picker.selectedProjection = warning.projectionIndex;
        picker.selectedDrawCall = warning.drawCallIndex;
        picker.selectedLoadOperation = -1;
        picker.selectedTile = -1;
        picker.focusSelection = true;
        return;
    }
    // Any other warning kind selects nothing.
    if (warning.kind != Kind::LoadOperation && warning.kind != Kind::TextureTile) return;
    const bool load = warning.kind == Kind::LoadOperation;
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        for (std::uint32_t k = 0; k < pair.projectionCount; k++) {
            const Projection& projection = pair.projections[k];
            for (std::uint32_t j = 0; j < projection.drawCallCount; j++) {
                const DrawCall& drawCall = projection.drawCalls[j];
                const std::uint32_t start = load ? drawCall.loadStart : drawCall.tileStart;
                const std::uint32_t count = load ? drawCall.loadCount : drawCall.tileCount;
                // The start is checked first so that the unsigned subtraction cannot wrap. With
                // start 5 and count 3, indices 5 to 7 match and index 8 gives 3 >= 3 and is
                // skipped.
                if (warning.index < start || warning.index - start >= count) continue;
                (load ? picker.selectedLoadOperation : picker.selectedTile) = std::int32_t(warning.index);
                picker.selectedFramebufferPair = i;
                picker.selectedProjection = k;
                picker.selectedDrawCall = j;
                picker.focusSelection = true;
            }
        }
    }
}

void drawWarnings(DrawCallPicker& picker, const Workload& workload) {
    if (workload.warnings.empty() || !ImGui::CollapsingHeader("Warnings")) return;
    ImGui::Indent();
    for (std::size_t w = 0; w < workload.warnings.size(); w++) {
        // IDs by index keep two warnings with the same message as separate items.
        ImGui::PushID(int(w));
        if (ImGui::Selectable(workload.warnings[w].message.c_str())) selectWarning(picker, workload, workload.warnings[w]);
        ImGui::PopID();
    }
    ImGui::Unindent();
}

void highlightS2DCommand(Workload& workload, const S2DCommand& command) {
    // Indices that are out of range are ignored, and the draw-call range is cut at the
    // projection's end. For example, first 4 with count 10 in a projection of 8 highlights draw
    // calls 4 to 7.
    if (command.framebufferPairIndex >= workload.framebufferPairCount) return;
    FramebufferPair& pair = workload.framebufferPairs[command.framebufferPairIndex];
    if (command.projectionIndex >= pair.projectionCount) return;
    Projection& projection = pair.projections[command.projectionIndex];
    const std::uint32_t end = std::min(command.firstDrawCall + command.drawCallCount, projection.drawCallCount);
    for (std::uint32_t j = command.firstDrawCall; j < end; j++)
        projection.drawCalls[j].highlightColor = hoverHighlightColor;
}

void drawS2DCommands(Workload& workload, const DrawCallInspectorContext& context) {
    if (workload.s2dCommands.empty()) return;
    const bool open = ImGui::CollapsingHeader("S2D Commands");
    // Hovering the section header, even while it is closed, highlights the draw calls of every S2D
    // command.
    if (ImGui::IsItemHovered())
        for (const S2DCommand& command : workload.s2dCommands)
            highlightS2DCommand(workload, command);
    if (!open) return;
    ImGui::Indent();
    // Built each frame from the context, with the default popup names.
    ReplacementPanelContext panel;
    panel.cache = context.replacementCache;
    panel.fileDialog = context.fileDialog;
    for (std::size_t c = 0; c < workload.s2dCommands.size(); c++) {
        const S2DCommand& command = workload.s2dCommands[c];
        ImGui::PushID(int(c));
        const std::string label = "Command #" + std::to_string(c);
        const bool commandOpen = ImGui::CollapsingHeader(label.c_str());
        if (ImGui::IsItemHovered()) highlightS2DCommand(workload, command);
        if (commandOpen) drawTextureReplacementPanel(panel, command.textureHash, ReplacementShift::Auto);
        ImGui::PopID();
    }
    ImGui::Unindent();
}

void drawRSPRecords(const DrawData& data) {
    // Each section appears only when its records are non-empty; only the Fog lines are indented.
    if (!data.rspFogs.empty() && ImGui::CollapsingHeader("Fog")) {
        ImGui::Indent();
        for (std::size_t i = 0; i < data.rspFogs.size(); i++)
            ImGui::Text("Fog #%zu: Mul %f Offset %f", i, data.rspFogs[i].mul, data.rspFogs[i].offset);
        ImGui::Unindent();
    }
    if (!data.rspLights.empty() && ImGui::CollapsingHeader("Lights")) {
        for (std::size_t i = 0; i < data.rspLights.size(); i++) {
            const RSPLight& l = data.rspLights[i];
            ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i, l.posDir.x,
                        l.posDir.y, l.posDir.z, l.col.x, l.col.y, l.col.z, l.colc.x, l.colc.y, l.colc.z, l.kc, l.kl,
                        l.kq);
        }
    }
    if (!data.lookAts.empty() && ImGui::CollapsingHeader("LookAt")) {
        for (std::size_t i = 0; i < data.lookAts.size(); i++) {
            const RSPLookAt& l = data.lookAts[i];
            ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x.x, l.x.y, l.x.z, l.y.x, l.y.y, l.y.z);
        }
    }
    if (!data.screenModifications.empty() && ImGui::CollapsingHeader("Modify")) {
        // (slot, raw value) pairs: the slot's bit 0 tells Z from XY, the
        // rest is the vertex.
        for (std::size_t i = 0; i + 1 < data.screenModifications.size(); i += 2) {
            const std::uint32_t slot = data.screenModifications[i];
            ImGui::TextUnformatted((slot & 1u) != 0 ? "Modify Z" : "Modify XY");
            ImGui::SameLine();
            ImGui::Text("#%u: %u (Raw value)", slot >> 1, data.screenModifications[i + 1]);
        }
    }
}

} // namespace

std::function<bool(std::uint64_t, std::uint64_t, std::vector<std::uint8_t>&)> textureTMEMCopier(TextureCache& cache) {
    // `cache` is captured by reference, so it must outlive the returned function. The copy runs
    // only when the hash and frame resolve to a texture index, and the result is false otherwise.
    return [&cache](std::uint64_t hash, std::uint64_t frame, std::vector<std::uint8_t>& bytes) {
        std::uint32_t index = 0;
        return cache.useTextureIndex(hash, frame, index) && cache.copyTextureTMEM(index, bytes);
    };
}

std::string framebufferPairLabel(std::uint32_t index) { return "Framebuffers #" + std::to_string(index); }

std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection) {
    const char* name = "Unknown";
    // Indexes without bounds checks, so `pair` and `projection` must be in range. An unlisted type
    // is labelled "Unknown", and the result looks like "Perspective #2".
    switch (workload.framebufferPairs[pair].projections[projection].type) {
    case Projection::Perspective:
        name = "Perspective";
        break;
    case Projection::Orthographic:
        name = "Orthographic";
        break;
    case Projection::Rectangle:
        name = "Rectangle";
        break;
    case Projection::Triangle:
        name = "Triangle";
        break;
    default:
        break;
    }
    return std::string(name) + " #" + std::to_string(projection);
}

void inspectWorkload(DrawCallPicker& picker, const VI& vi, Workload& workload, const DrawCallInspectorContext& context,
                     DrawCallKey& key, bool& createRequested) {
    // Reset on every call; only `drawWorkloadTree` can set it.
    createRequested = false;
    ImGui::BeginChild("##debugger", ImVec2(0.0f, 0.0f));
    drawControls(picker, workload);
    // `framePass` runs before the S2D section and the tree so that their hover highlights
    // overwrite the mode colours in this frame.
    drawStats(framePass(picker, workload), workload);
    drawFreeCameraSwitch(picker, workload);
    drawVI(vi);
    drawWarnings(picker, workload);
    drawS2DCommands(workload, context);
    drawRSPRecords(workload.drawData);
    ImGui::NewLine();
    drawWorkloadTree(picker, workload, context, key, createRequested);
    ImGui::EndChild();
    // Cleared after the tree has read the flag, so a selection made earlier in this frame, for
    // example from the warnings list, is focused once and then no longer.
    picker.focusSelection = false;
}

} // namespace Plix
