// Compiled into the game's code library when its folder has no translated
// audio microcode: audio tasks are then skipped (and said so once).

#include "sorvath/callbacks.h"

namespace cvrecomp {

sorvath::RspUcodeFunc* linked_audio_microcode() { return nullptr; }

} // namespace cvrecomp
