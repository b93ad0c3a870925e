// What the game's DMAs leave in guest memory before its first frame, without
// the runtime: for tools and tests that replay the scene's lists.

#include "memory_map.h"

#include "recomp.h"
#include "testgame/testgame_rom_layout.h"
#include "testgame/testgame_scene.h"

namespace testgame::scene {

namespace {

// Copies one block of the image; a block the image does not hold whole is
// left out rather than read past the image's end.
void copy_block(std::uint8_t* rdram, std::uint32_t ram, const std::uint8_t* rom, std::size_t rom_size,
                std::size_t offset, std::size_t size) {
    if (offset > rom_size || size > rom_size - offset) return;
    for (std::size_t i = 0; i < size; ++i) mem_u8(rdram, sign_extend_32(ram + static_cast<std::uint32_t>(i))) = rom[offset + i];
}

} // namespace

void place_scene(std::uint8_t* rdram, const std::uint8_t* rom, std::size_t rom_size) {
    namespace layout = rom_layout;
    copy_block(rdram, memory::ucode_text, rom, rom_size, layout::ucode_text_offset, layout::ucode_text_size);
    copy_block(rdram, memory::ucode_data, rom, rom_size, layout::ucode_data_offset, layout::ucode_data_size);
    copy_block(rdram, memory::scene_block, rom, rom_size, layout::scene_offset, layout::scene_size);
}

} // namespace testgame::scene
