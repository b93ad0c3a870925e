// The claim runs inside the signal handler on the faulting thread: it reads
// only atomics and records that nothing frees while code may run, and
// writes the report into a fixed buffer without allocating. Everything
// else (the save file, the report, the message box, the exit) runs later on
// the platform's reporting thread, in that order, the saves first. An
// unresolved call and a refused call are no faults: they write the same
// kind of report on their own thread and end the process from there. Faults
// of host code are claimed here too once the game runs (host_faults.h), and
// a game thread's stack that runs out in host code from the first.

#include "drummet/guest_faults.h"

#include "drummet/cartridge.h"
#include "drummet/guest_memory.h"
#include "drummet/host_faults.h"
#include "platform/address_space.h"
#include "platform/fault_handler.h"
#include "sorvath/errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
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
    std::vector<GeneratedCallSite> calls;         // by return address, ascending
};

constexpr std::size_t watch_slots = 512;
std::array<std::atomic<const WatchedCode*>, watch_slots> watched{};
std::atomic<std::uintptr_t> guest_base{0};

// A stack pointer that walks off the start of guest memory (0x80000000)
// first touches the addresses just under it, within one stack frame: a
// MIPS frame is made with one addiu of at most 32 KB, and its stores reach
// as far again.
constexpr std::uintptr_t guest_stack_reach = 0x10000;

// Only the first report is made, a fault's or a call's (unresolved or
// refused): the one that claims it writes the text and ends the process.
enum class Claimant : int { none, fault, call };
std::atomic<Claimant> claimant{Claimant::none};

// Written once, by the first claim, and read by whoever reports after the
// claim.
char report_text[2048];
// The first claimed fault, and whether it was one of host code: then the
// report is made on the reporting thread, which may ask the loader.
platform::MemoryFault claimed_fault;
bool claimed_in_host_code = false;

// Parts of the report that run after the fault are bounded: the faulting
// thread may hold a lock they need. The first bound covers the saves (their
// own bound is 2 s) and the report's printing; the second the exit's flush.
constexpr int report_deadline_ms = 4000;
constexpr int exit_deadline_ms = 2000;
// What standard error gets when the first bound passes: the claim's text.
char last_words[sizeof report_text + 160];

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
    // Takes back a line end just written: report_error ends the last line.
    void trim_line_end() {
        if (used_ > 0 && report_text[used_ - 1] == '\n') report_text[--used_] = '\0';
    }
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

