// Compiled into the game's code library: hands the translated code's tables
// to the program.

#include "game_code.h"

#include "recomp_tables.h"

namespace cvrecomp {

sorvath::RspUcodeFunc* linked_audio_microcode();

LinkedGameCode linked_game_code() {
    return {{recomp_tables::sections, recomp_tables::section_count},
            recomp_tables::address_slot_count,
            linked_audio_microcode()};
}

} // namespace cvrecomp
