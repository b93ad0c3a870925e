/*
 * Finds the draw calls under a point of the frame view and lets the user pick one from a popup.
 * pickDrawCalls walks every pair, projection and draw call. It tests rectangles by their scissor
 * and other calls triangle by triangle, stores the hit paths in the picker nearest first, then
 * opens the popup. drawPickedCallsPopup, called each frame, lists those paths, lights the hovered
 * call and writes the chosen one into the picker's selection with focusSelection set. The two
 * share the picker's pickCandidates and the popup's name, so the popup must be opened and begun
 * under the same ImGui ID stack.
 */
#include "editor/drawcall_picking.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/workload.h"
#include "editor/drawcall_inspector.h"
#include "editor/highlight_colors.h"
#include "interpret/inspector_state.h"

namespace Plix {

namespace {

// The ## prefix makes the whole string an ImGui ID with no visible label.
constexpr const char* popupName = "##popupCallindices";

// A hit draw call and its depth; the smaller depth sorts first and counts as nearer.
struct PickCandidate {
    DrawCallPath path;
    float depth = 0.0f;
};

// The depth of the triangle at p, when p lies inside it and the depth is
// in [0, 1]. A triangle without area covers nothing.
bool hitTriangle(Float3 p, Float3 a, Float3 b, Float3 c, float& depth) {
    // Twice the signed screen area of the triangle; zero means its points are collinear or
    // repeated.
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (area == 0.0f) return false;
    const Float4 uv = barycentricCoordinates(p, a, b, c);
    const float u = uv.x;
    const float v = uv.y;
    if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f)) return false;
    // u and v weigh b and c against a, so the depth is interpolated from the three z values: a.z
    // 0.2, b.z 0.6 and c.z 1.0 with u = v = 0.25 give 0.2 + 0.1 + 0.2 = 0.5.
    depth = a.z + (b.z - a.z) * u + (c.z - a.z) * v;
    return depth >= 0.0f && depth <= 1.0f;
}

// Screen position of the vertex a face index names; an index out of either array gives a NaN
// vertex instead of a read past its end.
Float3 screenVertex(const DrawData& data, std::uint32_t faceIndex) {
    if (faceIndex >= data.faceIndices.size()) return {NAN, NAN, NAN};
    const std::uint32_t vertex = data.faceIndices[faceIndex];
    if (vertex >= data.screenPositions.size()) return {NAN, NAN, NAN};
    const Float4& s = data.screenPositions[vertex];
    return {s.x, s.y, s.z};
}

// Raw positions are packed four floats per vertex and w is dropped: vertex 2 reads floats 8 to 10
// and needs at least 12 floats, hence the check on 4 * vertex + 3.
Float3 rawVertex(const DrawData& data, std::uint32_t vertex) {
    if (4 * std::size_t(vertex) + 3 >= data.rawPositions.size()) return {NAN, NAN, NAN};
    const float* p = &data.rawPositions[4 * std::size_t(vertex)];
    return {p[0], p[1], p[2]};
}

// The depth of the first triangle of the draw call hit at p.
bool hitDrawCall(const DrawData& data, const Projection& projection, const DrawCall& drawCall, Float3 p,
                 float& depth) {
    // Perspective and orthographic projections reach their vertices through face indices into
    // screen positions; every other type reads raw positions, three per triangle.
    const bool indexed = projection.type == Projection::Perspective || projection.type == Projection::Orthographic;
    for (std::uint32_t t = 0; t < drawCall.triangleCount; t++) {
        Float3 v[3];
        for (std::uint32_t k = 0; k < 3; k++)
            v[k] = indexed ? screenVertex(data, drawCall.faceIndexStart + 3 * t + k)
                           : rawVertex(data, drawCall.rawTriangleStart + 3 * t + k);
        // Triangles are tried in order and the first hit ends the search, so the depth is that
        // triangle's, not the nearest one's.
        if (hitTriangle(p, v[0], v[1], v[2], depth)) return true;
    }
    return false;
}

// Quarter-unit fixed point for the scissor test: 10.3 becomes lround(41.2) = 41.
std::int32_t toFixed(float value) { return std::int32_t(std::lround(value * 4.0f)); }

} // namespace

