/*
 * Checks the build settings a MIPS ELF records against what the game runs, and gathers every
 * mismatch before throwing a single ModToolError. check_build_flags reads the calling convention,
 * architecture, machine and extension bits from the header's e_flags. It adds what .MIPS.abiflags
 * records, when that section exists. The float ABI comes from .MIPS.abiflags when present,
 * otherwise from Tag_GNU_MIPS_ABI_FP in .gnu.attributes, and a file that records neither counts as
 * fp_any and passes. Each problem text starts with "built", so the joined message reads as one
 * sentence, with the guide's full flag set appended.
 */
#include "mod_tool/build_flags.h"

#include "text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mod_tool {

namespace {

// The ELF header's flags (e_flags) of MIPS.
constexpr std::uint32_t ef_arch = 0xF0000000, ef_arch_ase = 0x0F000000, ef_mach = 0x00FF0000, ef_abi = 0x0000F000,
                        ef_abi2 = 0x20;
// MIPS16 and microMIPS have their own bits inside the ASE field; check_build_flags tests them
// before the field as a whole, so each gets its own message.
constexpr std::uint32_t ef_ase_mips16 = 0x04000000, ef_ase_micromips = 0x02000000;
constexpr std::uint32_t ef_abi_o32 = 0x1000, ef_abi_o64 = 0x2000;
// The architecture field counts from 0 for MIPS1, so 2 is MIPS3; any larger value is refused.
constexpr unsigned arch_mips3 = 2; // the VR4300's

// Indexed by the four-bit architecture field; values 11 to 15 have no entry and are reported as
// unknown, with their hex value.
constexpr const char* arch_names[] = {"MIPS1",  "MIPS2",    "MIPS3",    "MIPS4",    "MIPS5",   "MIPS32",
                                      "MIPS64", "MIPS32r2", "MIPS64r2", "MIPS32r6", "MIPS64r6"};

// The float ABI, as both ".MIPS.abiflags" (fp_abi) and ".gnu.attributes"
// (Tag_GNU_MIPS_ABI_FP) number it.
constexpr unsigned fp_any = 0, fp_double = 1, fp_single = 2, fp_soft = 3, fp_old_64 = 4, fp_xx = 5, fp_64 = 6,
                   fp_64a = 7;
// Tag_File (1) marks the sub-section of attributes that apply to the whole file. Tag_compatibility
// (32) is even, yet it carries a string after its number.
constexpr unsigned tag_gnu_mips_abi_fp = 4, tag_file = 1, tag_compatibility = 32;

// Appended to every refusal, so the user sees the whole set at once.
constexpr char guide_flags[] = "-march=vr4300 -mabi=32 -mfp32 -mno-abicalls -fno-pic -G0 -mno-check-zero-division "
                               "-ffreestanding -fno-math-errno -fno-asynchronous-unwind-tables";

// Every caller first makes sure that four bytes remain at `at`.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Only the first section of the type counts; any later one is ignored.
const ElfSection* section_of_type(const ElfFile& elf, std::uint32_t type) {
    for (const ElfSection& s : elf.sections)
        if (s.type == type) return &s;
    return nullptr;
}

// ".MIPS.abiflags", version 0: 24 bytes.
struct AbiFlags {
    unsigned isa_level = 0, isa_rev = 0, fp_abi = 0;
    std::uint32_t isa_ext = 0, ases = 0;
};

std::optional<AbiFlags> read_abiflags(const ElfFile& elf) {
    const ElfSection* s = section_of_type(elf, sht_mips_abiflags);
    if (s == nullptr) return std::nullopt;
    // The pointer difference gives the section's index, which is what section_bytes takes.
    const auto bytes = elf.section_bytes(static_cast<std::size_t>(s - elf.sections.data()));
    if (bytes.size() < 24) {
        throw ModToolError(text("ELF file's .MIPS.abiflags holds ", bytes.size(), " bytes, not 24: is it damaged?"));
    }
    AbiFlags flags;
    // Bytes 0 to 1 (the version) and 4 to 6 are not read; byte 7 is fp_abi, followed by the
    // extension word and the ASE word.
    flags.isa_level = bytes[2];
    flags.isa_rev = bytes[3];
    flags.fp_abi = bytes[7];
    flags.isa_ext = be32(bytes, 8);
    flags.ases = be32(bytes, 12);
    return flags;
}

// Reads an unsigned LEB128 number at `at`, moving it on; nullopt when the
// bytes end first or the number passes 32 bits.
std::optional<std::uint32_t> uleb128(std::span<const std::uint8_t> bytes, std::size_t& at) {
    std::uint64_t value = 0;
    // Five bytes (shifts 0, 7, 14, 21 and 28) are enough for 32 bits. The fifth byte can still add
    // bits 32 to 34, hence the check below. For example, 0x80 0x01 gives 0 | 1 << 7 = 128.
    for (unsigned shift = 0; at < bytes.size() && shift < 35; shift += 7) {
        const std::uint8_t byte = bytes[at++];
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            if (value > 0xFFFFFFFF) return std::nullopt;
            return static_cast<std::uint32_t>(value);
        }
    }
    // Reached when the bytes end before a byte with its top bit clear, or when a fifth byte still
    // sets its continuation bit.
    return std::nullopt;
}

