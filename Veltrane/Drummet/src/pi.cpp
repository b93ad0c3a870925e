// The cartridge's parallel interface: the ROM image, DMA between the ROM or
// the save image and guest memory, and the cartridge handle the game's
// library calls use.

#include "drummet/cartridge.h"

#include "cartridge_private.h"
#include "drummet/guest_call.h"
#include "sorvath/errors.h"
#include "sorvath/message_queues.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

namespace drummet {

namespace {

constexpr const char* source_unit = "Veltrane/Drummet/src/pi";
constexpr const char* warn_tag = "[WARN] ";

// From rom_base up is cartridge ROM, and from sram_base up to rom_base is the save image. do_dma
// refuses anything below sram_base.
constexpr std::uint32_t rom_base = 0x10000000;
constexpr std::uint32_t sram_base = 0x08000000;
// Keeps the low 29 bits. For example, 0xB0001000 masks to 0x10001000, which is ROM offset 0x1000.
constexpr std::uint32_t physical_mask = 0x1FFFFFFF;
// osCartRomInit_recomp writes its handle record at this fixed guest address and returns that
// address.
constexpr std::uint32_t handle_address = 0x80800000;
constexpr std::uint32_t handle_base_value = 0xB0000000;

// Field offsets of the game's PI handle and I/O message records.
constexpr std::uint32_t handle_type = 4, handle_domain = 9, handle_base = 12;
constexpr std::uint32_t message_queue = 4, message_dram = 8, message_device = 12, message_size = 16;
// The bytes of each record up to the last field read.
constexpr std::uint32_t handle_extent = handle_base + 4, message_extent = message_size + 4;

constexpr const char* raw_dma_text =
    "Stub `osEPiRawStartDma_recomp` function called!\n"
    "Most games do not call this function directly, which means the libultra function\n"
    "that uses this function was not properly named.\n\n"
    "If you triggered this message, please make sure you have properly identified\n"
    "every libultra function on your recompiled game. If you are sure every libultra\n"
    "function has been identified and you still get this problem then open an issue on\n"
    "the Veltrane Github repository mentioning the game you are trying to\n"
    "recompile and steps to reproduce the issue.\n\n"
    "The application will close now, bye and good luck!";

struct PiState {
    std::vector<std::uint8_t> rom;
    // A game that reads past its ROM once usually does so on every frame.
    std::atomic<bool> rom_overrun_reported{false};
};
PiState pi;

[[noreturn]] void fatal(int line, const char* function, const char* text) {
    sorvath::fatal_error(text, source_unit, line, function, 1);
}

// Copies ROM bytes from `rom_offset` on to guest memory; what lies past the
// image's end reads as zero. `physical_address` only names the transfer.
void copy_rom_to_guest(std::uint8_t* rdram, std::uint32_t vram, std::uint64_t rom_offset, std::uint32_t length,
                       std::uint32_t physical_address) {
    const std::uint64_t rom_size = pi.rom.size();
    // An offset at or past the end leaves nothing to copy. For example, a 0x1000-byte image with
    // offset 0xF00 and length 0x200 copies 0x100 bytes and zeroes 0x100.
    const std::uint64_t available = rom_offset < rom_size ? rom_size - rom_offset : 0;
    const auto copied = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, available));
    for (std::uint32_t i = 0; i < copied; ++i) mem_u8(rdram, sign_extend_32(vram + i)) = pi.rom[rom_offset + i];
    for (std::uint32_t i = copied; i < length; ++i) mem_u8(rdram, sign_extend_32(vram + i)) = 0;
    // exchange lets only the first overrun print, even when callers run at the same time.
    if (copied < length && !pi.rom_overrun_reported.exchange(true)) {
        std::fprintf(stderr,
                     "%sPI DMA read past the end of the ROM image (0x%llX bytes), phys address 0x%08X, size 0x%X: "
                     "the rest reads as zero\n",
                     warn_tag, static_cast<unsigned long long>(rom_size), physical_address, length);
    }
}

void warn_unknown_region(const char* direction, std::uint32_t physical_address) {
    std::fprintf(stderr, "%sPI DMA %s unknown region, phys address 0x%08X\n", warn_tag, direction, physical_address);
}

} // namespace

// Takes the image by move, so a span returned earlier by get_rom_contents refers to the image this
// replaces.
void set_rom_contents(std::vector<std::uint8_t>&& rom) { pi.rom = std::move(rom); }

std::span<const std::uint8_t> get_rom_contents() { return pi.rom; }

