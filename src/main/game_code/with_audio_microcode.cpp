// Compiled into the game's code library when its folder has translated audio
// microcode.

#include "recomp_tables.h"
#include "sorvath/callbacks.h"

namespace cvrecomp {

sorvath::RspUcodeFunc* linked_audio_microcode() { return aspMain; }

} // namespace cvrecomp