// Tag_GNU_MIPS_ABI_FP of the file in ".gnu.attributes": 'A', then sections
// of (length, vendor name, sub-sections of (tag, length, attributes)). The
// attributes are only read here to refuse; a record that does not hold
// together is no claim, and nullopt.
std::optional<unsigned> gnu_attributes_fp_abi(const ElfFile& elf) {
    const ElfSection* s = section_of_type(elf, sht_gnu_attributes);
    if (s == nullptr) return std::nullopt;
    const auto bytes = elf.section_bytes(static_cast<std::size_t>(s - elf.sections.data()));
    if (bytes.empty() || bytes[0] != 'A') return std::nullopt;
    std::size_t at = 1;
    // Stops when fewer than four bytes remain, so trailing bytes are ignored.
    while (bytes.size() - at >= 4) {
        const std::uint32_t length = be32(bytes, at);
        // A length below 4 would wrap length - 4 and would never move `at` forward.
        if (length < 4 || length > bytes.size() - at) return std::nullopt;
        const auto vendor_section = bytes.subspan(at + 4, length - 4);
        at += length;
        std::size_t v = 0;
        while (v < vendor_section.size() && vendor_section[v] != 0)
            ++v;
        if (v == vendor_section.size()) return std::nullopt;
        const std::string_view vendor(reinterpret_cast<const char*>(vendor_section.data()), v);
        // Sections of other vendors are skipped whole, since `at` has already moved past them.
        if (vendor != "gnu") continue;
        std::size_t sub = v + 1;
        while (sub < vendor_section.size()) {
            const std::size_t start = sub;
            const auto tag = uleb128(vendor_section, sub);
            if (!tag || vendor_section.size() - sub < 4) return std::nullopt;
            const std::uint32_t size = be32(vendor_section, sub);
            sub += 4;
            // The size counts from the tag's first byte, so it must cover at least the tag and the
            // size field. For example, a one-byte tag at 10 leaves sub at 15, so the size must be
            // at least 5.
            if (size < sub - start || size > vendor_section.size() - start) return std::nullopt;
            const std::size_t end = start + size;
            // Sub-sections scoped to sections or symbols are skipped.
            if (*tag != tag_file) {
                sub = end;
                continue;
            }
            // Cutting at `end` keeps the LEB128 and string scans inside this sub-section, while
            // `sub` keeps indexing from the vendor section's start.
            const auto attributes = vendor_section.first(end);
            while (sub < end) {
                const auto attribute = uleb128(attributes, sub);
                if (!attribute) return std::nullopt;
                // The GNU rule for the form of a value: Tag_compatibility is a
                // number and a string, an odd tag a string, an even one a number.
                const bool number = *attribute == tag_compatibility || *attribute % 2 == 0;
                const bool string = *attribute == tag_compatibility || *attribute % 2 == 1;
                std::optional<std::uint32_t> value;
                if (number) {
                    value = uleb128(attributes, sub);
                    if (!value) return std::nullopt;
                }
                if (string) {
                    while (sub < end && attributes[sub] != 0)
                        ++sub;
                    if (sub == end) return std::nullopt;
                    ++sub;
                }
                // Tag 4 is even, so `number` was true and `value` holds a value.
                if (*attribute == tag_gnu_mips_abi_fp) return *value;
            }
            sub = end;
        }
    }
    // No "gnu" vendor or no tag 4: the caller treats this as fp_any.
    return std::nullopt;
}

// Revisions 0 and 1 print bare: level 32 revision 2 gives "MIPS32r2", and level 4 revision 0 gives
// "MIPS4".
std::string isa_name(unsigned level, unsigned revision) {
    return text("MIPS", level, revision > 1 ? text("r", revision) : std::string());
}

std::string isa_problem(const std::string& isa) {
    return text("built for ", isa,
                ", an instruction set beyond the console's VR4300 (MIPS3): build with -march=vr4300");
}

std::string cpu_problem(const std::string& where) {
    return text("built for another CPU than the VR4300 (", where,
                "), with instructions the VR4300 does not have: build with -march=vr4300");
}

