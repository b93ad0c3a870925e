#pragma once
// Guest message queues and the messages host threads queue for them.

#include <array>

namespace sorvath {

// One flag per event kind, in this order: timer, SP, SI, AI, VI, PI, DP. A set
// flag keeps a message whose queue is full and retries it at the next
// delivery; a clear one drops it.
using KeepWhenFullFlags = std::array<bool, 7>;

void set_keep_when_full_flags(const KeepWhenFullFlags& flags);

} // namespace sorvath
