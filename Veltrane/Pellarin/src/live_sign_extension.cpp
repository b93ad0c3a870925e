// Which guest registers may be left narrow where control paths meet: those
// that certainly hold a sign-extended 32-bit value there, and those whose
// upper half nothing reads before they are written again. Most MIPS
// instructions write 32-bit results and keep them sign-extended to 64 bits;
// a host register that caches such a value may leave its upper half
// unsettled, which shortens the dependency chains of loops, as long as every
// path into a label agrees on it. Followed over the function's words, delay
// slots and likely branches included, to a fixed point; a function without
// a loop, or whose paths cannot all be followed (an indirect jump, a branch
// to itself or into a delay slot), gets no facts at all.

#include "live_generator_state.h"


namespace Pellarin::live_detail {

namespace {

constexpr unsigned hi_bit = 32;
constexpr unsigned lo_bit = 33;
constexpr std::uint64_t everything = (std::uint64_t{1} << 34) - 1;

constexpr std::uint64_t bit(unsigned n) { return std::uint64_t{1} << n; }

// The facts after one instruction's data effect, from the facts before it.
// Whatever calls out of generated code (the runtime, helpers) or is not
// known here leaves no fact standing.
std::uint64_t after(std::uint32_t word, std::uint64_t in) {
    const std::uint32_t op = word >> 26;
    const std::uint32_t rs = (word >> 21) & 31;
    const std::uint32_t rt = (word >> 16) & 31;
    const std::uint32_t rd = (word >> 11) & 31;
    const std::uint32_t funct = word & 63;
    const auto known = [&](std::uint32_t n) { return n == 0 || ((in >> n) & 1) != 0; };
    const auto write = [&](std::uint32_t n, bool sign_extended) {
        if (n == 0) return in;
        return (in & ~bit(n)) | (sign_extended ? bit(n) : 0);
    };
    switch (op) {
    case 0:
        switch (funct) {
        case 0x00:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x06:
        case 0x07: // shifts of words
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23: // add, addu, sub, subu
        case 0x2A:
        case 0x2B: // slt, sltu
            return write(rd, true);
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27: // and, or, xor, nor
            return write(rd, known(rs) && known(rt));
        case 0x0A:
        case 0x0B: // movz, movn: the old value or rs
            return write(rd, known(rs) && known(rd));
        case 0x10:
            return write(rd, ((in >> hi_bit) & 1) != 0);
        case 0x12:
            return write(rd, ((in >> lo_bit) & 1) != 0);
        case 0x11:
            return (in & ~bit(hi_bit)) | (known(rs) ? bit(hi_bit) : 0);
        case 0x13:
            return (in & ~bit(lo_bit)) | (known(rs) ? bit(lo_bit) : 0);
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B: // mult, multu, div, divu
            return in | bit(hi_bit) | bit(lo_bit);
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F: // their doubleword forms
            return in & ~(bit(hi_bit) | bit(lo_bit));
        case 0x14:
        case 0x16:
        case 0x17:
        case 0x2C:
        case 0x2D:
        case 0x2E:
        case 0x2F:
        case 0x38:
        case 0x3A:
        case 0x3B:
        case 0x3C:
        case 0x3E:
        case 0x3F: // doubleword arithmetic and shifts
            return write(rd, false);
        case 0x08: // jr: control only
        case 0x0F: // sync
            return in;
        case 0x09: // jalr: a call, whose link is all it writes here
            return write(rd, false);
        default:
            return 0;
        }
    case 1:
        if (rt <= 3) return in;                            // bltz, bgez and their likely forms
        if (rt >= 16 && rt <= 19) return write(31, false); // the linking forms
        return 0;
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 20:
    case 21:
    case 22:
    case 23:
        return in;
    case 3:
        return write(31, false);
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 15: // addi, addiu, slti, sltiu, andi, lui
    case 32:
    case 33:
    case 35:
    case 36:
    case 37: // lb, lh, lw, lbu, lhu
        return write(rt, true);
    case 13:
    case 14: // ori, xori
        return write(rt, known(rs));
    case 24:
    case 25:
    case 26:
    case 27:
    case 34:
    case 38:
    case 39:
    case 48:
    case 52:
    case 55:
    case 56:
        return write(rt, false); // daddi(u), ldl, ldr, lwl, lwr, lwu, ll, lld, ld, sc
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 63: // stores
    case 49:
    case 53:
    case 57:
    case 61: // float loads and stores
        return in;
    case 17:
        if (rs == 0 || rs == 1) return write(rt, false); // mfc1, dmfc1
        if (rs == 4 || rs == 5 || rs == 8) return in;    // mtc1, dmtc1, bc1
        if (rs == 16 || rs == 17 || rs == 20 || rs == 21) {
            // The float-to-integer conversions that round through helpers.
            if ((rs == 16 || rs == 17) && ((funct >= 0x08 && funct <= 0x0F) || funct == 0x24 || funct == 0x25))
                return 0;
            return in;
        }
        return 0;
    default:
        return 0;
    }
}

// The guest registers (and hi and lo, at their bits) whose upper halves an
// instruction reads (all of them for whatever calls out or is not known
// here), and in `writes` the ones it always writes. Reads that take only low
// halves are the word arithmetic, the word shifts of a value, multiply and
// divide, addresses (formed in 32 bits) and the values of sb, sh and sw;
// mfhi and mflo count as reading all of hi and lo.
std::uint64_t upper_reads(std::uint32_t word, std::uint64_t& writes) {
    const std::uint32_t op = word >> 26;
    const std::uint32_t rs = (word >> 21) & 31;
    const std::uint32_t rt = (word >> 16) & 31;
    const std::uint32_t rd = (word >> 11) & 31;
    const std::uint32_t funct = word & 63;
    const auto r = [](std::uint32_t n) { return bit(n); };
    writes = 0;
    switch (op) {
    case 0:
        switch (funct) {
        case 0x00:
        case 0x02:
        case 0x04:
        case 0x06:
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
            writes = r(rd);
            return 0;
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B:
            writes = bit(hi_bit) | bit(lo_bit);
            return 0;
        case 0x10:
            writes = r(rd);
            return bit(hi_bit);
        case 0x12:
            writes = r(rd);
            return bit(lo_bit);
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x2A:
        case 0x2B:
        case 0x14:
        case 0x16:
        case 0x17:
        case 0x2C:
        case 0x2D:
        case 0x2E:
        case 0x2F:
            writes = r(rd);
            return r(rs) | r(rt);
        case 0x03:
        case 0x07: // sra and srav shift the whole value
        case 0x38:
        case 0x3A:
        case 0x3B:
        case 0x3C:
        case 0x3E:
        case 0x3F:
            writes = r(rd);
            return r(rt);
        case 0x0A:
        case 0x0B: // movz, movn write only when their condition holds
            return r(rs) | r(rt) | r(rd);
        case 0x11:
            writes = bit(hi_bit);
            return r(rs);
        case 0x13:
            writes = bit(lo_bit);
            return r(rs);
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
            writes = bit(hi_bit) | bit(lo_bit);
            return r(rs) | r(rt);
        case 0x08:
            return r(rs) | r(rt);
        case 0x0F:
            return 0;
        default:
            return everything;
        }
    case 1:
        if (rt <= 3) return r(rs);
        return everything;
    case 2:
        return 0;
    case 4:
    case 5:
    case 6:
    case 7:
    case 20:
    case 21:
    case 22:
    case 23:
        return r(rs) | r(rt);
    case 8:
    case 9:
        writes = r(rt);
        return 0;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 24:
    case 25:
        writes = r(rt);
        return r(rs);
    case 15:
        writes = r(rt);
        return 0;
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
    case 39:
    case 55:
        writes = r(rt);
        return 0;
    case 26:
    case 27:
    case 34:
    case 38: // the unaligned loads merge into rt
        writes = r(rt);
        return r(rt);
    case 40:
    case 41:
    case 43:
    case 49:
    case 53:
    case 57:
    case 61:
        return 0;
    case 42:
    case 44:
    case 45:
    case 46:
    case 63:
        return r(rt);
    case 17:
        if (rs == 0 || rs == 1) {
            writes = r(rt);
            return 0;
        }
        if (rs == 4 || rs == 5) return r(rt);
        if (rs == 8) return 0;
        if ((rs == 16 || rs == 17) && ((funct >= 0x08 && funct <= 0x0F) || funct == 0x24 || funct == 0x25))
            return everything;
        if (rs == 16 || rs == 17 || rs == 20 || rs == 21) return 0;
        return everything;
    default:
        return everything;
    }
}

} // namespace

Flow flow_of(std::uint32_t word) {
    const std::uint32_t op = word >> 26;
    const std::uint32_t rs = (word >> 21) & 31;
    const std::uint32_t rt = (word >> 16) & 31;
    const std::uint32_t funct = word & 63;
    const bool regimm_branch = op == 1 && (rt <= 3 || (rt >= 16 && rt <= 19));
    const bool float_branch = op == 17 && rs == 8;
    if ((op >= 4 && op <= 7) || (op >= 20 && op <= 23) || regimm_branch || float_branch) {
        if (op == 1 && rt >= 16) return Flow::call;
        const bool likely = (op >= 20 && op <= 23) || (op == 1 && (rt & 2) != 0) || (float_branch && (rt & 2) != 0);
        return likely ? Flow::likely : Flow::branch;
    }
    if (op == 2) return Flow::jump;
    if (op == 3 || (op == 0 && funct == 9)) return Flow::call;
    if (op == 0 && funct == 8) return rs == 31 ? Flow::leave : Flow::indirect;
    return Flow::plain;
}

std::vector<std::uint32_t> sign_extended_on_entry(std::span<const std::uint32_t> big_endian_words, std::uint32_t vram,
                                                  FunctionRef<std::uint32_t(std::size_t)> call_touches) {
    const std::size_t count = big_endian_words.size();
    constexpr std::uint32_t all = ~std::uint32_t{0};
    // `outside` marks a target beyond the function.
    constexpr std::uint32_t outside = ~std::uint32_t{0};
    // Everything known of one instruction: how control leaves it (for the
    // ones with a delay slot) and where to, what a call may touch, and the
    // facts of both walks.
    struct Node {
        std::uint64_t in = everything; // facts on entry, once reached
        std::uint32_t word = 0;
        std::uint32_t target = outside;
        std::uint32_t touches = all;
        std::uint64_t read_later = 0;
        Flow flow = Flow::plain;
        bool reached = false;
    };
    std::vector<Node> nodes(count);
    bool loops = false;
    for (std::size_t i = 0; i < count; ++i) {
        Node& node = nodes[i];
        const std::uint32_t word = node.word = __builtin_bswap32(big_endian_words[i]);
        node.flow = flow_of(word);
        const bool pc_relative = node.flow == Flow::branch || node.flow == Flow::likely ||
                                 (node.flow == Flow::call && (word >> 26) == 1);
        if (pc_relative) {
            const std::int64_t to = static_cast<std::int64_t>(i) + 1 + static_cast<std::int16_t>(word & 0xFFFF);
            if (to == static_cast<std::int64_t>(i)) return {}; // waits in the runtime
            if (to >= 0 && to < static_cast<std::int64_t>(count)) node.target = static_cast<std::uint32_t>(to);
        } else if (node.flow == Flow::jump) {
            const std::uint32_t here = vram + 4 * static_cast<std::uint32_t>(i);
            const std::uint32_t to = ((here + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            if (to == here) return {};
            if (to >= vram && (to - vram) / 4 < count && (to - vram) % 4 == 0) node.target = (to - vram) / 4;
        } else if (node.flow == Flow::indirect) {
            return {}; // a switch or an indirect tail call
        }
        if (node.target <= i) loops = true;
    }
    // Without a loop, registers left narrow where paths meet save little:
    // the facts are not worth finding.
    if (!loops) return {};
    for (std::size_t i = 0; i < count; ++i) {
        Node& node = nodes[i];
        if (node.flow == Flow::plain) continue;
        // A control instruction without a delay slot after it, or with
        // another in it, or a branch into a delay slot: not followed.
        if (i + 1 >= count || nodes[i + 1].flow != Flow::plain) return {};
        if (node.target != outside && node.target > 0 && nodes[node.target - 1].flow != Flow::plain) return {};
        // What a call may read or change: the registers its callee names
        // when that is known to be a leaf, else everything.
        if (node.flow == Flow::call && (node.word >> 26) == 3) node.touches = call_touches(i);
    }

    if (count != 0) nodes[0].in = 0, nodes[0].reached = true;
    const auto reach = [&](std::size_t to, std::uint64_t facts, bool& changed) {
        if (to >= count) return;
        Node& node = nodes[to];
        const std::uint64_t met = node.reached ? node.in & facts : facts;
        if (!node.reached || met != node.in) changed = true;
        node.in = met;
        node.reached = true;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < count; ++i) {
            const Node& node = nodes[i];
            if (!node.reached) continue;
            const std::uint64_t out = after(node.word, node.in);
            if (node.flow == Flow::plain) {
                reach(i + 1, out, changed);
                continue;
            }
            const std::size_t slot = i + 1;
            reach(slot, out, changed);
            const std::uint64_t after_slot = after(nodes[slot].word, nodes[slot].in);
            switch (node.flow) {
            case Flow::branch:
                reach(node.target, after_slot, changed);
                reach(i + 2, after_slot, changed);
                break;
            case Flow::likely:
                reach(node.target, after_slot, changed);
                reach(i + 2, out, changed);
                break;
            case Flow::jump:
                reach(node.target, after_slot, changed);
                break;
            case Flow::call: {
                // hi and lo come back from a callee as the caller left them,
                // but nothing counts on that here.
                const std::uint64_t kept = after_slot & ~std::uint64_t{node.touches} & ~(bit(hi_bit) | bit(lo_bit));
                reach(i + 2, node.touches == all ? 0 : kept, changed);
                break;
            }
            default:
                break;
            }
            ++i; // the delay slot was followed with its branch
        }
    }
    // Backwards: whose upper halves may still be read, before the register
    // is written again, on some path from each instruction. Code outside the
    // function sees every register whole: at every exit and every call, and
    // running off the end counts as leaving.
    const auto at = [&](std::size_t i) { return i < count ? nodes[i].read_later : everything; };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t k = count; k-- > 0;) {
            Node& node = nodes[k];
            std::uint64_t live = 0;
            if (node.flow != Flow::plain) {
                live = at(k + 1); // into the delay slot
                if (node.flow == Flow::likely) live |= at(k + 2);
            } else if (k > 0 && nodes[k - 1].flow != Flow::plain) {
                const Node& branch = nodes[k - 1];
                switch (branch.flow) {
                case Flow::branch:
                    live = at(branch.target) | at(k + 1);
                    break;
                case Flow::likely:
                case Flow::jump:
                    live = at(branch.target);
                    break;
                case Flow::call: // the callee reads what it names, the caller what follows
                    live = branch.touches | bit(hi_bit) | bit(lo_bit) | at(k + 1);
                    break;
                default: // a return
                    live = everything;
                    break;
                }
            } else {
                live = at(k + 1);
            }
            std::uint64_t writes = 0;
            const std::uint64_t reads = upper_reads(node.word, writes);
            live = (live & ~writes) | reads;
            if (live != node.read_later) {
                node.read_later = live;
                changed = true;
            }
        }
    }

    std::vector<std::uint32_t> result(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // A register whose upper half nothing reads before it is written
        // again may be narrow there whatever that half holds.
        const Node& node = nodes[i];
        if (!node.reached) continue;
        const std::uint64_t may_be_narrow = node.in | ~node.read_later;
        result[i] = (static_cast<std::uint32_t>(may_be_narrow) & ~lo_fact) | ((may_be_narrow >> lo_bit) & 1 ? lo_fact : 0);
    }
    return result;
}

} // namespace Pellarin::live_detail
