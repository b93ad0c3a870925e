#pragma once
// The raster ubershader's SPIR-V modules in parsed form, in the ten slots
// the raster shader picks from: vertex modules in slots 0 and 1, pixel
// modules in 2, 3, 8 and 9; slots 4 to 7 stay empty.
//
// `prepare` runs on the thread that sets up the raster shader cache; after
// it the set is only read, by any number of compile threads. A module whose
// parse failed stays unparsed in its slot and refuses to specialize.

#include "targets/embedded_module.h"
#include "targets/spirv_specializer.h"

#include <array>
#include <cstdint>

namespace Plix {

class SpirvModuleSet {
public:
    static constexpr std::uint32_t kSlotCount = 10;
    // The slots of the six embedded modules, in the order they are parsed.
    static constexpr std::array<std::uint32_t, 6> kEmbeddedSlots{0, 1, 2, 3, 8, 9};

    // Words of one embedded module; they must outlive the set.
    using EmbeddedModule = Plix::EmbeddedModule;

    // Parses modules[i] into slot kEmbeddedSlots[i], in that order. Each
    // failure reports itself through the parser's message; the others are
    // parsed all the same. True when all six parsed.
    bool prepare(const std::array<EmbeddedModule, 6>& modules);

    const SpirvSpecializer& module(std::uint32_t slot) const { return modules[slot]; }

    // The slot of the module the raster shader specializes for a description:
    // bit 3 of `flags` set means no second colour, and a pixel module for
    // two or more samples is the multisample one.
    static constexpr std::uint32_t vertexSlot(std::uint32_t flags) { return 1 - ((flags >> 3) & 1); }
    static constexpr std::uint32_t pixelSlot(std::uint32_t flags, std::uint32_t sampleCount) {
        return 9 - (sampleCount < 2 ? 1 : 0) - 6 * ((flags >> 3) & 1);
    }

private:
    std::array<SpirvSpecializer, kSlotCount> modules;
};

} // namespace Plix
