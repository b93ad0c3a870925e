#include "drummet/cartridge.h"

namespace drummet {

// No ROM image is loaded yet, so there is nothing to copy, and no save image.
void rom_read_to_rdram(std::uint8_t*, gpr, std::uint32_t, std::uint32_t) {}
void start_save_thread(std::uint8_t*) {}
void join_save_thread() {}

} // namespace drummet
