#pragma once
// Reporting guest code that faults: a store outside guest memory, a runaway
// recursion that exhausts its thread's stack (the host's or the guest's), or
// any fault of generated code; generated code that calls a guest address
// where no function starts; and generated code that hands a runtime function
// (a compiler helper, an export of the mod API) what it must refuse. The
// report says what was touched, called or refused (host address and guest
// address), where (the guest function and, for a mod's code, the mod's id
// and version), goes through report_error and ends the process with status 1
// through exit_with_error, whose fatal-end step writes the saves queued
// before it. A game thread's stack that runs out in code that is not
// generated (a mod's native library) is reported as host code, naming its
// library (host_faults.h). Faults of other code keep their usual end (the
// process dies by the signal) until the game runs (host_faults.h).

#include "drummet/guest_range.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drummet {

// Installs the process-wide handler. Called once by start_runtime, before
// any guest code runs; later calls change nothing. False, with a line on
// standard error, when the host refused it: faults then end the process as
// before.
bool install_guest_fault_report();

// The guest memory block (see guest_memory.h) whose faults are reported,
// its guard pages included; null stops watching.
void watch_guest_memory(const std::uint8_t* rdram);

// One function of a block of generated code: where its host code starts,
// and the guest address and name it was made from. A leaf whose body is
// placed in a caller's code has a site where that body begins, and the
// caller one more where the body ends.
struct GeneratedFunctionSite {
    const void* host_entry = nullptr;
    std::uint32_t guest_address = 0;
    std::string name;
};

// One call of generated code into another function through a slot (an
// import, a base function): the host address the call returns to, and how
// far into its guest function the call instruction lies.
struct GeneratedCallSite {
    const void* return_address = nullptr;
    std::uint32_t function_offset = 0;
};

// A block of generated code, watched for as long as the registration lives:
// a fault of an instruction in it is reported with the block's owner and
// the function the instruction belongs to (of sites at one host address,
// the one given last), and a refused call of it (see
// refuse_guest_call) with the guest address of the call among `calls`. The
// owner is a mod (id and version) or, with an empty id, the game. The
// registration must go before the code does. At most a few hundred blocks
// are watched at once; the rest are reported as unknown generated code.
class GeneratedCodeWatch {
public:
    GeneratedCodeWatch() = default;
    GeneratedCodeWatch(const void* code, std::size_t size, std::string mod_id, std::string mod_version,
                       std::vector<GeneratedFunctionSite> functions, std::vector<GeneratedCallSite> calls = {});
    ~GeneratedCodeWatch();
    GeneratedCodeWatch(GeneratedCodeWatch&& other) noexcept;
    GeneratedCodeWatch& operator=(GeneratedCodeWatch&& other) noexcept;
    GeneratedCodeWatch(const GeneratedCodeWatch&) = delete;
    GeneratedCodeWatch& operator=(const GeneratedCodeWatch&) = delete;

private:
    void release();
    int slot_ = -1;
};

// What the generated code at a host address belongs to, as the watches
// registered it. Reads no more than the watches' records, without locking
// or allocating, so a signal handler may ask; what it points to lives as
// long as the watch of the block.
struct GeneratedCodeOwner {
    const char* mod_id = nullptr; // null: no watched block holds the address; empty: the game's own code
    const char* mod_version = nullptr;
    const GeneratedFunctionSite* function = nullptr; // null when no function of the block starts at or before it
    explicit operator bool() const { return mod_id != nullptr; }
};
GeneratedCodeOwner find_generated_code(const void* host_address);

// One line's worth on the code at a host address: "mod <id> <version>,
// guest function <name> at 0x<address>", "the game's generated code, guest
// function ...", or "not in generated code".
std::string describe_generated_code(const void* host_address);

// What generated code calls when it finds no function at `target_vram`
// (LiveGeneratorInputs::unresolved_call): reports the target, the calling
// function, found from the return address, and the guest address of the
// call instruction `call_vram`, then ends the process as a fault does.
[[noreturn]] void report_unresolved_call(std::uint32_t target_vram, std::uint32_t call_vram);

// A call that generated code makes into a runtime function which checks the
// guest addresses and lengths it is handed: where the function checks them
// (for the exit line), and the host address the call returns to, which is
// __builtin_return_address(0) of the function that generated code called
// (a mod-aware export's shim jumps to it, so it counts as called).
struct GuestCallSite {
    GuestCheckSite check;
    const void* return_address = nullptr;
};

// True when a call returning to `return_address` comes from watched
// generated code, which refuse_guest_call names.
bool is_generated_code_call(const void* return_address);

// Refuses what the call was handed, `text` saying what and why, and ends the
// process. A call from watched generated code is reported as its faults are:
// `text`, "Mod: <id> <version>" for a mod's code, "Guest function: <name> at
// 0x<address>" and "Call at guest address 0x<address>", through
// report_error, then exit_with_error at the check. A call from any other
// code (the runtime's own, a native library) gives `text` alone, through
// report_error, then the same exit.
[[noreturn]] void refuse_guest_call(const GuestCallSite& site, const char* text);

// check_guest_range and check_guest_alignment (guest_range.h) for such a
// call: what does not fit is refused through refuse_guest_call.
inline void check_call_range(const GuestCallSite& site, const char* what, std::uint32_t address, std::uint64_t size) {
    if (!guest_range_fits(address, size)) [[unlikely]] {
        refuse_guest_call(site, guest_range_refusal(what, address, size).c_str());
    }
}
inline void check_call_alignment(const GuestCallSite& site, const char* what, std::uint32_t address,
                                 std::uint32_t alignment) {
    if ((address & (alignment - 1)) != 0) [[unlikely]] {
        refuse_guest_call(site, guest_alignment_refusal(what, address, alignment).c_str());
    }
}

} // namespace drummet
