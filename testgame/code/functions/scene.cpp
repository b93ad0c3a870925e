// The test game's frame: the display list and graphics task it writes before
// each frame's task, in the form of translated code (guest memory through
// the address rule). The list clears the framebuffer and calls the scene's
// static list, which the game copied from the ROM image.

#include "memory_map.h"

#include "recomp.h"
#include "testgame/display_list_words.h"
#include "testgame/testgame_rom_layout.h"
#include "testgame/testgame_scene.h"

namespace testgame::scene {

namespace {

// The console's 16-bit colour (5 bits a channel, 1 of coverage), twice: the
// fill colour covers two pixels a word.
constexpr std::uint32_t fill_word(Rgb colour) {
    const std::uint32_t pixel =
        std::uint32_t(colour.r >> 3) << 11 | std::uint32_t(colour.g >> 3) << 6 | std::uint32_t(colour.b >> 3) << 1 | 1;
    return pixel << 16 | pixel;
}

// Fields of the graphics task record, by byte offset.
constexpr std::uint32_t task_type = 0x00, task_ucode = 0x10, task_ucode_size = 0x14, task_ucode_data = 0x18,
                        task_ucode_data_size = 0x1C, task_data_ptr = 0x30, task_data_size = 0x34;
constexpr std::uint32_t graphics_task_type = 1;

} // namespace

Task write_frame(std::uint8_t* rdram, int frame) {
    using namespace memory;
    namespace layout = rom_layout;
    const std::uint32_t framebuffer = framebuffers[static_cast<unsigned>(frame) % 2];
    constexpr std::uint32_t right = (screen_width - 1) << 2, bottom = (screen_height - 1) << 2;
    const dl::Command list[] = {
        dl::set_segment(layout::scene_segment, physical(scene_block)),
        dl::colour_image(dl::format_rgba, dl::size_16, screen_width, physical(framebuffer)),
        dl::scissor(0, 0, screen_width << 2, screen_height << 2),
        // The fill cycle writes the colour as it stands, lower-right edge
        // included.
        dl::other_modes(dl::cycle_fill | dl::colour_dither_off | dl::alpha_dither_off, 0),
        dl::fill_colour(fill_word(clear_colour)),
        dl::fill_rectangle(0, 0, right, bottom),
        dl::pipe_sync(),
        dl::call(dl::segmented(layout::scene_segment, layout::scene_block::static_list)),
        dl::full_sync(),
        dl::end(),
    };
    gpr at = sign_extend_32(display_list);
    for (const dl::Command& command : list) {
        mem_u32(rdram, at) = command.w0;
        mem_u32(rdram, at + 4) = command.w1;
        at += 8;
    }

    const gpr task = sign_extend_32(graphics_task);
    for (std::uint32_t offset = 0; offset < 0x40; offset += 4) mem_u32(rdram, task + offset) = 0;
    mem_u32(rdram, task + task_type) = graphics_task_type;
    mem_u32(rdram, task + task_ucode) = ucode_text;
    mem_u32(rdram, task + task_ucode_size) = layout::ucode_text_size;
    mem_u32(rdram, task + task_ucode_data) = ucode_data;
    mem_u32(rdram, task + task_ucode_data_size) = layout::ucode_data_size;
    mem_u32(rdram, task + task_data_ptr) = display_list;
    mem_u32(rdram, task + task_data_size) = static_cast<std::uint32_t>(sizeof list);
    return {ucode_text, ucode_data, display_list};
}

} // namespace testgame::scene
