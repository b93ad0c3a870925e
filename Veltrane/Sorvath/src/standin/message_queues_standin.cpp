/*
 * Stores the keep-when-full flags the host sets; nothing here reads them.
 */
#include "sorvath/message_queues.h"

namespace sorvath {

static KeepWhenFullFlags keep_when_full{};

void set_keep_when_full_flags(const KeepWhenFullFlags& flags) { keep_when_full = flags; }

} // namespace sorvath
