/*
 * Keeps the section interface around one map from guest address to function: add_loaded_function
 * is the only thing that fills it, init_overlays empties it, and get_function looks addresses up
 * in it.
 */
#include "drummet/sections.h"

#include <cstdio>
#include <unordered_map>

#include "platform/process.h"

namespace drummet {

// No section table is registered yet; only functions entered by hand are found.
static std::unordered_map<std::uint32_t, GuestFunction*> loaded_functions;

void init_overlays() { loaded_functions.clear(); }
// Loading an overlay adds no entries, so its functions stay unfound by get_function.
void load_overlays(std::uint32_t, std::uint32_t, std::uint32_t) {}
void add_loaded_function(std::uint32_t vram, GuestFunction* function) { loaded_functions[vram] = function; }
void copy_patch_data_to_rdram(std::uint8_t*, std::uint32_t) {}

} // namespace drummet

extern "C" GuestFunction* get_function(std::uint32_t vram) {
    auto found = drummet::loaded_functions.find(vram);
    if (found == drummet::loaded_functions.end()) {
        std::fprintf(stderr, "Failed to find function at 0x%08X\n", vram);
        platform::quick_exit(1);
    }
    return found->second;
}
