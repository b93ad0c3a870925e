// Signal-processor data memory, the vector unit's tables and the task runner.

#include "sorvath/rsp.h"

#include "drummet/guest_range.h"
#include "sorvath/events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sorvath {

namespace {

// Where the runner places a task in data memory; the microcode data fills
// everything below the gap that ends at the task record.
constexpr std::size_t task_offset = 0xFC0;
constexpr std::size_t microcode_data_size = 0xF80;
constexpr std::uint32_t microcode_data_mask = 0xFFFFF8;
constexpr std::int32_t exit_reason_done = 1;

struct RspState {
    alignas(16) std::array<std::uint8_t, rsp_dmem_size> dmem{};
    std::array<std::uint16_t, rsp_table_size> reciprocal{};
    std::array<std::uint16_t, rsp_table_size> inverse_sqrt{};
    RspMicrocodeLookup lookup = nullptr;
};
RspState rsp;

static_assert(sizeof(OSTask) == rsp_dmem_size - task_offset);
// The mask alone keeps the task's microcode data inside guest memory, whatever
// address the game's record holds.
static_assert(drummet::guest_window_start + std::uint64_t{microcode_data_mask} + microcode_data_size <=
              drummet::guest_window_end);

std::uint16_t reciprocal_entry(std::uint64_t i) {
    if (i == 0) return 0xFFFF;
    return static_cast<std::uint16_t>(((std::uint64_t{1} << 34) / (i + 512) + 1) >> 8);
}

// Smallest n with a * n^2 >= 2^44, found exactly from a floating estimate.
std::uint64_t root_bound(std::uint64_t a) {
    constexpr std::uint64_t target = std::uint64_t{1} << 44;
    auto n = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(target) / static_cast<double>(a)));
    while (a * n * n < target)
        ++n;
    while (n > 0 && a * (n - 1) * (n - 1) >= target)
        --n;
    return n;
}

std::uint16_t inverse_sqrt_entry(std::uint64_t i) {
    const std::uint64_t a = (i + 512) >> (i & 1);
    const std::uint64_t b = std::max<std::uint64_t>(root_bound(a) - 1, 0x20000);
    return static_cast<std::uint16_t>(b >> 1);
}

} // namespace

void set_rsp_microcode_callback(RspMicrocodeLookup lookup) { rsp.lookup = lookup; }

void rsp_init() {
    for (std::size_t i = 0; i < rsp_table_size; ++i) {
        rsp.reciprocal[i] = reciprocal_entry(i);
        rsp.inverse_sqrt[i] = inverse_sqrt_entry(i);
    }
}

bool rsp_run_task(std::uint8_t* rdram, const OSTask* task) {
    RspUcodeFunc* microcode = rsp.lookup != nullptr ? rsp.lookup(task) : nullptr;
    if (microcode == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
        return false;
    }

    // Both sides hold host-order words, so the record's words copy unchanged.
    std::memcpy(rsp.dmem.data() + task_offset, task, sizeof(OSTask));

    const std::uint32_t data_address = task->ucode_data & microcode_data_mask;
    const gpr data = sign_extend_32(0x80000000u | data_address);
    for (std::size_t i = 0; i < microcode_data_size; ++i)
        rsp.dmem[i ^ 3] = mem_u8(rdram, data + i);

    const std::int32_t exit_reason = microcode(rdram, task->ucode);
    if (exit_reason == exit_reason_done) return true;
    std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type, exit_reason);
    return false;
}

std::span<std::uint8_t, rsp_dmem_size> rsp_dmem() { return rsp.dmem; }
std::span<const std::uint16_t, rsp_table_size> rsp_reciprocal_table() { return rsp.reciprocal; }
std::span<const std::uint16_t, rsp_table_size> rsp_inverse_sqrt_table() { return rsp.inverse_sqrt; }

} // namespace sorvath