void pickDrawCalls(DrawCallPicker& picker, const Workload& workload, float x, float y) {
    const std::int32_t px = toFixed(x);
    const std::int32_t py = toFixed(y);
    const Float3 point{x, y, 0.0f};
    std::vector<PickCandidate> candidates;
    // Counts draw calls across the whole workload in visiting order; it advances in the for
    // header, so skipped calls still count.
    std::uint32_t drawCallNumber = 0;
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        for (std::uint32_t k = 0; k < pair.projectionCount; k++) {
            const Projection& projection = pair.projections[k];
            for (std::uint32_t j = 0; j < projection.drawCallCount; j++, drawCallNumber++) {
                const DrawCall& drawCall = projection.drawCalls[j];
                float depth = 0.0f;
                if (projection.type == Projection::Rectangle) {
                    // Rectangles are hit by their scissor alone and get depth from their order:
                    // with 10 draw calls, number 0 gets 1.0 and number 9 gets 0.1; max keeps a
                    // zero count from dividing by zero.
                    if (!drawCall.scissor.containsPoint(px, py)) continue;
                    // Later rectangles lie in front.
                    depth = 1.0f - float(drawCallNumber) / float(std::max(workload.drawCallCount, 1u));
                } else if (!hitDrawCall(workload.drawData, projection, drawCall, point, depth)) {
                    continue;
                }
                candidates.push_back({{i, k, j}, depth});
            }
        }
    }
    // With no hit the previous candidates stay and no popup opens.
    if (candidates.empty()) return;
    // Ascending depth puts the nearest first; the stable sort keeps visiting order among equal
    // depths.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PickCandidate& a, const PickCandidate& b) { return a.depth < b.depth; });
    // Rebuilt from scratch, each path kept once at its nearest position.
    picker.pickCandidates.clear();
    for (const PickCandidate& candidate : candidates)
        if (std::find(picker.pickCandidates.begin(), picker.pickCandidates.end(), candidate.path) ==
            picker.pickCandidates.end())
            picker.pickCandidates.push_back(candidate.path);
    ImGui::OpenPopup(popupName);
}

bool drawPickedCallsPopup(DrawCallPicker& picker, Workload& workload) {
    // Hover is reset every frame and set again only while an entry is hovered.
    picker.hoveredFramebufferPair = DrawCallPicker::noDrawCall;
    picker.hoveredProjection = DrawCallPicker::noDrawCall;
    picker.hoveredDrawCall = DrawCallPicker::noDrawCall;
    // Once the popup is closed its candidates are dropped, and focusSelection is returned as it
    // stands.
    if (!ImGui::BeginPopup(popupName)) {
        picker.pickCandidates.clear();
        return picker.focusSelection;
    }
    for (const DrawCallPath& path : picker.pickCandidates) {
        // Paths are checked against the workload as it is now; one that no longer fits is skipped.
        if (path.framebufferPair >= workload.framebufferPairCount) continue;
        FramebufferPair& pair = workload.framebufferPairs[path.framebufferPair];
        if (path.projection >= pair.projectionCount) continue;
        Projection& projection = pair.projections[path.projection];
        if (path.drawCall >= projection.drawCallCount) continue;
        const std::string label = framebufferPairLabel(path.framebufferPair) + " - " +
                                  projectionLabel(workload, path.framebufferPair, path.projection) + " - Call #" +
                                  std::to_string(path.drawCall);
        const bool chosen = ImGui::Selectable(label.c_str());
        if (ImGui::IsItemHovered()) {
            // The hovered call is lit in the view for this frame.
            projection.drawCalls[path.drawCall].highlightColor = hoverHighlightColor;
            picker.hoveredFramebufferPair = path.framebufferPair;
            picker.hoveredProjection = path.projection;
            picker.hoveredDrawCall = path.drawCall;
        }
        if (chosen) {
            picker.selectedFramebufferPair = path.framebufferPair;
            picker.selectedProjection = path.projection;
            picker.selectedDrawCall = path.drawCall;
            // -1 matches no load operation index, so the tree's focus opens the call without
            // opening a load operation.
            picker.selectedLoadOperation = -1;
            picker.focusSelection = true;
            ImGui::CloseCurrentPopup();
            // Once a call is chosen the popup closes and the rest of the list is skipped.
            break;
        }
    }
    ImGui::EndPopup();
    return picker.focusSelection;
}

} // namespace Plix