std::string float_problem(unsigned fp_abi, const char* where) {
    switch (fp_abi) {
    case fp_any:
    case fp_double:
    case fp_xx: // code that runs in either float register mode, the VR4300's included
        return {};
    case fp_soft:
        return "built for soft float (-msoft-float), which passes float values in integer registers where the game's "
               "code reads them from float registers: build with -mhard-float";
    case fp_single:
        return "built for single-precision float (-msingle-float), which passes double values in integer registers "
               "where the game's code reads them from float registers: build with -mdouble-float";
    case fp_old_64:
    case fp_64:
    case fp_64a:
        return "built for 64-bit float registers (-mfp64), while the game runs the VR4300's float unit with 32-bit "
               "ones: build with -mfp32";
    // Any fp_abi value not listed above is refused, with its number and where it was read.
    default:
        return text("built for a float ABI the game does not know (", fp_abi, " in ", where,
                    "): build with -mhard-float -mfp32");
    }
}

} // namespace

void check_build_flags(const ElfFile& elf) {
    std::vector<std::string> problems;
    const std::uint32_t flags = elf.flags;
    // The n32 ABI shows as the ABI2 bit with a zero ABI field, so it is tested first.
    if ((flags & ef_abi2) != 0) {
        problems.push_back("built for the n32 calling convention (-mabi=n32), not the game's: build with -mabi=32");
    } else if ((flags & ef_abi) != 0 && (flags & ef_abi) != ef_abi_o32) {
        const char* abi = (flags & ef_abi) == ef_abi_o64 ? "o64 calling convention (-mabi=o64)"
                                                         : "EABI calling convention (-mabi=eabi)";
        problems.push_back(text("built for the ", abi, ", not the game's: build with -mabi=32"));
    }

    const unsigned arch = (flags & ef_arch) >> 28;
    const bool arch_refused = arch > arch_mips3;
    if (arch_refused) {
        problems.push_back(isa_problem(
            arch < std::size(arch_names) ? std::string(arch_names[arch])
                                         : text("an unknown MIPS ISA (0x", hex(arch), " in the ELF header's flags)")));
    }
    const auto abiflags = read_abiflags(elf);
    // Consulted only when the header's field passed, so an ISA is reported once. A level such as 4
    // or 32 is above 3 and is refused.
    if (!arch_refused && abiflags && abiflags->isa_level > 3) {
        problems.push_back(isa_problem(isa_name(abiflags->isa_level, abiflags->isa_rev)));
    }

    // Any nonzero machine field is refused. The abiflags extension is consulted only when the
    // header names no machine, so the CPU is reported once.
    if ((flags & ef_mach) != 0) {
        problems.push_back(cpu_problem(text("machine 0x", hex((flags & ef_mach) >> 16), " in the ELF header's flags")));
    } else if (abiflags && abiflags->isa_ext != 0) {
        problems.push_back(cpu_problem(text("ISA extension ", abiflags->isa_ext, " in .MIPS.abiflags")));
    }

    if ((flags & ef_ase_mips16) != 0) {
        problems.push_back("built with MIPS16 code (-mips16), which the VR4300 does not run: build without -mips16");
    } else if ((flags & ef_ase_micromips) != 0) {
        problems.push_back(
            "built with microMIPS code (-mmicromips), which the VR4300 does not run: build without -mmicromips");
    } else if ((flags & ef_arch_ase) != 0 || (abiflags && abiflags->ases != 0)) {
        problems.push_back(text("built with instruction set extensions (",
                                (flags & ef_arch_ase) != 0
                                    ? text("0x", hex(flags & ef_arch_ase), " in the ELF header's flags")
                                    : text("0x", hex(abiflags->ases), " in .MIPS.abiflags"),
                                ") that the VR4300 does not have: build with -march=vr4300 and no option of an "
                                "extension"));
    }

    // When .MIPS.abiflags exists, its fp_abi decides alone, even fp_any, and .gnu.attributes is
    // not read.
    const std::string float_refusal =
        abiflags ? float_problem(abiflags->fp_abi, ".MIPS.abiflags")
                 : float_problem(gnu_attributes_fp_abi(elf).value_or(fp_any), ".gnu.attributes");
    if (!float_refusal.empty()) problems.push_back(float_refusal);

    if (problems.empty()) return;
    std::string message;
    for (const std::string& problem : problems)
        message += (message.empty() ? "" : "; and ") + problem;
    // Turns the leading 'b' of "built" into 'B'; the arithmetic relies on every problem text
    // starting with a lower-case letter.
    message[0] = static_cast<char>(message[0] - 'a' + 'A');
    throw ModToolError(text(message, " (the modding guide's flags: ", guide_flags, ")"));
}

} // namespace mod_tool
