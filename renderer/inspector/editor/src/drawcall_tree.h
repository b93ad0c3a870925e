#pragma once
// The draw-call inspector's tree and the actions inside its draw calls,
// drawn by inspectWorkload at the end of its child window.

#include <cstdint>

namespace Plix {

class Workload;
struct DrawCallInspectorContext;
struct DrawCallKey;
struct DrawCallPicker;
struct FramebufferPair;
struct Projection;

// Every draw call of the projection lit up as a hovered item.
void highlightProjection(Projection& projection);
void highlightPair(FramebufferPair& pair);

// The pairs, their projections and draw calls, opened along the selection
// while it is to be focused.
void drawWorkloadTree(DrawCallPicker& picker, Workload& workload, const DrawCallInspectorContext& context,
                      DrawCallKey& key, bool& createRequested);

} // namespace Plix
