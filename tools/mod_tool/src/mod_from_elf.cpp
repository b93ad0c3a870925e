/*
 * Turns a parsed ELF file, either a relocatable object or a linked program, into the three mod
 * files: the section bytes as one binary, a symbol file built by write_symbol_file, and one
 * function name per line. Builder::run drives the steps in a fixed order: choose the loadable
 * sections, lay them out, apply an object's own relocations, collect functions, read the .cvmod
 * marks, copy the bytes into the binary, then rewrite each relocation to point at a section of the
 * mod, an import or an event. The steps share Builder's state: tables indexed by ELF section index
 * (address_, contents_, targets_), positions in kept_, and out_, which collects everything the
 * symbol file holds. Functions and marks must be read before relocations are converted, since
 * messages name callers and calls resolve to declared events and import sources.
 */
#include "text.h"
#include "mod_tool/mod_from_elf.h"

#include "mod_marks.h"
#include "mod_tool/build_flags.h"
#include "mod_tool/symbol_file_writer.h"
#include "runtime_imports.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

namespace mod_tool {

namespace {

// The relocation types the code recognizes; any other type that reaches link_object_section or
// convert_relocations is refused through unsupported.
constexpr std::uint8_t r_none = 0, r_32 = 2, r_26 = 4, r_hi16 = 5, r_lo16 = 6, r_gprel16 = 7, r_got16 = 9, r_pc16 = 10,
                       r_call16 = 11, r_gprel32 = 12, r_jalr = 37;
// Values written as a converted relocation's target: import_target and event_target mark the index
// as an import or an event, and local_section is ORed with a position in kept_.
constexpr std::uint32_t import_target = 0xFFFFFFFE, event_target = 0xFFFFFFFD, local_section = 0x80000000;

// Reads a big-endian word: the bytes 12 34 56 78 give 0x12345678. It checks no bounds, so callers
// check offset + 4 against the size where the offset comes from a relocation.
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// Inverse of get32; the vector must already hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Sign-extends the low half: 0x8000 gives 0xFFFF8000, 0x7FFF stays 0x7FFF, as a 16-bit immediate
// is added signed.
std::uint32_t sext16(std::uint32_t v) { return static_cast<std::uint32_t>(static_cast<std::int16_t>(v & 0xFFFF)); }
// Rounds in 64 bits so that passing 4 GB is seen: v = 5, to = 4 gives 8; v = 0xFFFFFFFD, to = 4
// gives 0x100000000 and throws. `to` must not be zero.
std::uint32_t align_up(std::uint64_t v, std::uint32_t to, const char* what) {
    const std::uint64_t r = (v + to - 1) / to * to;
    if (r > std::numeric_limits<std::uint32_t>::max()) throw ModToolError(text(what, " passes 4 GB"));
    return static_cast<std::uint32_t>(r);
}

// Such symbols have no section of the mod: link_object_section gives them a base of 0, and
// convert_relocations makes their calls imports or events.
bool is_external(const ElfSymbol& s) { return s.section == shn_undef || s.section == shn_abs; }

// The refusal of a relocation that the mod loader does not apply, with what
// to build differently.
[[noreturn]] void unsupported(std::uint8_t type, const std::string& section, std::uint32_t offset) {
    // Only the listed types get a hint; any other unknown type is refused with the bare message.
    std::string why;
    if (type == r_gprel16 || type == r_gprel32) {
        why = " (a small-data access: compile with -G0)";
    } else if (type == r_got16 || type == r_call16 || (type >= 19 && type <= 23) || type == 29 || type == 30) {
        why = " (position-independent code: compile with -mno-abicalls -fno-pic)";
    }
    throw ModToolError(
        text("Relocation type ", unsigned{type}, " at 0x", hex(offset), " in ", section, " cannot be loaded", why));
}

// The trap instructions, which the live recompiler refuses.
const char* trap_name(std::uint32_t word) {
    // The opcode is the top 6 bits. Opcode 0 picks by funct 0x30 to 0x36, opcode 1 by rt 0x08 to
    // 0x0E; the null entries in the middle of each table are not traps and return null like any
    // other word. Example: 0x00000034 has opcode 0 and funct 0x34, so "teq".
    const std::uint32_t op = word >> 26;
    if (op == 0) {
        static const char* const special[] = {"tge", "tgeu", "tlt", "tltu", "teq", nullptr, "tne"};
        const std::uint32_t funct = word & 0x3F;
        if (funct >= 0x30 && funct <= 0x36) return special[funct - 0x30];
    } else if (op == 1) {
        static const char* const regimm[] = {"tgei", "tgeiu", "tlti", "tltiu", "teqi", nullptr, "tnei"};
        const std::uint32_t rt = (word >> 16) & 0x1F;
        if (rt >= 0x08 && rt <= 0x0E) return regimm[rt - 0x08];
    }
    return nullptr;
}

// What to do about a trap, told by its form. gcc's check of a division by
// zero is "teq <divisor>, zero, 7" (code 7 in bits 6 to 15); "teq zero, zero"
// with code 0 is where gcc proved that the code always goes wrong (it puts
// one after an access through a null pointer, and for a division by a zero
// constant) and __builtin_trap. Anything else was written by hand.
std::string trap_advice(std::uint32_t word) {
    // rs and rt are bits 21-25 and 16-20. The division check needs only rt zero and code 7, so any
    // divisor register matches.
    const bool teq = word >> 26 == 0 && (word & 0x3F) == 0x34;
    const std::uint32_t rs = (word >> 21) & 0x1F, rt = (word >> 16) & 0x1F, code = (word >> 6) & 0x3FF;
    if (teq && rt == 0 && code == 7) {
        return "it is gcc's check for a division by zero: compile with -mno-check-zero-division";
    }
    if (teq && rs == 0 && rt == 0 && code == 0) {
        return "gcc puts it where it proved that the code always goes wrong (an access through a null pointer, a "
               "division by zero) and for __builtin_trap: fix the code, or, for a null pointer access, compile with "
               "-fno-isolate-erroneous-paths-dereference to keep the access as written";
    }
    return "do not use trap instructions in assembly";
}

// A name for the side file: one line, so no line breaks or other control
// bytes inside it.
std::string name_line(const std::string& name) {
    // Each control byte becomes '?': "a\tb" gives "a?b\n", so a name always takes exactly one
    // line.
    std::string line = name;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return line + '\n';
}

// A function as laid out in the mod: `kept` is its section's position in kept_, and its address is
// in the layout of lay_out, not necessarily the file's.
struct Function {
    std::size_t kept = 0; // position among the mod's sections
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::string name;
    bool exported = false;
};

// Used once per ELF file: run appends into out_ and binary_ and moves them out, so it must not be
// called twice.
class Builder {
public:
    // An object gets its addresses chosen here and its relocations applied here; a linked program
    // keeps its own addresses and its linked words.
    explicit Builder(const ElfFile& elf) : elf_(elf), object_(elf.type == et_rel) {}

