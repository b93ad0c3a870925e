#pragma once
// Draw-call picking: a right click on the game picture lists the draw calls
// that cover the pixel, nearest first, in a popup; hovering an entry lights
// the draw call up and choosing one selects it in the draw-call inspector.
//
// Both run on the thread that builds the inspector's frame, inside it, with
// the workload the Game editor shows; they take no lock of their own.

#include <cstdint>

namespace Plix {

class Workload;
struct DrawCallPicker;

// Lists the draw calls covering (x, y), in the VI view rectangle's pixels,
// and opens the popup; a point on nothing leaves the list and the popup as
// they are.
void pickDrawCalls(DrawCallPicker& picker, const Workload& workload, float x, float y);

// The popup while it is open; the list is dropped once it is found closed.
// Returns whether a selection waits to be focused (also one made earlier).
bool drawPickedCallsPopup(DrawCallPicker& picker, Workload& workload);

} // namespace Plix
