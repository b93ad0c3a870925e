// The display-list walk over any RDRAM image: a 32-bit start offset (little
// endian), then the image. The image is walked from that start through the
// raw RDP table and through every command table of both geometry families,
// each time with a fresh State made without a render device. The frame's
// full sync only begins the next frame, as nothing here can draw one.
//
// The walk itself has no limit (a list may branch to itself), so every slot
// of the walked table goes through a counting stand-in that ends the walk
// once the input's command budget is spent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "interpret/gbi.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"

namespace {

using namespace Plix;

constexpr std::size_t maxImage = 1 << 16;
constexpr std::uint32_t commandBudget = 4096;
constexpr std::uint8_t listFullSync = 0xE9, rawFullSync = 0x29;

std::array<DisplayListHandler, 256> wrapped{};
std::uint32_t budgetLeft = 0;

template <std::size_t opcode>
void counted(State& state, DisplayList*& command) {
    if (budgetLeft == 0) {
        command = nullptr;
        return;
    }
    budgetLeft--;
    if (wrapped[opcode] != nullptr) {
        wrapped[opcode](state, command);
    }
}

template <std::size_t... opcodes>
constexpr std::array<DisplayListHandler, 256> makeCounted(std::index_sequence<opcodes...>) {
    return {counted<opcodes>...};
}
constexpr std::array<DisplayListHandler, 256> countedHandlers = makeCounted(std::make_index_sequence<256>());

void frameReset(State& state, DisplayList*&) { state.resetAfterFullSync(); }

struct Walk {
    explicit Walk(std::vector<std::uint8_t>& image)
        : state(std::make_unique<State>(GuestMemoryView(image.data(), image.size()))) {
        state->workload = &workloads[0];
        state->nextWorkload = &workloads[1];
        state->links.emulatorConfiguration = &emulator;
        state->links.enhancementConfiguration = &enhancement;
        state->links.userConfiguration = &user;
        state->interpreter = interpreter.get();
        interpreter->state = state.get();
        state->rdp.setGBI();
        // Walks that leave the image are the common case here; their one-time
        // diagnostic would otherwise be printed for every input.
        state->reportedCommandOutside = true;
        state->reportedRawCommandOutside = true;
    }

    std::unique_ptr<Interpreter> interpreter = std::make_unique<Interpreter>();
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    UserConfiguration user;
    std::array<Workload, 2> workloads;
    std::unique_ptr<State> state;
};

GBI familyTable(GBIType type) {
    GBI gbi;
    gbi.setupFamily(type);
    gbi.handlers[listFullSync] = frameReset;
    return gbi;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 + sizeof(DisplayList)) {
        return 0;
    }
    std::uint32_t start = 0;
    std::memcpy(&start, data, 4);
    std::vector<std::uint8_t> image(data + 4, data + 4 + std::min(size - 4, maxImage));
    image.resize(image.size() / sizeof(DisplayList) * sizeof(DisplayList));
    start = static_cast<std::uint32_t>(start % image.size()) & ~7u;
    auto* first = reinterpret_cast<DisplayList*>(image.data() + start);
    const auto* end = reinterpret_cast<const DisplayList*>(image.data() + image.size());

    {
        // The raw walk is bounded by its end; only the full sync changes.
        Walk walk(image);
        GBI& raw = walk.interpreter->gbiManager.getRDPGBI();
        raw.handlers[rawFullSync] = frameReset;
        walk.interpreter->processRDPLists(start, first, end);
    }

    for (GBIType type : {GBIType::F3D, GBIType::F3DGE007, GBIType::F3DPD, GBIType::F3DWaveRace, GBIType::F3DEX,
                         GBIType::F3DEX2, GBIType::F3DZEX2, GBIType::L3DEX2}) {
        Walk walk(image);
        const GBI table = familyTable(type);
        wrapped = table.handlers;
        GBI counting = table;
        counting.handlers = countedHandlers;
        walk.interpreter->currentGBI = &counting;
        walk.state->rsp.setGBI(&counting);
        budgetLeft = commandBudget;
        walk.interpreter->processDisplayLists(start, first);
    }
    return 0;
}
