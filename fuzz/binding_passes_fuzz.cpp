// The game renderer binding's own walks of a display list, over any RDRAM
// image: the display-list dump, then the HUD relocation pass twice on the
// same memory, as when the game does not rebuild its list between frames.
//
// Input: a header, then the image (at most 64 KiB, at RDRAM 0x100000).
//   byte 0     switches: bit 0 full height
//   byte 1     extra width of the aim rails (modulo 129)
//   bytes 2-3  the list's offset in the image in commands (little endian,
//              modulo the image)
// RDRAM is 8 MB with a page without access rights after it. Outside the
// image it holds end-of-list commands, but for the scratch area, which is
// zero (free) as the pass expects: a walk that leaves the image or calls an
// element's sub-list ends there instead of sliding through 16,383 no-ops,
// each a line of the dump, which held the target to a few dozen inputs a
// second. Faults: any access past 8 MB; a changed word of the image that is
// not word 1 of a call now leading into the scratch area; an element
// wrapper that no longer calls its element.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "dl_dump.h"
#include "dl_prologue.h"
#include "hud_relocation.h"
#include "renderer_binding.h"
#include "scratch_folder.h"

namespace cvrecomp::renderer {

// The binding's switches, for the one entry of hud_relocation.cpp that the
// target does not call.
bool check_scratch_rdram_free(const std::uint8_t*) { return true; }
HudFlags get_hud_flags() { return {}; }
AimRails get_aim_rails() { return {}; }

} // namespace cvrecomp::renderer

namespace {

using namespace cvrecomp::renderer;

constexpr std::uint32_t rdram_size = 0x800000;
constexpr std::uint32_t image_at = 0x100000;
constexpr std::size_t image_limit = 0x10000;
constexpr std::size_t header_size = 4;

constexpr std::uint32_t element_lists[16] = {0x801C8470, 0x801C8590, 0x801C86B0, 0x801C87D0, 0x801BCE30, 0x801BD070,
                                             0x801BD2B0, 0x800F2B50, 0x801C25F0, 0x801B6CB0, 0x801B6DD0, 0x801BCF50,
                                             0x801BD190, 0x801BD3D0, 0x800F2BF0, 0x801C2890};

// End-of-list commands (host-order words, as RDRAM holds them).
void fill_with_list_ends(std::uint8_t* bytes, std::size_t size) {
    constexpr std::uint32_t command[2] = {0xDF000000, 0};
    for (std::size_t offset = 0; offset + sizeof(command) <= size; offset += sizeof(command))
        std::memcpy(bytes + offset, command, sizeof(command));
}

// Mapped and filled once; each input rewrites only what an input may
// change: the image window and the scratch area.
std::uint8_t* guarded_rdram() {
    static std::uint8_t* rdram = [] {
        void* mapping = mmap(nullptr, rdram_size + 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) std::abort();
        auto* bytes = static_cast<std::uint8_t*>(mapping);
        mprotect(bytes + rdram_size, 0x1000, PROT_NONE);
        fill_with_list_ends(bytes, rdram_size);
        return bytes;
    }();
    return rdram;
}

std::uint32_t word_at(const std::uint8_t* bytes, std::uint32_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + offset, sizeof(word));
    return word;
}

// Every change the pass made to the image is a call's target, now a wrapper.
void check_image(const std::uint8_t* rdram, const std::vector<std::uint8_t>& before) {
    for (std::uint32_t offset = 0; offset + 4 <= before.size(); offset += 4) {
        const std::uint32_t now = word_at(rdram, image_at + offset);
        if (now == word_at(before.data(), offset)) continue;
        const bool call_word = offset % 8 == 4 && (word_at(rdram, image_at + offset - 4) >> 24) == 0xDE;
        const std::uint32_t target = now & 0xFFFFFF;
        if (!call_word || (now >> 24) != 0x80 || target < hud_element_wrappers || target >= hud_scratch_end) {
            __builtin_trap();
        }
    }
}

void check_element_wrappers(const std::uint8_t* rdram) {
    for (std::uint32_t slot = 0; slot < 32; slot++) {
        if (word_at(rdram, hud_element_wrappers + hud_wrapper_bytes * slot + 20) != element_lists[slot / 2]) {
            __builtin_trap();
        }
    }
}

// The dump takes only a regular file: one in a scratch folder, begun anew
// whenever the dump stops at its size cap.
std::unique_ptr<DlDump> open_dump() {
    static const fuzz_support::ScratchFolder folder("binding_passes_fuzz");
    const std::filesystem::path path = folder.path() / "dl_dump.txt";
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return DlDump::open({path.string(), 0.0, 0});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_size + 8) return 0;
    std::uint8_t* rdram = guarded_rdram();
    const std::size_t image_size = std::min(size - header_size, image_limit);
    // The earlier images reached no further than the longest of them.
    static std::size_t image_written = 0;
    std::memcpy(rdram + image_at, data + header_size, image_size);
    if (image_written > image_size) fill_with_list_ends(rdram + image_at + image_size, image_written - image_size);
    image_written = image_size;
    std::memset(rdram + hud_scratch_begin, 0, hud_scratch_end - hud_scratch_begin);
    static std::vector<std::uint8_t> before;
    before.assign(rdram + image_at, rdram + image_at + image_size);

    const std::uint32_t commands = static_cast<std::uint32_t>(image_size / 8);
    const std::uint32_t entry = image_at + 8 * ((data[2] | data[3] << 8) % commands);
    const HudSettings settings{(data[0] & 1) != 0, data[1] % 129};

    static std::unique_ptr<DlDump> dump;
    if (dump == nullptr || dump->stopped()) dump = open_dump();
    if (dump != nullptr) dump->offer(rdram, entry, 0);

    HudRelocationState state;
    for (int pass = 0; pass < 2; pass++) {
        relocate_hud(state, rdram, entry, settings);
        check_image(rdram, before);
        check_element_wrappers(rdram);
    }
    return 0;
}
