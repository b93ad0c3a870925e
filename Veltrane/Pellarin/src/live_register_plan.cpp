// What the generator learns of a function from its words before emitting
// it. Which guest general registers it keeps in host registers: the ones
// its instructions name most, with instructions inside loops counting
// more (a loop being what can run from its backward branch round to the
// branch again, not every word the branch spans: the code a loop leaves
// through, or runs once before entering an inner loop, often lies between
// the two); only a heuristic, as any choice is correct (a cached register's
// value is in its host register at every instruction boundary and is
// written back wherever code outside the function could look at the
// context). Whether it is a leaf, which calls nothing, and which registers
// it names at all: these must hold, as calls into leaf functions rely on
// them.

#include "live_generator_state.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace Pellarin::live_detail {

namespace {

// An instruction inside a loop counts this many times more.
constexpr std::uint64_t loop_weight = 8;

constexpr std::int64_t not_a_branch = -1;
constexpr std::int64_t outside = -2;

// The instruction index a conditional branch at `index` goes to (possibly
// past the end), `outside` before the start, `not_a_branch` for others.
std::int64_t branch_target(std::uint32_t word, std::size_t index) {
    const std::uint32_t op = word >> 26;
    const std::uint32_t rs = (word >> 21) & 31;
    const std::uint32_t rt = (word >> 16) & 31;
    const bool conditional = (op >= 4 && op <= 7) || (op >= 20 && op <= 23) ||
                             (op == 1 && (rt <= 3 || (rt >= 16 && rt <= 19))) || (op == 17 && rs == 8);
    if (!conditional) return not_a_branch;
    const std::int64_t target =
        static_cast<std::int64_t>(index) + 1 + static_cast<std::int16_t>(static_cast<std::uint16_t>(word));
    return target < 0 ? outside : target;
}

// Where control may come from into each instruction, a branch's delay slot
// taking the branch's outcomes. Jumps by j and jr lead nowhere here: they
// leave the function or are rare enough inside one not to matter to the
// choice.
class Predecessors {
public:
    explicit Predecessors(std::span<const std::uint32_t> big_endian_words) : start_(big_endian_words.size() + 1, 0) {
        const std::size_t count = big_endian_words.size();
        // Counted, then filled in place, so that each list is one run of `from_`.
        const auto for_each_edge = [&](const auto& edge) {
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint32_t word = __builtin_bswap32(big_endian_words[k]);
                const std::uint32_t previous = k > 0 ? __builtin_bswap32(big_endian_words[k - 1]) : 0;
                const Flow before = k > 0 ? flow_of(previous) : Flow::plain;
                const auto add = [&](std::size_t to) {
                    if (to < count) edge(k, to);
                };
                if (before == Flow::plain) {
                    // Only a likely branch skips its delay slot when not taken.
                    add(k + 1);
                    if (flow_of(word) == Flow::likely) add(k + 2);
                    continue;
                }
                const std::int64_t target = branch_target(previous, k - 1);
                const bool taken = before == Flow::branch || before == Flow::likely;
                if (taken && target >= 0) add(static_cast<std::size_t>(target));
                if ((before == Flow::branch && !always_taken(previous)) || before == Flow::call) add(k + 1);
            }
        };
        for_each_edge([&](std::size_t, std::size_t to) { ++start_[to + 1]; });
        for (std::size_t k = 0; k < count; ++k)
            start_[k + 1] += start_[k];
        from_.resize(start_[count]);
        std::vector<std::uint32_t> filled(start_.begin(), start_.end() - 1);
        for_each_edge([&](std::size_t from, std::size_t to) { from_[filled[to]++] = static_cast<std::uint32_t>(from); });
        seen_.assign(count, 0);
    }

    // Calls `visit` once for each instruction of the loop closed by the
    // backward branch at `branch` to `head`: the head, and whatever reaches
    // the branch or its delay slot without passing through the head.
    template <typename Visit>
    void for_each_in_loop(std::size_t head, std::size_t branch, Visit visit) {
        ++stamp_;
        pending_.clear();
        const auto reach = [&](std::size_t k) {
            if (k >= seen_.size() || seen_[k] == stamp_) return;
            seen_[k] = stamp_;
            visit(k);
            pending_.push_back(static_cast<std::uint32_t>(k));
        };
        reach(head);
        reach(branch);
        reach(branch + 1);
        while (!pending_.empty()) {
            const std::uint32_t k = pending_.back();
            pending_.pop_back();
            if (k == head) continue;
            for (std::uint32_t p = start_[k]; p < start_[k + 1]; ++p)
                reach(from_[p]);
        }
    }

private:
    // b, as beq of a register with itself or bgez of register 0.
    static bool always_taken(std::uint32_t word) {
        const std::uint32_t op = word >> 26;
        const std::uint32_t rs = (word >> 21) & 31;
        const std::uint32_t rt = (word >> 16) & 31;
        return (op == 4 && rs == rt) || (op == 1 && rt == 1 && rs == 0);
    }

