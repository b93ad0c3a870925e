#pragma once
// Reporting guest code that faults: a store outside guest memory, a runaway
// recursion that exhausts its thread's stack (the host's or the guest's), or
// any fault of generated code; and generated code that calls a guest address
// where no function starts. The report says what was touched or called (host
// address and guest address), where (the guest function and, for a mod's
// code, the mod's id and version), goes through report_error, writes the
// saves queued before it and ends the process with status 1 through
// exit_with_error. Faults of other code keep their usual end (the process
// dies by the signal).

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
// and the guest address and name it was made from.
struct GeneratedFunctionSite {
    const void* host_entry = nullptr;
    std::uint32_t guest_address = 0;
    std::string name;
};

// A block of generated code, watched for as long as the registration lives:
// a fault of an instruction in it is reported with the block's owner and
// the function the instruction belongs to. The owner is a mod (id and
// version) or, with an empty id, the game. The registration must go before
// the code does. At most a few hundred blocks are watched at once; the
// rest are reported as unknown generated code.
class GeneratedCodeWatch {
public:
    GeneratedCodeWatch() = default;
    GeneratedCodeWatch(const void* code, std::size_t size, std::string mod_id, std::string mod_version,
                       std::vector<GeneratedFunctionSite> functions);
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

} // namespace drummet
