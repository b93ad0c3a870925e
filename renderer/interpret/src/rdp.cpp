#include "interpret/rdp.h"

#include "interpret/interpreter.h"
#include "interpret/state.h"

namespace Plix {

RDP::RDP(State* state) : state(state) {}

void RDP::setGBI() { rdpGBI = &state->interpreter->gbiManager.getRDPGBI(); }

} // namespace Plix
