#include "drummet/rom_storage.h"

namespace drummet {

void check_all_stored_roms() {}

// No ROM image is read yet: every game counts as loadable and the boot copy
// copies nothing.
bool load_stored_rom(const std::string&) { return true; }

} // namespace drummet