const WatchedCode* find_block(std::uintptr_t instruction) {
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

// The call of `code` that returns to `returned_to`; null when none does.
const GeneratedCallSite* find_call(const WatchedCode& code, std::uintptr_t returned_to) {
    const auto at = std::lower_bound(code.calls.begin(), code.calls.end(), returned_to,
                                     [](const GeneratedCallSite& site, std::uintptr_t address) {
                                         return reinterpret_cast<std::uintptr_t>(site.return_address) < address;
                                     });
    if (at == code.calls.end() || reinterpret_cast<std::uintptr_t>(at->return_address) != returned_to) return nullptr;
    return &*at;
}

GeneratedCodeOwner owner_of(std::uintptr_t instruction) {
    GeneratedCodeOwner owner;
    if (const WatchedCode* code = find_block(instruction)) {
        owner.mod_id = code->mod_id.c_str();
        owner.mod_version = code->mod_version.c_str();
        owner.function = find_function(*code, instruction);
    }
    return owner;
}

// Whether `address` lies in the guest block or its guard pages.
bool in_guest_block(std::uintptr_t base, std::uintptr_t address) {
    return base != 0 && address >= base - platform::address_space_guard_size &&
           address < base + guest_reservation_size + platform::address_space_guard_size;
}

// The same first words for a stack that ran out, whichever ran out first:
// the host thread's (generated code's frames) or the guest's (the guest
// stack pointer walking off the start of guest memory).
constexpr const char* stack_exhausted_text = "Guest code exhausted its thread's stack (a recursion without end?): ";

// "Mod: ...", when the code is a mod's, and "Guest function: ...".
void write_owner(ReportWriter& report, const GeneratedCodeOwner& owner, const char* outside) {
    if (owner && owner.mod_id[0] != '\0') {
        report.text("Mod: ").text(owner.mod_id).text(" ").text(owner.mod_version).text("\n");
    }
    if (owner.function != nullptr) {
        report.text("Guest function: ");
        if (!owner.function->name.empty()) report.text(owner.function->name).text(" at ");
        report.hex(owner.function->guest_address, 8).text("\n");
    } else {
        report.text("Guest function: unknown, ").text(outside).text("\n");
    }
}

void write_report(const platform::MemoryFault& fault, std::uintptr_t base, const GeneratedCodeOwner& owner) {
    ReportWriter report;
    const char* access = fault.write ? "a write to " : "a read of ";
    if (!fault.memory_access) {
        report.text("Generated code faulted: ").text(fault.signal_name).text(" (").text(fault.cause).text(")");
    } else if (fault.stack_exhausted) {
        report.text(stack_exhausted_text).text("the host stack ran out");
    } else if (in_guest_block(base, fault.address)) {
        const std::uintptr_t offset = fault.address - base;
        if (fault.address >= base && offset < guest_reservation_size) {
            // The inverse of the address rule: guest 0x80000000 is the block's first byte.
            const auto guest_address = static_cast<std::uint32_t>(offset + 0x80000000u);
            if (offset >= guest_reservation_size - guest_stack_reach) {
                report.text(stack_exhausted_text).text("the guest stack ran below guest memory, with ").text(access);
                report.text("guest address ").hex(guest_address, 8);
            } else {
                report.text("Guest code faulted on ").text(access).text("guest address ").hex(guest_address, 8);
                report.text(offset < guest_read_write_size ? "" : ", outside guest memory");
            }
        } else {
            report.text("Guest code faulted on ").text(access).text("the guard pages around guest memory");
        }
    } else {
        report.text("Generated code faulted on ").text(access).text("an address outside guest memory");
    }
    report.text("\n");
    write_owner(report, owner, "the fault is not in generated code");
    report.text("Host address: ").hex(fault.address, 16).text(", instruction at ").hex(fault.instruction, 16);
}

// What a host fault's report will say when it cannot be finished: no more
// than the handler knows, in the words of describe_host_fault.
void write_host_summary(const platform::MemoryFault& fault) {
    ReportWriter report;
    report.text(fault.stack_exhausted ? "Host code exhausted its thread's stack (a recursion without end?): "
                                      : "Host code faulted: ");
    report.text(fault.signal_name).text(" (").text(fault.cause).text(")");
    if (fault.memory_access) report.text(fault.write ? ", a write to address " : ", an access to address ").hex(fault.address, 16);
    report.text(fault.raised ? ", call into the C or C++ runtime at " : ", instruction at ").hex(fault.instruction, 16);
}

bool claim_fault(const platform::MemoryFault& fault) {
    const std::uintptr_t base = guest_base.load(std::memory_order_acquire);
    const GeneratedCodeOwner owner = owner_of(fault.instruction);
    const bool guest = owner || (fault.memory_access && in_guest_block(base, fault.address));
    // A game thread's stack that runs out was always claimed, whoever
    // recursed. A raised SIGABRT waits for the game to run: before, abort()
    // ends the process as it always did.
    const bool claimed =
        fault.raised ? host_faults_reported() : guest || fault.stack_exhausted || host_faults_reported();
    if (!claimed) return false;
    // Only the first report is made; later claims leave its text alone.
    Claimant none = Claimant::none;
    if (claimant.compare_exchange_strong(none, Claimant::fault)) {
        claimed_fault = fault;
        claimed_in_host_code = !guest;
        if (guest) {
            write_report(fault, base, owner);
        } else {
            write_host_summary(fault);
        }
    }
    return true;
}

// The saves are written before the report is printed.
[[noreturn]] void finish_report(const char* unit, int line, const char* function) {
    sorvath::fatal_error(report_text, unit, line, function, 1);
}

void set_last_words() {
    std::snprintf(last_words, sizeof last_words,
                  "%s\n[Shutdown] The fault's report could not be completed within %.1f s; the saves may not have "
                  "been written\n",
                  report_text, report_deadline_ms / 1000.0);
}

// A report claimed by someone else ends the process from their thread.
[[noreturn]] void wait_for_the_end() {
    while (true)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void report_fault() {
    // An unresolved call that came first reports itself.
    if (claimant.load() != Claimant::fault) wait_for_the_end();
    set_last_words();
    platform::arm_fault_report_deadline(report_deadline_ms, last_words);
    sorvath::begin_fatal_end();
    std::string text = report_text;
    if (claimed_in_host_code) {
        text = describe_host_fault(claimed_fault);
        if (const std::string saves = describe_saves_at_fatal_end(); !saves.empty()) text += "\n" + saves;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    // The player reads the box for as long as it takes.
    platform::disarm_fault_report_deadline();
    sorvath::show_error(text.c_str());
    platform::arm_fault_report_deadline(exit_deadline_ms, "");
    sorvath::exit_with_error(source_unit, __LINE__, "report_fault", 1);
}

} // namespace

GeneratedCodeOwner find_generated_code(const void* host_address) {
    return owner_of(reinterpret_cast<std::uintptr_t>(host_address));
}

std::string describe_generated_code(const void* host_address) {
    const GeneratedCodeOwner owner = find_generated_code(host_address);
    if (!owner) return "not in generated code";
    std::string text = owner.mod_id[0] != '\0' ? std::string("mod ") + owner.mod_id + " " + owner.mod_version
                                               : std::string("the game's generated code");
    if (owner.function != nullptr) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08X", owner.function->guest_address);
        text += ", guest function ";
        if (!owner.function->name.empty()) text += owner.function->name + " at ";
        text += address;
    }
    return text;
}

__attribute__((noinline)) void report_unresolved_call(std::uint32_t target_vram, std::uint32_t call_vram) {
    // The call's return address lies in the calling function's own code
    // (LiveGenerator places the call there); one byte back is inside the
    // call instruction itself.
    const auto returned_to = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    Claimant none = Claimant::none;
    if (!claimant.compare_exchange_strong(none, Claimant::call)) wait_for_the_end();
    ReportWriter report;
    report.text("Guest code called guest address ").hex(target_vram, 8).text(", where no function starts\n");
    write_owner(report, owner_of(returned_to - 1), "the call is not from generated code");
    report.text("Call at guest address ").hex(call_vram, 8);
    finish_report(source_unit, __LINE__, "report_unresolved_call");
}

bool is_generated_code_call(const void* return_address) {
    const auto returned_to = reinterpret_cast<std::uintptr_t>(return_address);
    return returned_to != 0 && find_block(returned_to - 1) != nullptr;
}

void refuse_guest_call(const GuestCallSite& site, const char* text) {
    // One byte back from where the call returns is inside the call
    // instruction, in the calling function's code.
    const auto returned_to = reinterpret_cast<std::uintptr_t>(site.return_address);
    const WatchedCode* code = returned_to == 0 ? nullptr : find_block(returned_to - 1);
    if (code == nullptr) sorvath::fatal_error(text, site.check.unit, site.check.line, site.check.function, 1);
    Claimant none = Claimant::none;
    if (!claimant.compare_exchange_strong(none, Claimant::call)) wait_for_the_end();
    ReportWriter report;
    report.text(text).text("\n");
    const GeneratedCodeOwner owner = owner_of(returned_to - 1);
    write_owner(report, owner, "no function of its code holds the call");
    const GeneratedCallSite* call = find_call(*code, returned_to);
    if (owner.function != nullptr && call != nullptr) {
        report.text("Call at guest address ").hex(owner.function->guest_address + call->function_offset, 8);
    } else {
        report.trim_line_end();
    }
    finish_report(site.check.unit, site.check.line, site.check.function);
}

bool install_guest_fault_report() {
    const bool installed = platform::install_fault_handler(claim_fault, report_fault);
    if (!installed) std::fprintf(stderr, "[WARN] Faults of guest code cannot be reported: no fault handler\n");
    return installed;
}

void watch_guest_memory(const std::uint8_t* rdram) {
    guest_base.store(reinterpret_cast<std::uintptr_t>(rdram), std::memory_order_release);
}

GeneratedCodeWatch::GeneratedCodeWatch(const void* code, std::size_t size, std::string mod_id, std::string mod_version,
                                       std::vector<GeneratedFunctionSite> functions,
                                       std::vector<GeneratedCallSite> calls) {
    auto record = std::make_unique<WatchedCode>();
    record->begin = reinterpret_cast<std::uintptr_t>(code);
    record->end = record->begin + size;
    record->mod_id = std::move(mod_id);
    record->mod_version = std::move(mod_version);
    std::erase_if(functions, [](const GeneratedFunctionSite& site) { return site.host_entry == nullptr; });
    // Of sites at one address the last given names it: a caller's code
    // resumes where a leaf placed in it ends, and the next placed leaf may
    // begin right there.
    std::stable_sort(functions.begin(), functions.end(),
                     [](const GeneratedFunctionSite& a, const GeneratedFunctionSite& b) {
                         return std::less<const void*>()(a.host_entry, b.host_entry);
                     });
    record->functions = std::move(functions);
    std::sort(calls.begin(), calls.end(), [](const GeneratedCallSite& a, const GeneratedCallSite& b) {
        return std::less<const void*>()(a.return_address, b.return_address);
    });
    record->calls = std::move(calls);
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
