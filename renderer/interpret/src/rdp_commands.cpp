// The rasteriser command handlers shared by display lists and raw RDP
// streams: each decodes its fields and hands them to the RDP or the State.
// Only the texture rectangles differ between the two forms, in where their
// two extra words come from.

#include <array>

#include "interpret/gbi.h"
#include "interpret/raw_triangle.h"
#include "interpret/rdp_commands.h"
#include "interpret/state.h"

namespace Plix {

namespace {

// One entry per RDP_COMMAND line in rdp_commands.inc; setupRDPCommands installs handlers from it,
// and rdpCommands exposes it.
constexpr std::array rdpCommandTable{
#define RDP_COMMAND(id, name, list, raw) RDPCommand{id, name, list, raw},
#include "rdp_commands.inc"
#undef RDP_COMMAND
};

// Keeps only the low 8 bits; half16 below keeps the low 16.
std::uint8_t byte8(std::uint32_t value) { return static_cast<std::uint8_t>(value); }
std::uint16_t half16(std::uint32_t value) { return static_cast<std::uint16_t>(value); }

// w0[12..23] lrx, w0[0..11] lry, w1[24..26] tile, w1[12..23] ulx, w1[0..11]
// uly; S and T in the upper and lower half of `st`, DsDx and DtDy in `steps`.
void textureRectangle(State& state, const DisplayList& command, std::uint32_t st, std::uint32_t steps, bool flip) {
    // Arguments go in the order ulx, uly, lrx, lry, tile, S, T, DsDx, DtDy; the int16 casts make
    // each half signed, so an `st` of 0xFFE00040 gives S = -32 and T = 64.
    state.rdp.texRect(
        static_cast<std::int32_t>(command.word1Bits(12, 12)), static_cast<std::int32_t>(command.word1Bits(0, 12)),
        static_cast<std::int32_t>(command.word0Bits(12, 12)), static_cast<std::int32_t>(command.word0Bits(0, 12)),
        byte8(command.word1Bits(24, 3)), static_cast<std::int16_t>(st >> 16), static_cast<std::int16_t>(st & 0xFFFF),
        static_cast<std::int16_t>(steps >> 16), static_cast<std::int16_t>(steps & 0xFFFF), flip);
}

// In a display list the extra words are word 1 of the next two commands,
// which the walk then skips. A rectangle whose words leave guest memory ends
// the walk, as the walk would end at them.
void textureRectangleList(State& state, DisplayList*& command, bool flip) {
    DisplayList* st = command + 1;
    DisplayList* steps = command + 2;
    // Both extra commands are checked before either is read, so a rectangle at the end of memory
    // reads nothing beyond it.
    if (!state.commandInMemory(st) || !state.commandInMemory(steps)) {
        command = nullptr;
        return;
    }
    textureRectangle(state, *command, st->w1, steps->w1, flip);
    // Leaving the pointer on the second extra command lets the walk's usual step land on the
    // command after the rectangle.
    command = steps;
}

// A raw rectangle is one 16-byte command.
void textureRectangleRaw(State& state, const DisplayList* command, bool flip) {
    // The two extra words are the second half of the 16 bytes: w0 holds S and T, and w1 holds the
    // steps.
    textureRectangle(state, command[0], command[1].w0, command[1].w1, flip);
}

// The tile commands' shared layout: w1[24..26] tile, w0[12..23] and w0[0..11],
// w1[12..23] and w1[0..11].
struct TileFields {
    std::uint8_t tile;
    std::uint16_t a, b, c, d;
};

TileFields tileFields(const DisplayList& command) {
    // a and b come from the upper and lower 12 bits of w0, and c and d from those of w1, so each
    // tile command gets them in that order.
    return TileFields{byte8(command.word1Bits(24, 3)), half16(command.word0Bits(12, 12)),
                      half16(command.word0Bits(0, 12)), half16(command.word1Bits(12, 12)),
                      half16(command.word1Bits(0, 12))};
}

} // namespace

// The span covers the whole table built above.
std::span<const RDPCommand> rdpCommands() { return rdpCommandTable; }

void rdpNoOp(State&, DisplayList*&) {}

void rdpTriangle(State& state, DisplayList*& command) {
    // Passes the raw words starting at this command to decodeRawTriangle.
    decodeRawTriangle(state, reinterpret_cast<const std::uint32_t*>(command));
}

void rdpTextureRectangle(State& state, DisplayList*& command) { textureRectangleList(state, command, false); }
void rdpTextureRectangleFlip(State& state, DisplayList*& command) { textureRectangleList(state, command, true); }
void rdpTextureRectangleRaw(State& state, DisplayList*& command) { textureRectangleRaw(state, command, false); }
void rdpTextureRectangleFlipRaw(State& state, DisplayList*& command) { textureRectangleRaw(state, command, true); }

void rdpFullSync(State& state, DisplayList*&) {
    // The game hears of the frame only once it is published.
    state.fullSync();
    state.dpInterrupt();
}

void rdpSetKeyGB(State& state, DisplayList*& command) {
    // Green center and scale sit in the upper two bytes of w1, and blue center and scale in the
    // lower two.
    state.rdp.setKeyGB(byte8(command->word1Bits(24, 8)), byte8(command->word1Bits(16, 8)),
                       byte8(command->word1Bits(8, 8)), byte8(command->word1Bits(0, 8)));
}

void rdpSetKeyR(State& state, DisplayList*& command) {
    state.rdp.setKeyR(byte8(command->word1Bits(8, 8)), byte8(command->word1Bits(0, 8)));
}

void rdpSetConvert(State& state, DisplayList*& command) {
    const DisplayList& c = *command;
    // k2 spans both words: the low 4 bits of w0 sit above the top 5 bits of w1, so 0x3 and 0x11
    // give (3 << 5) | 17 = 113.
    state.rdp.setConvert(c.word0Bits(13, 9), c.word0Bits(4, 9), (c.word0Bits(0, 4) << 5) | c.word1Bits(27, 5),
                         c.word1Bits(18, 9), c.word1Bits(9, 9), c.word1Bits(0, 9));
}

void rdpSetScissor(State& state, DisplayList*& command) {
    const DisplayList& c = *command;
    // The 2-bit mode sits at w1 bits 24 and 25; the upper-left corner comes from w0 and the
    // lower-right from w1.
    state.rdp.setScissor(byte8(c.word1Bits(24, 2)), static_cast<std::int32_t>(c.word0Bits(12, 12)),
                         static_cast<std::int32_t>(c.word0Bits(0, 12)), static_cast<std::int32_t>(c.word1Bits(12, 12)),
                         static_cast<std::int32_t>(c.word1Bits(0, 12)));
}

void rdpSetPrimDepth(State& state, DisplayList*& command) {
    state.rdp.setPrimDepth(half16(command->word1Bits(16, 16)), half16(command->word1Bits(0, 16)));
}

void rdpSetOtherMode(State& state, DisplayList*& command) {
    // Only the low 24 bits of w0 are passed as the high word, so the opcode byte is left out of
    // it.
    state.rdp.setOtherMode(command->word0Bits(0, 24), command->w1);
}

void rdpLoadTLUT(State& state, DisplayList*& command) {
    const TileFields f = tileFields(*command);
    state.rdp.loadTLUT(f.tile, f.a, f.b, f.c, f.d);
}

void rdpSetTileSize(State& state, DisplayList*& command) {
    const TileFields f = tileFields(*command);
    state.rdp.setTileSize(f.tile, f.a, f.b, f.c, f.d);
}

void rdpLoadBlock(State& state, DisplayList*& command) {
    const TileFields f = tileFields(*command);
    state.rdp.loadBlock(f.tile, f.a, f.b, f.c, f.d);
}

void rdpLoadTile(State& state, DisplayList*& command) {
    const TileFields f = tileFields(*command);
    state.rdp.loadTile(f.tile, f.a, f.b, f.c, f.d);
}

void rdpSetTile(State& state, DisplayList*& command) {
    const DisplayList& c = *command;
    // Format and size come from w0 bits 21 to 23 and 19 to 20, line and TMEM from w0's 9-bit
    // fields, and the palette, clamp, mask and shift values from w1.
    state.rdp.setTile(byte8(c.word1Bits(24, 3)), byte8(c.word0Bits(21, 3)), byte8(c.word0Bits(19, 2)),
                      half16(c.word0Bits(9, 9)), half16(c.word0Bits(0, 9)), byte8(c.word1Bits(20, 4)),
                      byte8(c.word1Bits(18, 2)), byte8(c.word1Bits(8, 2)), byte8(c.word1Bits(14, 4)),
                      byte8(c.word1Bits(4, 4)), byte8(c.word1Bits(10, 4)), byte8(c.word1Bits(0, 4)));
}

void rdpFillRectangle(State& state, DisplayList*& command) {
    const DisplayList& c = *command;
    // Here the upper-left corner is taken from w1 and the lower-right from w0, the reverse of
    // rdpSetScissor.
    state.rdp.fillRect(static_cast<std::int32_t>(c.word1Bits(12, 12)), static_cast<std::int32_t>(c.word1Bits(0, 12)),
                       static_cast<std::int32_t>(c.word0Bits(12, 12)), static_cast<std::int32_t>(c.word0Bits(0, 12)));
}

void rdpSetFillColor(State& state, DisplayList*& command) { state.rdp.setFillColor(command->w1); }
void rdpSetFogColor(State& state, DisplayList*& command) { state.rdp.setFogColor(command->w1); }
void rdpSetBlendColor(State& state, DisplayList*& command) { state.rdp.setBlendColor(command->w1); }
void rdpSetEnvColor(State& state, DisplayList*& command) { state.rdp.setEnvColor(command->w1); }

void rdpSetPrimColor(State& state, DisplayList*& command) {
    // The minimum level comes from 5 bits of w0 starting at bit 8, and the LOD fraction from its
    // low byte.
    state.rdp.setPrimColor(byte8(command->word0Bits(0, 8)), byte8(command->word0Bits(8, 5)), command->w1);
}

void rdpSetCombine(State& state, DisplayList*& command) {
    // Both words go through as one 64-bit value, which setCombine splits again into the same two
    // words.
    state.rdp.setCombine((std::uint64_t(command->w0) << 32) | command->w1);
}

void rdpSetTextureImage(State& state, DisplayList*& command) {
    const DisplayList& c = *command;
    // The field holds the width minus one, so 319 gives 320 and the largest field, 4095, gives
    // 4096, which still fits in 16 bits.
    state.rdp.setTextureImage(byte8(c.word0Bits(21, 3)), byte8(c.word0Bits(19, 2)), half16(c.word0Bits(0, 12) + 1),
                              c.w1);
}

void rdpSetDepthImage(State& state, DisplayList*& command) { state.rdp.setDepthImage(command->w1); }

void rdpSetColorImage(State& state, DisplayList*& command) {
    const DisplayList& c = *command;
    // The same width-minus-one field as the texture image: 0 gives a width of 1.
    state.rdp.setColorImage(byte8(c.word0Bits(21, 3)), byte8(c.word0Bits(19, 2)), half16(c.word0Bits(0, 12) + 1), c.w1);
}

void GBI::setupRDPCommands(bool raw) {
    for (const RDPCommand& command : rdpCommandTable) {
        // In raw mode every entry is installed at its raw id; in list mode only entries with a
        // list handler are installed, at the opcode rdpListOpcode gives for that id.
        if (raw) {
            handlers[command.rawId] = command.rawHandler;
        } else if (command.listHandler != nullptr) {
            handlers[rdpListOpcode(command.rawId)] = command.listHandler;
        }
    }
}

} // namespace Plix
