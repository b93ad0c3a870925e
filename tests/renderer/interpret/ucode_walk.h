#pragma once
// A State with an interpreter and one geometry family's command table built
// as the GBIManager builds it (the RDP commands, then the family setup),
// for walking lists written in the console's byte order (rdram_image.h).

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "app/workload.h"
#include "interpret/gbi.h"
#include "interpret/interpreter.h"
#include "rdp_harness.h"
#include "rdram_image.h"

namespace ucode_walk {

inline Plix::GBI built(Plix::GBIType type) {
    Plix::GBI gbi;
    gbi.setupFamily(type);
    return gbi;
}

// Where the cases put their lists, vertices and records.
inline constexpr std::uint32_t listAt = 0x10000;
inline constexpr std::uint32_t otherListAt = 0x11000;
inline constexpr std::uint32_t vertexAt = 0x12000;
inline constexpr std::uint32_t recordAt = 0x13000;
inline constexpr std::uint32_t colorImageAt = 0x100000;

class Walk {
public:
    explicit Walk(Plix::GBIType type, Plix::GBIFlags flags = {}) : table(built(type)) {
        table.flags = flags;
        harness.state->interpreter = &interpreter;
        interpreter.state = harness.state.get();
        interpreter.currentGBI = &table;
        harness.state->rsp.setGBI(&table);
    }

    Plix::State& state() { return *harness.state; }
    Plix::RSP& rsp() { return harness.state->rsp; }
    Plix::DrawData& data() { return harness.workload->drawData; }

    void place(std::uint32_t offset, std::initializer_list<std::uint32_t> words) {
        rdram_image::place(harness.memory, offset, rdram_image::console_bytes(words));
    }
    void walk(std::uint32_t offset = listAt) {
        interpreter.processDisplayLists(offset, reinterpret_cast<Plix::DisplayList*>(harness.memory.data() + offset));
    }
    // The list's commands followed by the family's end-of-list command.
    void run(std::initializer_list<std::uint32_t> words, std::uint32_t endOpcode) {
        place(listAt, words);
        place(listAt + static_cast<std::uint32_t>(words.size()) * 4, {endOpcode << 24, 0});
        walk();
    }

    // `count` vertices at distinct positions loaded at entry 0 in one batch,
    // so entry k becomes workload vertex k; and a colour image to draw into.
    void loadVertices(std::uint32_t count) {
        for (std::uint32_t k = 0; k < count; k++) {
            const std::uint32_t x = 10 * k, y = 5 * k;
            place(vertexAt + 16 * k, {(x << 16) | y, 0, 0, 0xFF8040FF});
        }
        rsp().setColorImage(0, 2, 320, colorImageAt);
        rsp().loadVertices(vertexAt, count, 0);
    }

    rdp_harness::Harness harness;
    Plix::Interpreter interpreter;
    Plix::GBI table;
};

} // namespace ucode_walk