    ModFiles run();

private:
    void choose_sections();
    void lay_out();
    void link_object_section(std::size_t section);
    std::uint32_t program_target(std::size_t section, std::size_t index) const;
    void collect_functions();
    void read_mark_section();
    void convert_relocations();
    std::uint32_t function_at(std::uint32_t address, const Mark& mark) const;
    std::string caller_at(std::size_t kept, std::uint32_t offset) const;
    std::uint32_t dependency(const std::string& name);
    // Reads from the copy in contents_, which for an object already holds the patched words.
    std::uint32_t word(std::size_t section, std::uint32_t offset) const { return get32(contents_[section], offset); }
    // An object's relocation offsets are section-relative already; a program's are addresses, so
    // the section's address is taken off.
    std::uint32_t in_section(std::size_t section, std::uint32_t offset) const {
        return object_ ? offset : offset - elf_.sections[section].address;
    }

    const ElfFile& elf_;
    const bool object_;
    // Order of the mod's sections; every other per-section table of the symbol file uses positions
    // in this list.
    std::vector<std::size_t> kept_; // ELF section indices of the mod's sections
    std::size_t marks_ = 0;         // ELF section index of ".cvmod", or 0
    // Indexed by ELF section index; holds 0 for any section not laid out.
    std::vector<std::uint32_t> address_;
    // Indexed by ELF section index; only kept sections and .cvmod are filled.
    std::vector<std::vector<std::uint8_t>> contents_;
    // For an object: the target address of each relocation, per section.
    std::vector<std::vector<std::uint32_t>> targets_;
    // Sorted by section position then address, one per address; an index here is the function's
    // number in exports, hooks and the names file.
    std::vector<Function> functions_;
    std::vector<Mark> marks_list_;
    // Import name to the mod it comes from, as the import marks declare.
    std::map<std::string, std::string> import_dependency_;
    // Import name to its index in out_.imports, so that each import is listed once however often
    // it is called.
    std::map<std::string, std::uint32_t> imports_by_name_;
    SymbolFileContents out_;
    std::vector<std::uint8_t> binary_;
};

// Keeps allocated sections with bytes or bss of nonzero size, in ELF order, starting past the null
// section 0. .cvmod is remembered but not kept, so its bytes never enter the binary.
void Builder::choose_sections() {
    const std::size_t count = elf_.sections.size();
    address_.assign(count, 0);
    contents_.resize(count);
    targets_.resize(count);
    for (std::size_t i = 1; i < count; ++i) {
        const ElfSection& s = elf_.sections[i];
        if ((s.flags & shf_alloc) == 0 || (s.type != sht_progbits && s.type != sht_nobits)) continue;
        if (s.name == ".cvmod") {
            marks_ = i;
            continue;
        }
        if (s.size == 0) continue;
        kept_.push_back(i);
    }
    if (kept_.empty()) throw ModToolError("ELF file has no code or data");
    if (kept_.size() > 0xFFFF) throw ModToolError("ELF file has more than 65535 sections to load");
}

// For an object the sections follow one another from object_base_address, each aligned to at least
// 4: a cursor of 0x1006 with alignment 2 gives 0x1008. A program's sections keep their linked
// addresses.
void Builder::lay_out() {
    std::uint64_t cursor = object_base_address;
    for (std::size_t i : kept_) {
        const ElfSection& s = elf_.sections[i];
        if (object_) {
            address_[i] = align_up(cursor, std::max<std::uint32_t>(s.alignment, 4), "The mod's layout");
            cursor = std::uint64_t{address_[i]} + s.size;
            if (cursor > std::numeric_limits<std::uint32_t>::max()) throw ModToolError("The mod's layout passes 4 GB");
        } else {
            address_[i] = s.address;
        }
        const auto bytes = elf_.section_bytes(i);
        contents_[i].assign(bytes.begin(), bytes.end());
    }
    // An object's .cvmod is placed at 0; it is read only by read_marks, never loaded.
    if (marks_ != 0) {
        const auto bytes = elf_.section_bytes(marks_);
        contents_[marks_].assign(bytes.begin(), bytes.end());
        address_[marks_] = object_ ? 0 : elf_.sections[marks_].address;
    }
}

// Applies an object's relocations to the section's bytes at the addresses
// lay_out chose, so that its words read as those of a linked program, and
// keeps each relocation's target. Addends are read from the file's own
// bytes, since a HI16 needs the untouched field of its LO16.
void Builder::link_object_section(std::size_t section) {
    // Relocations are applied in list order; HI16 and LO16 pairs are matched within this same
    // list.
    const auto& relocs = elf_.relocations[section];
    const ElfSection& s = elf_.sections[section];
    const auto original = elf_.section_bytes(section);
    auto& bytes = contents_[section];
    auto& targets = targets_[section];
    // Reads the file's unpatched bytes, checked against their size, so that a pair's addends come
    // out right even after its partner was patched.
    const auto original_word = [&](std::uint32_t offset) {
        if (std::uint64_t{offset} + 4 > original.size()) {
            throw ModToolError(text("A relocation at 0x", hex(offset), " lies outside ", s.name));
        }
        return get32(original, offset);
    };
    targets.assign(relocs.size(), 0);
    for (std::size_t i = 0; i < relocs.size(); ++i) {
        const ElfRelocation& rel = relocs[i];
        // NONE and JALR change no bytes; their target stays 0.
        if (rel.type == r_none || rel.type == r_jalr) continue;
        // A bss section has no bytes to patch, so any relocation in it is refused.
        if (s.type == sht_nobits || std::uint64_t{rel.offset} + 4 > s.size) {
            throw ModToolError(text("A relocation at 0x", hex(rel.offset), " lies outside ", s.name));
        }
        const ElfSymbol& sym = elf_.symbols[rel.symbol];
        std::uint32_t base = 0;
        if (!is_external(sym)) {
            // An index past the section table, such as the one a common symbol has, has no place
            // in the layout.
            if (sym.section >= elf_.sections.size()) {
                throw ModToolError(text(sym.name, " is a common symbol (section 0x", hex(sym.section),
                                        "): compile with -fno-common -G0"));
            }
            if (sym.section != marks_ && (elf_.sections[sym.section].flags & shf_alloc) == 0) {
                throw ModToolError(text("A relocation at 0x", hex(rel.offset), " in ", s.name, " points into ",
                                        elf_.sections[sym.section].name, ", which is not loaded"));
            }
            // The symbol's address in this layout; an external symbol keeps a base of 0, so its
            // target is the bare addend.
            base = address_[sym.section] + sym.value;
        }
        const std::uint32_t field = original_word(rel.offset);
        // Looks forward for the LO16 of the same symbol when `after`, else backward for its HI16,
        // and gives that partner's unpatched word.
        const auto addend_of_lo = [&](bool after) -> std::optional<std::uint32_t> {
            // The LO16 that completes a HI16 follows it; a LO16 that shares
            // an earlier HI16 takes that one's high half.
            const std::uint8_t want = after ? r_lo16 : r_hi16;
            if (after) {
                for (std::size_t j = i + 1; j < relocs.size(); ++j)
                    if (relocs[j].type == want && relocs[j].symbol == rel.symbol)
                        return original_word(relocs[j].offset);
            } else {
                for (std::size_t j = i; j-- > 0;)
                    if (relocs[j].type == want && relocs[j].symbol == rel.symbol)
                        return original_word(relocs[j].offset);
            }
            return std::nullopt;
        };
        std::uint32_t target = 0;
        switch (rel.type) {
        case r_32:
            // Example: base 0x1000 and a field of 8 give 0x1008, written whole.
            target = base + field + static_cast<std::uint32_t>(rel.addend);
            put32(bytes, rel.offset, target);
            break;
        case r_26:
            // The 26-bit field counts words: field 0x0C000010 with base 0x1000 gives target
            // 0x1040, written back as 0x0C000410.
            target = base + ((field & 0x03FFFFFF) << 2) + static_cast<std::uint32_t>(rel.addend);
            put32(bytes, rel.offset, (field & 0xFC000000) | ((target >> 2) & 0x03FFFFFF));
            break;
        case r_hi16: {
            const auto lo = addend_of_lo(true);
            if (!lo) throw ModToolError(text("HI16 at 0x", hex(rel.offset), " in ", s.name, " has no LO16"));
            // The high half is rounded so that adding the signed low half restores the target:
            // 0x12348000 gives (0x12350000 >> 16) = 0x1235, and 0x12350000 + 0xFFFF8000 =
            // 0x12348000.
            target = base + ((field & 0xFFFF) << 16) + sext16(*lo) + static_cast<std::uint32_t>(rel.addend);
            put32(bytes, rel.offset, (field & 0xFFFF0000) | (((target + 0x8000) >> 16) & 0xFFFF));
            break;
        }
        case r_lo16: {
            const auto hi = addend_of_lo(false);
            // With no earlier HI16 for the symbol, the high half counts as 0 and only the low
            // field is used.
            target = base + (hi ? (*hi & 0xFFFF) << 16 : 0) + sext16(field) + static_cast<std::uint32_t>(rel.addend);
            put32(bytes, rel.offset, (field & 0xFFFF0000) | (target & 0xFFFF));
            break;
        }
        case r_pc16: {
            // Sections are moved apart by lay_out, so a branch between two of them could not be
            // fixed up later.
            if (is_external(sym) || sym.section != section) {
                throw ModToolError(text("A branch at 0x", hex(rel.offset), " in ", s.name, " goes to ", sym.name,
                                        " outside its section: call it instead"));
            }
            // Example: section at 0x1000, branch at offset 0x10, target 0x1020: (0x1020 - 0x1014)
            // / 4 = 3 words.
            target = base + (sext16(field) << 2) + static_cast<std::uint32_t>(rel.addend);
            const std::int64_t distance =
                (static_cast<std::int64_t>(target) - (std::int64_t{address_[section]} + rel.offset + 4)) / 4;
            if (distance < -32768 || distance > 32767) {
                throw ModToolError(
                    text("A branch at 0x", hex(rel.offset), " in ", s.name, " does not reach its target"));
            }
            put32(bytes, rel.offset, (field & 0xFFFF0000) | (static_cast<std::uint32_t>(distance) & 0xFFFF));
            break;
        }
        default:
            unsupported(rel.type, s.name, rel.offset);
        }
        // convert_relocations takes an object's target from here rather than decoding the patched
        // words.
        targets[i] = target;
    }
}

// A linked program's relocation target, read from the words the linker
// wrote: HI16 and LO16 find their partner of the same symbol (the nearest
// after, else before, for a HI16; the other way for a LO16), as the linker
// lists them in no fixed order.
std::uint32_t Builder::program_target(std::size_t section, std::size_t index) const {
    // Called only for R_32, R_26, HI16 and LO16; convert_relocations filters out the rest first.
    const auto& relocs = elf_.relocations[section];
    const ElfRelocation& rel = relocs[index];
    const std::uint32_t at = in_section(section, rel.offset);
    const std::uint32_t w = word(section, at);
    // Finds the closest relocation of type `kind` on the same symbol, on the preferred side if any
    // exists, else on the other, and gives its word; it throws when the symbol has none.
    const auto partner = [&](std::uint8_t kind, bool after) {
        std::optional<std::uint32_t> best_preferred, best_other;
        for (const ElfRelocation& other : relocs) {
            if (other.type != kind || other.symbol != rel.symbol) continue;
            const bool is_after = other.offset > rel.offset;
            auto& slot = is_after == after ? best_preferred : best_other;
            // After the relocation the smallest offset is closest, before it the largest.
            const bool closer = !slot || (is_after ? other.offset < *slot : other.offset > *slot);
            if (closer) slot = other.offset;
        }
        const auto chosen = best_preferred ? best_preferred : best_other;
        if (!chosen) {
            throw ModToolError(
                text("Relocation at 0x", hex(rel.offset), " has no ", kind == r_lo16 ? "LO16" : "HI16", " partner"));
        }
        const std::uint32_t partner_at = in_section(section, *chosen);
        if (std::uint64_t{partner_at} + 4 > contents_[section].size()) {
            throw ModToolError(text("Relocation at 0x", hex(*chosen), " lies outside its section"));
        }
        return word(section, partner_at);
    };
    switch (rel.type) {
    case r_32:
        return w;
    case r_26:
        // A jump keeps the top four bits of the address after it: offset 0x80001000 with field
        // 0x400 gives 0x80001000.
        return ((rel.offset + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2);
    case r_hi16:
        return ((w & 0xFFFF) << 16) + sext16(partner(r_lo16, true));
    default:
        // Reached only by LO16: the partner HI16's low half becomes the high half.
        return ((partner(r_hi16, false) & 0xFFFF) << 16) + sext16(w);
    }
}

void Builder::collect_functions() {
    for (const ElfSymbol& sym : elf_.symbols) {
        // Only defined functions in kept executable sections count; others are skipped, not
        // refused.
        if (sym.type != stt_func || is_external(sym) || sym.section >= elf_.sections.size()) continue;
        const auto k = std::find(kept_.begin(), kept_.end(), sym.section);
        if (k == kept_.end() || (elf_.sections[sym.section].flags & shf_execinstr) == 0) continue;
        if (elf_.sections[sym.section].type == sht_nobits) {
            throw ModToolError(text("Function ", sym.name, " lies in ", elf_.sections[sym.section].name,
                                    ", a section that holds no bytes"));
        }
        Function f;
        f.kept = static_cast<std::size_t>(k - kept_.begin());
        // An object's symbol value is section-relative; a program's is already an address.
        f.address = object_ ? address_[sym.section] + sym.value : sym.value;
        f.size = sym.size;
        f.name = sym.name;
        f.exported = sym.binding != stb_local;
        const std::uint32_t start = address_[sym.section];
        const std::uint64_t end = std::uint64_t{start} + elf_.sections[sym.section].size;
        // Compared in 64 bits, so a size that would wrap past 4 GB still fails the check.
        if (f.address < start || f.address + std::uint64_t{f.size} > end) {
            throw ModToolError(text("Function ", f.name, " (0x", hex(f.address), ", ", f.size,
                                    " bytes) does not lie inside ", elf_.sections[sym.section].name));
        }
        if (f.size == 0)
            throw ModToolError(text("Function ", f.name, " has no size (an assembly function needs .size)"));
        if (f.size % 4 != 0 || (f.address - start) % 4 != 0) {
            throw ModToolError(text("Function ", f.name, " is not whole instructions"));
        }
        functions_.push_back(std::move(f));
    }
    // Stable, so functions at the same address stay in symbol table order.
    std::stable_sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) {
        return a.kept != b.kept ? a.kept < b.kept : a.address < b.address;
    });
    // Two names for one address (an alias) are one function: the exported
    // name wins.
    std::vector<Function> unique;
    for (Function& f : functions_) {
        if (!unique.empty() && unique.back().kept == f.kept && unique.back().address == f.address) {
            // The first name at an address stays unless a later one is exported and it is not; of
            // two exported aliases the first wins, and the dropped names appear nowhere in the
            // output.
            if (f.exported && !unique.back().exported) unique.back() = std::move(f);
            continue;
        }
        unique.push_back(std::move(f));
    }
    functions_ = std::move(unique);

