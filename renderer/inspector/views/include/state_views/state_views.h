#pragma once
// What each open node of the draw-call inspector shows for a recorded frame:
// the VI registers, a framebuffer pair and its framebuffer operations, a
// projection and a draw call with its loads and tiles, each appended as view
// lines (state_views/view_lines.h) at the builder's indent. Pure functions of
// the records; the inspector draws the lines and acts on the buttons.
//
// Callers pass indices that are in range for the workload.

#include <cstdint>
#include <map>

#include "state_views/view_lines.h"

namespace Plix {

struct VI;
struct Workload;
struct FramebufferPair;
struct Projection;
struct DrawCall;
struct TileCopy;
struct TransformGroup;

void appendVIView(ViewLineBuilder& out, const VI& vi);
void appendFramebufferPairView(ViewLineBuilder& out, const FramebufferPair& pair);
// The "(Start)" and "(End)" nodes of the operation lists that are not empty.
void appendFramebufferOperationsView(ViewLineBuilder& out, const FramebufferPair& pair);
void appendProjectionView(ViewLineBuilder& out, const Workload& workload, const Projection& projection);
// `tileCopies` are the framebuffer manager's, looked up by the id a tile
// that samples a copy carries; a copy gone from them shows nothing. The
// "Combine" node prints the combiner's low word, then its high word: a
// draw-call preset's combineL and combineH, in that order.
void appendDrawCallView(ViewLineBuilder& out, const Workload& workload, const FramebufferPair& pair,
                        const Projection& projection, const DrawCall& drawCall,
                        const std::map<std::uint64_t, TileCopy>& tileCopies);
// The blender part of the "Other mode low" node.
void appendBlenderView(ViewLineBuilder& out, std::uint32_t otherModeLow, std::uint32_t otherModeHigh);
void appendTransformGroupLine(ViewLineBuilder& out, const TransformGroup& group);

} // namespace Plix