void rom_read_to_rdram(std::uint8_t* rdram, gpr vram, std::uint32_t cart_address, std::uint32_t length) {
    const auto address = static_cast<std::uint32_t>(vram);
    // The guest range is checked before any byte is written.
    check_guest_range({source_unit, __LINE__, "rom_read_to_rdram"}, cartridge_transfer, address, length);
    // A cartridge address below the ROM reads like one past its end.
    const std::uint64_t rom_offset = cart_address >= rom_base ? cart_address - rom_base : ~std::uint64_t{0};
    copy_rom_to_guest(rdram, address, rom_offset, length, cart_address);
}

void do_dma(std::uint8_t* rdram, std::uint32_t reply_queue, std::uint32_t rdram_address,
            std::uint32_t physical_address, std::uint32_t size, std::uint32_t direction) {
    const bool write = direction != 0;
    if (physical_address < sram_base) {
        // The game gets no completion for a transfer that did not happen.
        warn_unknown_region(write ? "write to" : "read from", physical_address);
        return;
    }
    // A ROM write, or SRAM access without an SRAM save image, ends the program. These checks run
    // before the guest range check.
    if (write && physical_address >= rom_base) fatal(__LINE__, "do_dma", "ROM DMA write unimplemented");
    if (physical_address < rom_base && !save_image_has_sram()) {
        fatal(__LINE__, "do_dma", "Attempted to use SRAM saving with other save type");
    }
    check_guest_range({source_unit, __LINE__, "do_dma"}, cartridge_transfer, rdram_address, size);

    if (physical_address >= rom_base) {
        copy_rom_to_guest(rdram, rdram_address, physical_address - rom_base, size, physical_address);
    } else if (write) {
        save_dma_write(rdram, rdram_address, physical_address - sram_base, size);
    } else {
        save_dma_read(rdram, rdram_address, physical_address - sram_base, size);
    }
    // The reply goes out only after the copy or save transfer is done, and it is sent for every
    // transfer that gets this far.
    sorvath::enqueue_external_message(reply_queue, 0, false, sorvath::EventKind::pi);
}

} // namespace drummet

extern "C" {

void osCartRomInit_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    // The handle's base field gets handle_base_value, which osEPiStartDma_recomp later ORs into
    // each message's device address.
    const gpr handle = sign_extend_32(drummet::handle_address);
    mem_u8(rdram, handle + drummet::handle_type) = 0;
    mem_u8(rdram, handle + drummet::handle_domain) = 0;
    mem_u32(rdram, handle + drummet::handle_base) = drummet::handle_base_value;
    drummet::return_u32(ctx, drummet::handle_address);
}

void osEPiStartDma_recomp(std::uint8_t* rdram, GuestContext* ctx) {
    using namespace drummet;
    // The arguments are the handle, the I/O message and, as the third, the direction passed to
    // do_dma.
    const std::uint32_t handle = arg_u32(rdram, ctx, 0);
    const std::uint32_t message = arg_u32(rdram, ctx, 1);
    // Both records are checked for range and word alignment before any field is read.
    check_guest_range({source_unit, __LINE__, "osEPiStartDma_recomp"}, "PI handle", handle, handle_extent);
    check_guest_range({source_unit, __LINE__, "osEPiStartDma_recomp"}, "PI I/O message", message, message_extent);
    check_guest_alignment({source_unit, __LINE__, "osEPiStartDma_recomp"}, "PI handle", handle, 4);
    check_guest_alignment({source_unit, __LINE__, "osEPiStartDma_recomp"}, "PI I/O message", message, 4);
    const auto field = [&](std::uint32_t record, std::uint32_t offset) -> std::uint32_t {
        return mem_u32(rdram, sign_extend_32(record + offset));
    };
    // The device address is ORed with the handle base and then masked to a physical address.
    const std::uint32_t physical_address =
        (field(message, message_device) | field(handle, handle_base)) & physical_mask;
    do_dma(rdram, field(message, message_queue), field(message, message_dram), physical_address,
           field(message, message_size), arg_u32(rdram, ctx, 2));
    // Returns 0 even when do_dma skipped an unknown region without doing the transfer.
    return_u32(ctx, 0);
}

void osEPiRawStartDma_recomp(std::uint8_t*, GuestContext*) {
    // Always ends the program; no raw DMA is ever performed.
    sorvath::fatal_error(drummet::raw_dma_text, drummet::source_unit, __LINE__, "osEPiRawStartDma_recomp", 1);
}
}