    std::vector<std::uint32_t> start_, from_;
    std::vector<std::uint32_t> seen_, pending_;
    std::uint32_t stamp_ = 0;
};

// The general registers an instruction may write, counted generously:
// rd of the register forms, ra of the calls, rt of everything else but the
// branches, jumps and stores (sc and scd write theirs) and the coprocessor
// operations other than the moves to general registers.
std::uint32_t written_by(std::uint32_t word) {
    const std::uint32_t op = word >> 26;
    const std::uint32_t rs = (word >> 21) & 31;
    const std::uint32_t rt = (word >> 16) & 31;
    const std::uint32_t rd = (word >> 11) & 31;
    const auto r = [](std::uint32_t n) { return std::uint32_t{1} << n; };
    switch (op) {
    case 0:
        return r(rd);
    case 1:
    case 3:
        return r(31);
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 20:
    case 21:
    case 22:
    case 23:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 49:
    case 53:
    case 57:
    case 61:
    case 63:
        return 0;
    case 16:
    case 17:
    case 18:
        return rs <= 3 ? r(rt) : 0; // mfc, dmfc, cfc (and the moves to the coprocessor)
    case 28:
    case 31:
        return r(rd) | r(rt); // forms of later MIPS revisions, for safety
    default:
        return r(rt);
    }
}

// See FunctionShape::written_first. Reads are counted generously.
std::uint32_t written_first(std::span<const std::uint32_t> big_endian_words) {
    std::uint32_t seen = 1, first = 0; // register 0 is never a destination
    for (const std::uint32_t stored : big_endian_words) {
        const std::uint32_t word = __builtin_bswap32(stored);
        const std::uint32_t op = word >> 26;
        const std::uint32_t rs = (word >> 21) & 31;
        const std::uint32_t rt = (word >> 16) & 31;
        const std::uint32_t rd = (word >> 11) & 31;
        const std::uint32_t funct = word & 63;
        std::uint32_t reads = 0, writes = 0;
        const auto r = [](std::uint32_t n) { return std::uint32_t{1} << n; };
        if (op == 0) {
            // Shifts, arithmetic, logic and compares of registers, and the
            // hi and lo moves; not jumps, calls, traps, movz or movn.
            const bool plain =
                funct <= 0x07 || (funct >= 0x10 && funct <= 0x1F) || (funct >= 0x20 && funct <= 0x2F) || funct >= 0x38;
            if (!plain || (funct >= 0x08 && funct <= 0x0F)) break;
            reads = r(rs) | r(rt);
            if (funct != 0x11 && funct != 0x13 && (funct < 0x18 || funct > 0x1F)) writes = r(rd);
        } else if ((op >= 8 && op <= 15) || op == 24 || op == 25) {
            reads = r(rs), writes = r(rt); // immediate arithmetic and logic, lui
        } else if (op == 32 || op == 33 || op == 35 || op == 36 || op == 37 || op == 39 || op == 55) {
            reads = r(rs), writes = r(rt); // whole loads
        } else if ((op >= 40 && op <= 46) || op == 63 || op == 26 || op == 27 || op == 34 || op == 38) {
            reads = r(rs) | r(rt); // stores, and the unaligned loads that merge into rt
            if (op < 40) writes = r(rt);
        } else {
            break;
        }
        seen |= reads;
        first |= writes & ~seen;
        seen |= writes;
    }
    return first;
}

} // namespace

