#include "platform/unwind_frames.h"

#include <cstring>
#include <utility>

// libgcc's registry of unwind tables made at run time. It takes a whole
// .eh_frame image (records up to a zero terminator) and keys it by the
// image's address, so the image must stay put until it is deregistered.
extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace platform {

namespace {

// DWARF call-frame instructions and pointer encodings used below.
constexpr std::uint8_t cfa_advance_loc = 0x40; // delta in the low 6 bits
constexpr std::uint8_t cfa_advance_loc1 = 0x02;
constexpr std::uint8_t cfa_advance_loc2 = 0x03;
constexpr std::uint8_t cfa_offset = 0x80; // register in the low 6 bits
constexpr std::uint8_t cfa_def_cfa = 0x0c;
constexpr std::uint8_t cfa_def_cfa_register = 0x0d;
constexpr std::uint8_t cfa_def_cfa_offset = 0x0e;
constexpr std::uint8_t eh_pe_absptr = 0x00;

constexpr std::uint8_t dwarf_rbp = 6;
constexpr std::uint8_t dwarf_rsp = 7;
constexpr std::uint8_t dwarf_return_address = 16;
constexpr int data_alignment = -8;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    out.insert(out.end(), bytes, bytes + 8);
}

void put_uleb(std::vector<std::uint8_t>& out, std::uint64_t value) {
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

void put_sleb(std::vector<std::uint8_t>& out, std::int64_t value) {
    while (true) {
        const std::uint8_t byte = value & 0x7F;
        value >>= 7;
        const bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
        out.push_back(done ? byte : byte | 0x80);
        if (done) return;
    }
}

void advance(std::vector<std::uint8_t>& out, std::uint32_t delta) {
    if (delta < 64) {
        out.push_back(cfa_advance_loc | static_cast<std::uint8_t>(delta));
    } else if (delta < 256) {
        out.push_back(cfa_advance_loc1);
        out.push_back(static_cast<std::uint8_t>(delta));
    } else {
        out.push_back(cfa_advance_loc2);
        out.push_back(static_cast<std::uint8_t>(delta));
        out.push_back(static_cast<std::uint8_t>(delta >> 8));
    }
}

// rbp at CFA - 16, the pushed registers below it, 8 bytes apart.
void saved_slots(std::vector<std::uint8_t>& out, const FramePrologue& prologue) {
    std::uint64_t slot = 3;
    for (const SavedRegister reg : prologue.saved) {
        out.push_back(cfa_offset | static_cast<std::uint8_t>(reg));
        put_uleb(out, slot++);
    }
}

// Pads a record to 8 bytes with DW_CFA_nop and fills in its length word.
void close_record(std::vector<std::uint8_t>& out, std::size_t start) {
    while ((out.size() - start) % 8 != 0)
        out.push_back(0);
    const auto length = static_cast<std::uint32_t>(out.size() - start - 4);
    std::memcpy(out.data() + start, &length, 4);
}

} // namespace

std::vector<std::uint8_t> build_unwind_table(const FramePrologue& prologue, std::span<const FrameRange> ranges) {
    std::vector<std::uint8_t> out;
    if (ranges.empty()) return out;

    // CIE: the state at a function's first byte, where the caller's return
    // address is the only thing on the stack.
    put_u32(out, 0);
    put_u32(out, 0);  // CIE id
    out.push_back(1); // version
    out.insert(out.end(), {'z', 'R', '\0'});
    put_uleb(out, 1); // code alignment
    put_sleb(out, data_alignment);
    out.push_back(dwarf_return_address);
    put_uleb(out, 1); // augmentation data: the FDE address encoding
    out.push_back(eh_pe_absptr);
    out.push_back(cfa_def_cfa);
    put_uleb(out, dwarf_rsp);
    put_uleb(out, 8);
    out.push_back(cfa_offset | dwarf_return_address);
    put_uleb(out, 1);
    close_record(out, 0);

    for (const FrameRange& range : ranges) {
        const std::size_t start = out.size();
        put_u32(out, 0);
        put_u32(out, static_cast<std::uint32_t>(out.size())); // back to the CIE at 0
        put_u64(out, reinterpret_cast<std::uintptr_t>(range.begin));
        put_u64(out, range.size);
        put_uleb(out, 0); // no augmentation data
        if (range.starts_in_body) {
            out.push_back(cfa_def_cfa);
            put_uleb(out, dwarf_rbp);
            put_uleb(out, 16);
            out.push_back(cfa_offset | dwarf_rbp);
            put_uleb(out, 2);
            saved_slots(out, prologue);
        } else {
            advance(out, prologue.push_rbp_end);
            out.push_back(cfa_def_cfa_offset);
            put_uleb(out, 16);
            out.push_back(cfa_offset | dwarf_rbp);
            put_uleb(out, 2);
            advance(out, prologue.frame_pointer_end - prologue.push_rbp_end);
            out.push_back(cfa_def_cfa_register);
            put_uleb(out, dwarf_rbp);
            // Until its push a register still holds the caller's value, so
            // naming every slot once all are pushed is exact.
            advance(out, prologue.saves_end - prologue.frame_pointer_end);
            saved_slots(out, prologue);
        }
        close_record(out, start);
    }
    put_u32(out, 0);
    return out;
}

UnwindRegistration::UnwindRegistration(std::vector<std::uint8_t> table) : table_(std::move(table)) {
    if (!table_.empty()) __register_frame(table_.data());
}

UnwindRegistration::~UnwindRegistration() { release(); }

UnwindRegistration::UnwindRegistration(UnwindRegistration&& other) noexcept : table_(std::move(other.table_)) {
    other.table_.clear();
}

UnwindRegistration& UnwindRegistration::operator=(UnwindRegistration&& other) noexcept {
    if (this != &other) {
        release();
        // A moved vector keeps its buffer, so the registered address stays valid.
        table_ = std::move(other.table_);
        other.table_.clear();
    }
    return *this;
}

void UnwindRegistration::release() {
    if (table_.empty()) return;
    __deregister_frame(table_.data());
    table_.clear();
}

} // namespace platform