    // Every word of every function is checked, after the alias merge, so each address is scanned
    // once.
    for (const Function& f : functions_) {
        const std::size_t section = kept_[f.kept];
        const std::uint32_t offset = f.address - address_[section];
        for (std::uint32_t at = 0; at < f.size; at += 4) {
            const std::uint32_t instruction = word(section, offset + at);
            if (const char* trap = trap_name(instruction)) {
                throw ModToolError(text("Function ", f.name, " has a trap instruction (", trap, ") at 0x",
                                        hex(f.address + at),
                                        ", which the game cannot run: ", trap_advice(instruction)));
            }
        }
    }
}

// Linear search by address alone; the index returned is the function's number in the symbol file.
std::uint32_t Builder::function_at(std::uint32_t address, const Mark& mark) const {
    for (std::size_t i = 0; i < functions_.size(); ++i)
        if (functions_[i].address == address) return static_cast<std::uint32_t>(i);
    throw ModToolError(text("The mark at 0x", hex(mark.offset), " in .cvmod names 0x", hex(address),
                            ", which is no function of the mod"));
}

// The function that holds a call, for a message: by name, else by address.
std::string Builder::caller_at(std::size_t kept, std::uint32_t offset) const {
    // `offset` is section-relative, as convert_relocations gives it; a call outside any function
    // is named by its address.
    const std::uint32_t address = address_[kept_[kept]] + offset;
    for (const Function& f : functions_) {
        if (f.kept == kept && address >= f.address && address - f.address < f.size) return "function " + f.name;
    }
    return text("0x", hex(address));
}

// Gives each dependency name one index, adding it on first use: the second "*" returns the index
// of the first.
std::uint32_t Builder::dependency(const std::string& name) {
    if (name.empty()) throw ModToolError("A mark names an empty dependency");
    const auto at = std::find(out_.dependencies.begin(), out_.dependencies.end(), name);
    if (at != out_.dependencies.end()) return static_cast<std::uint32_t>(at - out_.dependencies.begin());
    out_.dependencies.push_back(name);
    return static_cast<std::uint32_t>(out_.dependencies.size() - 1);
}

// Events are declared only here, before relocations are converted, so that a call to one resolves
// to the event. Repeating an import with the same mod is accepted; naming two mods throws.
void Builder::read_mark_section() {
    if (marks_ == 0) return;
    marks_list_ = read_marks(contents_[marks_]);
    for (const Mark& m : marks_list_) {
        if (m.kind == MarkKind::event) {
            if (m.name.empty()) throw ModToolError("An event mark has no name");
            if (std::find(out_.events.begin(), out_.events.end(), m.name) != out_.events.end()) {
                throw ModToolError(text("Event ", m.name, " is declared twice"));
            }
            out_.events.push_back(m.name);
        } else if (m.kind == MarkKind::import) {
            if (m.dependency.empty()) throw ModToolError(text("Import ", m.name, " names no mod"));
            const auto [at, added] = import_dependency_.emplace(m.name, m.dependency);
            if (!added && at->second != m.dependency) {
                throw ModToolError(text(m.name, " is imported from both ", at->second, " and ", m.dependency));
            }
        }
    }
}

// Builds each kept section's relocation list in the loader's form, in the order of kept_, so
// out_.sections[k] matches kept_[k].
void Builder::convert_relocations() {
    for (std::size_t k = 0; k < kept_.size(); ++k) {
        const std::size_t section = kept_[k];
        const ElfSection& s = elf_.sections[section];
        const auto& relocs = elf_.relocations[section];
        std::vector<SymbolFileReloc> out;
        for (std::size_t i = 0; i < relocs.size(); ++i) {
            const ElfRelocation& rel = relocs[i];
            // A PC16 branch was already resolved within its own section and stays valid wherever
            // the section lands.
            if (rel.type == r_none || rel.type == r_jalr || rel.type == r_pc16) continue;
            if (rel.type != r_32 && rel.type != r_26 && rel.type != r_hi16 && rel.type != r_lo16) {
                unsupported(rel.type, s.name, rel.offset);
            }
            const std::uint32_t offset = in_section(section, rel.offset);
            if (std::uint64_t{offset} + 4 > contents_[section].size()) {
                throw ModToolError(text("A relocation at 0x", hex(rel.offset), " lies outside ", s.name));
            }
            const ElfSymbol& sym = elf_.symbols[rel.symbol];
            // Outside the mod only a jump-and-link style R_26 can be redirected, so taking an
            // external address is refused.
            if (is_external(sym)) {
                if (sym.name.empty())
                    throw ModToolError(text("A relocation at 0x", hex(rel.offset), " names no symbol"));
                if (rel.type != r_26) {
                    throw ModToolError(text(
                        sym.name,
                        " is not part of the mod, so it can only be called, not taken as an address (relocation type ",
                        unsigned{rel.type}, " at 0x", hex(rel.offset), " in ", s.name, ")"));
                }
                // A name declared as an event is an event even if also marked as an import.
                const auto event = std::find(out_.events.begin(), out_.events.end(), sym.name);
                if (event != out_.events.end()) {
                    out.push_back(
                        {offset, rel.type, static_cast<std::uint32_t>(event - out_.events.begin()), event_target});
                    continue;
                }
                // emplace keeps the first index, so only the first call adds the import and checks
                // its source.
                auto [at, added] = imports_by_name_.emplace(sym.name, static_cast<std::uint32_t>(out_.imports.size()));
                if (added) {
                    const auto dep = import_dependency_.find(sym.name);
                    const std::string from = dep == import_dependency_.end() ? "*" : dep->second;
                    // "*" stands for an import no mark gives a source for; unprovided_import is
                    // asked whether anything provides it.
                    if (from == "*") {
                        // The game would refuse it at load: "Imported function not found".
                        const std::string why = unprovided_import(sym.name);
                        if (!why.empty()) throw ModToolError(text(why, " (called from ", caller_at(k, offset), ")"));
                    }
                    out_.imports.push_back({sym.name, dependency(from)});
                }
                out.push_back({offset, rel.type, at->second, import_target});
                continue;
            }
            const std::uint32_t target = object_ ? targets_[section][i] : program_target(section, i);
            std::optional<std::size_t> into;
            // First pass: the section that holds the target. An address below a section's start
            // wraps to a huge difference, so it fails the check.
            for (std::size_t t = 0; t < kept_.size() && !into; ++t) {
                const std::uint32_t start = address_[kept_[t]];
                if (target >= start && target - start < elf_.sections[kept_[t]].size) into = t;
            }
            // Second pass accepts an address right at a section's end: a section at 0x1000 of 0x20
            // bytes takes 0x1020 only here.
            for (std::size_t t = 0; t < kept_.size() && !into; ++t) { // just past a section's end
                if (target - address_[kept_[t]] == elf_.sections[kept_[t]].size) into = t;
            }
            if (!into) {
                throw ModToolError(text("A relocation at 0x", hex(rel.offset), " in ", s.name, " points at 0x",
                                        hex(target), ", outside the mod"));
            }
            // Stored as an offset into the section found, which need not be the relocation's own
            // section.
            out.push_back(
                {offset, rel.type, target - address_[kept_[*into]], local_section | static_cast<std::uint32_t>(*into)});
        }
        // Sorted by offset so that two relocations on one word sit side by side and are caught.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
        for (std::size_t i = 1; i < out.size(); ++i) {
            if (out[i].offset == out[i - 1].offset) {
                throw ModToolError(text("Two relocations apply to the word at 0x", hex(out[i].offset), " of ", s.name,
                                        ", and the mod loader takes one per word"));
            }
        }
        out_.sections[k].relocs = std::move(out);
    }
}

ModFiles Builder::run() {
    choose_sections();
    lay_out();
    // An object is patched before anything reads its words, so trap scans, marks and the binary
    // all see the laid-out addresses.
    if (object_) {
        for (std::size_t i : kept_)
            link_object_section(i);
        if (marks_ != 0) link_object_section(marks_);
    }
    collect_functions();
    read_mark_section();

    out_.sections.resize(kept_.size());
    for (std::size_t k = 0; k < kept_.size(); ++k) {
        const std::size_t i = kept_[k];
        const ElfSection& s = elf_.sections[i];
        SymbolFileSection& section = out_.sections[k];
        // Each section starts at a multiple of 4 in the binary: after 6 bytes the next starts at
        // 8.
        section.rom = align_up(binary_.size(), 4, "mod_binary.bin");
        section.ram = address_[i];
        // Padding even before a bss section: its place must lie inside the
        // binary, though it takes no bytes there.
        binary_.resize(section.rom, 0);
        // A bss section records only its size; its rom offset still points inside the binary.
        if (s.type == sht_nobits) {
            section.bss_size = s.size;
        } else {
            binary_.insert(binary_.end(), contents_[i].begin(), contents_[i].end());
            section.size = s.size;
        }
    }
    // One line per function, in functions_ order, so line f names function f, matching the indices
    // of exports.
    std::string names;
    for (std::size_t f = 0; f < functions_.size(); ++f) {
        const Function& fn = functions_[f];
        // The function's offset within its section, as the symbol file stores it.
        out_.sections[fn.kept].functions.push_back({fn.address - address_[kept_[fn.kept]], fn.size});
        if (fn.exported) out_.exports.push_back({fn.name, static_cast<std::uint32_t>(f)});
        names += name_line(fn.name);
    }
    convert_relocations();
    for (const Mark& m : marks_list_) {
        switch (m.kind) {
        case MarkKind::hook:
            // Only bit 0 of a hook's flags is passed on; a replacement keeps all of them.
            out_.hooks.push_back({function_at(m.function, m), m.section_rom, m.ram, m.flags & 1});
            break;
        case MarkKind::replace:
            out_.replacements.push_back({function_at(m.function, m), m.section_rom, m.ram, m.flags});
            break;
        // Each callback points at a shared entry keyed by event name and dependency, added on
        // first use.
        case MarkKind::callback: {
            if (m.name.empty()) throw ModToolError("A callback mark names no event");
            const std::uint32_t function = function_at(m.function, m);
            const std::uint32_t dep = dependency(m.dependency);
            auto& events = out_.dependency_events;
            auto at = std::find_if(events.begin(), events.end(),
                                   [&](const NamedIndex& e) { return e.name == m.name && e.index == dep; });
            if (at == events.end()) {
                events.push_back({m.name, dep});
                at = events.end() - 1;
            }
            out_.callbacks.push_back({static_cast<std::uint32_t>(at - events.begin()), function});
            break;
        }
        case MarkKind::event:
        case MarkKind::import:
            break;
        }
    }
    ModFiles files;
    files.symbols = write_symbol_file(out_);
    files.binary = std::move(binary_);
    files.names = std::move(names);
    return files;
}

} // namespace

// A free function over Builder, so each call starts from empty state.
ModFiles mod_from_elf(const ElfFile& elf) {
    // Before anything else: code built for another CPU or float ABI fails
    // later, if at all, with nothing that names the flag at fault.
    check_build_flags(elf);
    return Builder(elf).run();
}

} // namespace mod_tool
