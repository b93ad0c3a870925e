#include "drummet/cartridge.h"

#include <utility>

namespace drummet {

static std::vector<std::uint8_t> rom_image;

void set_rom_contents(std::vector<std::uint8_t>&& rom) { rom_image = std::move(rom); }
std::span<const std::uint8_t> get_rom_contents() { return rom_image; }

// No ROM image is loaded yet, so there is nothing to copy, and no save image.
void rom_read_to_rdram(std::uint8_t*, gpr, std::uint32_t, std::uint32_t) {}
void start_save_thread(std::uint8_t*) {}
void join_save_thread() {}

} // namespace drummet
