// Which guest general registers a function keeps in host registers: the
// ones its instructions name most, with instructions inside loops counting
// more. Only a heuristic: any choice is correct, because the generator
// keeps a cached register's value in its host register at every
// instruction boundary and writes it back wherever code outside the
// function could look at the context.

#include "live_generator_state.h"

#include <algorithm>
#include <array>

namespace Pellarin::live_detail {

namespace {

constexpr std::uint32_t loop_weight = 8;

// The instruction index a branch or jump at `index` goes to, when it is an
// instruction of the function at or before the branch; -1 otherwise.
std::int64_t backward_target(std::uint32_t word, std::size_t index, std::size_t count) {
    const std::uint32_t op = word >> 26;
    const std::uint32_t rs = (word >> 21) & 31;
    const std::uint32_t rt = (word >> 16) & 31;
    const bool conditional = (op >= 4 && op <= 7) || (op >= 20 && op <= 23) ||
                             (op == 1 && (rt <= 3 || (rt >= 16 && rt <= 19))) || (op == 17 && rs == 8);
    if (!conditional) return -1;
    const std::int64_t target =
        static_cast<std::int64_t>(index) + 1 + static_cast<std::int16_t>(static_cast<std::uint16_t>(word));
    return target >= 0 && target <= static_cast<std::int64_t>(index) && static_cast<std::size_t>(target) < count
               ? target
               : -1;
}

} // namespace

std::vector<int> plan_cached_registers(std::span<const std::uint32_t> big_endian_words, std::size_t most) {
    const std::size_t count = big_endian_words.size();
    std::vector<std::uint32_t> weight(count, 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t target = backward_target(__builtin_bswap32(big_endian_words[i]), i, count);
        if (target < 0) continue;
        // The loop body and the delay slot after the branch.
        const std::size_t end = std::min(count, i + 2);
        for (std::size_t k = static_cast<std::size_t>(target); k < end; ++k)
            weight[k] = std::min<std::uint32_t>(weight[k] * loop_weight, 1u << 20);
    }

    std::array<std::uint64_t, 32> uses{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = __builtin_bswap32(big_endian_words[i]);
        const std::uint32_t op = word >> 26;
        const std::uint32_t rs = (word >> 21) & 31;
        const std::uint32_t rt = (word >> 16) & 31;
        const std::uint32_t rd = (word >> 11) & 31;
        const std::uint32_t w = weight[i];
        if (op == 0) {
            uses[rs] += w, uses[rt] += w, uses[rd] += w;
        } else if (op == 1) {
            uses[rs] += w;
        } else if (op == 2 || op == 3) {
            // j and jal name no register.
        } else if (op == 16 || op == 17) {
            if (op == 16 || rs < 8) uses[rt] += w; // coprocessor moves
        } else if (op >= 48) {
            uses[rs] += w; // the float loads and stores' base
            if (op == 55 || op == 63) uses[rt] += w;
        } else {
            uses[rs] += w, uses[rt] += w;
        }
    }
    uses[0] = 0;

    std::vector<int> chosen;
    for (int n = 1; n < 32; ++n) {
        // A register named once gains nothing from a load on entry and a
        // store at every exit.
        if (uses[n] >= 2) chosen.push_back(n);
    }
    std::stable_sort(chosen.begin(), chosen.end(), [&](int a, int b) { return uses[a] > uses[b]; });
    if (chosen.size() > most) chosen.resize(most);
    return chosen;
}

} // namespace Pellarin::live_detail