FunctionShape shape_of_function(std::span<const std::uint32_t> big_endian_words, std::size_t most,
                                FunctionRef<const FunctionShape*(std::size_t)> placed_callee) {
    FunctionShape shape;
    shape.leaf = true;
    const std::size_t count = big_endian_words.size();
    std::array<std::uint32_t, 32>& uses = shape.uses;
    std::vector<std::pair<std::size_t, std::size_t>> loops; // head, backward branch
    // Counts only rank registers: one that reaches the top stays there.
    const auto add = [&](std::uint32_t n, std::uint64_t count) {
        uses[n] = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(uses[n] + count, std::numeric_limits<std::uint32_t>::max()));
    };
    // Counted generously: a register counted here that the instruction does
    // not touch costs nothing, one missed would break the calls into leaf
    // functions, which rely on `named`.
    shape.written = 0;
    const auto count_uses = [&](std::size_t i, std::uint64_t w) {
        const std::uint32_t word = __builtin_bswap32(big_endian_words[i]);
        const std::uint32_t op = word >> 26;
        const std::uint32_t rs = (word >> 21) & 31;
        const std::uint32_t rt = (word >> 16) & 31;
        const std::uint32_t rd = (word >> 11) & 31;
        if (op == 0) {
            add(rs, w), add(rt, w), add(rd, w);
        } else if (op == 1) {
            add(rs, w);
        } else if (op == 2 || op == 3) {
            // j and jal name no register; a callee placed here names its own.
            const FunctionShape* callee = op == 3 && placed_callee ? placed_callee(i) : nullptr;
            if (callee != nullptr) {
                for (std::uint32_t n = 0; n < 32; ++n)
                    add(n, callee->uses[n] * w);
                shape.written |= callee->written;
                shape.touches_condition = shape.touches_condition || callee->touches_condition;
                shape.uses_hi_lo = shape.uses_hi_lo || callee->uses_hi_lo;
            }
        } else if (op == 16 || op == 17 || op == 18) {
            add(rt, w); // coprocessor moves; a float operation's ft counts harmlessly
        } else if (op == 49 || op == 53 || op == 57 || op == 61) {
            add(rs, w); // the float loads and stores' base
        } else {
            add(rs, w), add(rt, w);
        }
    };

    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = __builtin_bswap32(big_endian_words[i]);
        const std::uint32_t op = word >> 26;
        const std::uint32_t rs = (word >> 21) & 31;
        const std::uint32_t funct = word & 63;
        count_uses(i, 1);
        shape.written |= written_by(word);
        const std::int64_t target = branch_target(word, i);
        if (target >= 0) {
            if (target == static_cast<std::int64_t>(i)) {
                shape.leaf = false; // a branch back to itself waits forever through a runtime call
            } else if (target < static_cast<std::int64_t>(i)) {
                loops.push_back({static_cast<std::size_t>(target), i});
            } else if (static_cast<std::size_t>(target) >= count) {
                shape.leaf = false; // a tail call
            }
        } else if (target == outside) {
            shape.leaf = false;
        }
        // Everything that calls out of the function: jumps, calls, jr to
        // anything but ra (a switch can call its error report, an
        // indirect jump is a tail call), syscall and break, coprocessor-0
        // moves, FCSR moves and the float-to-integer conversions that go
        // through helpers.
        if (op == 2 || op == 3 || op == 16) shape.leaf = false;
        if (op == 0 && (funct == 9 || funct == 12 || funct == 13 || (funct == 8 && rs != 31))) shape.leaf = false;
        if (op == 17 && (rs == 2 || rs == 6)) shape.leaf = false;
        if (op == 17 && (rs == 16 || rs == 17) && ((funct >= 0x08 && funct <= 0x0F) || funct == 0x24 || funct == 0x25))
            shape.leaf = false;
        if (op == 0 && funct >= 0x10 && funct <= 0x1F) shape.uses_hi_lo = true;
        if (op == 0 && funct == 0x10) shape.reads_hi = true;
        // The float compares, of any format: counted generously, as a leaf
        // that wrote the condition without saving it would change its
        // caller's. Reading it (bc1t, movf and the like) needs nothing.
        if (op == 17 && rs >= 16 && funct >= 0x30) shape.writes_condition = true;
        // bc1t and the like, movf and movt of registers and of floats.
        if ((op == 17 && rs == 8) || (op == 0 && funct == 1) || (op == 17 && rs >= 16 && funct == 0x11))
            shape.touches_condition = true;
    }
    if (!loops.empty()) {
        // Each loop's instructions count again, once more for each loop
        // around them.
        Predecessors predecessors(big_endian_words);
        for (const auto& [head, branch] : loops)
            predecessors.for_each_in_loop(head, branch, [&](std::size_t k) { count_uses(k, loop_weight - 1); });
    }
    shape.touches_condition = shape.touches_condition || shape.writes_condition;
    uses[0] = 0;
    shape.written_first = written_first(big_endian_words);

    // Ranked here, so that the shape, kept for the whole block, holds only
    // the few it caches.
    std::array<int, 31> candidates;
    std::size_t candidate_count = 0;
    for (int n = 1; n < 32; ++n) {
        if (uses[n] != 0) shape.named |= std::uint32_t{1} << n;
        // A register named once gains nothing from a load on entry and a
        // store at every exit.
        if (uses[n] >= 2) candidates[candidate_count++] = n;
    }
    std::sort(candidates.begin(), candidates.begin() + candidate_count,
              [&](int a, int b) { return uses[a] != uses[b] ? uses[a] > uses[b] : a < b; });
    shape.cached.assign(candidates.begin(), candidates.begin() + std::min(candidate_count, most));
    return shape;
}

} // namespace Pellarin::live_detail
