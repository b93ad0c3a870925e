// The claim runs inside the signal handler on the faulting thread: it reads
// only atomics and records that nothing frees while code may run, and
// writes the report into a fixed buffer without allocating. Everything
// else (the message box, the save file, the exit) runs later on the
// platform's reporting thread.

#include "drummet/guest_faults.h"

#include "drummet/cartridge.h"
#include "drummet/guest_memory.h"
#include "platform/address_space.h"
#include "platform/fault_handler.h"
#include "sorvath/errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace drummet {

namespace {

constexpr const char* source_unit = "Veltrane/Drummet/src/guest_faults";

struct WatchedCode {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::string mod_id; // empty: the game's own code
    std::string mod_version;
    std::vector<GeneratedFunctionSite> functions; // by host entry, ascending
};

constexpr std::size_t watch_slots = 512;
std::array<std::atomic<const WatchedCode*>, watch_slots> watched{};
std::atomic<std::uintptr_t> guest_base{0};

// Written once, by the first claim, and read by the reporting thread after
// the claim has woken it.
char report_text[2048];

// Appends to the report without allocating, cutting what does not fit.
class ReportWriter {
public:
    ReportWriter() { report_text[0] = '\0'; }
    ReportWriter& text(const char* part) {
        while (*part != '\0' && used_ + 1 < sizeof report_text)
            report_text[used_++] = *part++;
        report_text[used_] = '\0';
        return *this;
    }
    ReportWriter& text(const std::string& part) { return text(part.c_str()); }
    // "0x" and at least `digits` hexadecimal digits, in capitals.
    ReportWriter& hex(std::uint64_t value, int digits) {
        char buffer[19] = "0x";
        char reversed[16];
        int count = 0;
        do {
            reversed[count++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0 && count < 16);
        while (count < digits && count < 16)
            reversed[count++] = '0';
        int at = 2;
        while (count > 0)
            buffer[at++] = reversed[--count];
        buffer[at] = '\0';
        return text(buffer);
    }

private:
    std::size_t used_ = 0;
};

const WatchedCode* find_code(std::uintptr_t instruction) {
    for (const std::atomic<const WatchedCode*>& slot : watched) {
        const WatchedCode* code = slot.load(std::memory_order_acquire);
        if (code != nullptr && instruction >= code->begin && instruction < code->end) return code;
    }
    return nullptr;
}

// The function whose code holds `instruction`: the last to start at or
// before it.
const GeneratedFunctionSite* find_function(const WatchedCode& code, std::uintptr_t instruction) {
    const auto after = std::upper_bound(code.functions.begin(), code.functions.end(), instruction,
                                        [](std::uintptr_t at, const GeneratedFunctionSite& site) {
                                            return at < reinterpret_cast<std::uintptr_t>(site.host_entry);
                                        });
    return after == code.functions.begin() ? nullptr : &*(after - 1);
}

// Whether `address` lies in the guest block or its guard pages.
bool in_guest_block(std::uintptr_t base, std::uintptr_t address) {
    return base != 0 && address >= base - platform::address_space_guard_size &&
           address < base + guest_reservation_size + platform::address_space_guard_size;
}

void write_report(const platform::MemoryFault& fault, std::uintptr_t base, const WatchedCode* code) {
    ReportWriter report;
    const char* access = fault.write ? "a write to " : "a read of ";
    if (fault.stack_exhausted) {
        report.text("Guest code exhausted its thread's stack (a recursion without end?)");
    } else if (in_guest_block(base, fault.address)) {
        const std::uintptr_t offset = fault.address - base;
        report.text("Guest code faulted on ").text(access);
        if (fault.address >= base && offset < guest_reservation_size) {
            // The inverse of the address rule: guest 0x80000000 is the block's first byte.
            report.text("guest address ").hex(static_cast<std::uint32_t>(offset + 0x80000000u), 8);
            report.text(offset < guest_read_write_size ? "" : ", outside guest memory");
        } else {
            report.text("the guard pages around guest memory");
        }
    } else {
        report.text("Generated code faulted on ").text(access).text("an address outside guest memory");
    }
    report.text("\n");

    if (code != nullptr && !code->mod_id.empty()) {
        report.text("Mod: ").text(code->mod_id).text(" ").text(code->mod_version).text("\n");
    }
    const GeneratedFunctionSite* function = code != nullptr ? find_function(*code, fault.instruction) : nullptr;
    if (function != nullptr) {
        report.text("Guest function: ");
        if (!function->name.empty()) report.text(function->name).text(" at ");
        report.hex(function->guest_address, 8).text("\n");
    } else {
        report.text("Guest function: unknown, the fault is not in generated code\n");
    }
    report.text("Host address: ").hex(fault.address, 16).text(", instruction at ").hex(fault.instruction, 16);
}

bool claim_fault(const platform::MemoryFault& fault) {
    const std::uintptr_t base = guest_base.load(std::memory_order_acquire);
    const WatchedCode* code = find_code(fault.instruction);
    if (!fault.stack_exhausted && code == nullptr && !in_guest_block(base, fault.address)) return false;
    // Only the first fault is reported; later claims leave its text alone.
    static std::atomic<bool> written{false};
    if (!written.exchange(true)) write_report(fault, base, code);
    return true;
}

void report_fault() {
    sorvath::report_error(report_text);
    flush_save_file();
    sorvath::exit_with_error(source_unit, __LINE__, "report_fault", 1);
}

} // namespace

bool install_guest_fault_report() {
    const bool installed = platform::install_fault_handler(claim_fault, report_fault);
    if (!installed) std::fprintf(stderr, "[WARN] Faults of guest code cannot be reported: no fault handler\n");
    return installed;
}

void watch_guest_memory(const std::uint8_t* rdram) {
    guest_base.store(reinterpret_cast<std::uintptr_t>(rdram), std::memory_order_release);
}

GeneratedCodeWatch::GeneratedCodeWatch(const void* code, std::size_t size, std::string mod_id, std::string mod_version,
                                       std::vector<GeneratedFunctionSite> functions) {
    auto record = std::make_unique<WatchedCode>();
    record->begin = reinterpret_cast<std::uintptr_t>(code);
    record->end = record->begin + size;
    record->mod_id = std::move(mod_id);
    record->mod_version = std::move(mod_version);
    std::erase_if(functions, [](const GeneratedFunctionSite& site) { return site.host_entry == nullptr; });
    std::sort(functions.begin(), functions.end(), [](const GeneratedFunctionSite& a, const GeneratedFunctionSite& b) {
        return std::less<const void*>()(a.host_entry, b.host_entry);
    });
    record->functions = std::move(functions);
    for (std::size_t i = 0; i < watch_slots; ++i) {
        const WatchedCode* expected = nullptr;
        if (watched[i].compare_exchange_strong(expected, record.get(), std::memory_order_acq_rel)) {
            record.release();
            slot_ = static_cast<int>(i);
            return;
        }
    }
}

GeneratedCodeWatch::~GeneratedCodeWatch() { release(); }

GeneratedCodeWatch::GeneratedCodeWatch(GeneratedCodeWatch&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

GeneratedCodeWatch& GeneratedCodeWatch::operator=(GeneratedCodeWatch&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

void GeneratedCodeWatch::release() {
    if (slot_ < 0) return;
    // A fault being reported at this moment may still read the record; it
    // would have to be in code that is going away, which no thread may run.
    delete watched[static_cast<std::size_t>(std::exchange(slot_, -1))].exchange(nullptr, std::memory_order_acq_rel);
}

} // namespace drummet
