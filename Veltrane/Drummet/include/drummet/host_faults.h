#pragma once
// Faults of host code: once the game has started, a fault outside guest
// memory and generated code (in a mod's native library, a driver, the
// program itself) on any thread is claimed as guest faults are
// (guest_faults.h): the saves are written first, within the fatal end's
// bound, then one report names the signal, the address, the library that
// holds the instruction and, for a mod's native library, the mod and its
// version, and says whether the saves were written; the process ends with
// status 1. So does a SIGABRT the process raises itself (abort(), a failed
// assert, an uncaught exception), named by the call into the C or C++
// runtime that raised it. Before the game starts there is nothing to save,
// and such a fault ends the process by its signal as usual; only a game
// thread's stack that runs out in host code is reported from the first, as
// it always was (a thread without a FaultStack has no room for the report).

#include <cstdint>
#include <string>

namespace platform {
struct MemoryFault;
class DynamicLibrary;
} // namespace platform

namespace drummet {

// From now on faults of host code are reported. Called once the game's save
// writer runs; needs install_guest_fault_report to have been called.
void report_host_faults();

// Whether report_host_faults has been called; safe in a signal handler.
bool host_faults_reported();

// A mod's native library, watched for as long as the registration lives: a
// fault of an instruction in it is reported with the mod's id and version.
// The registration must go before the library closes.
class NativeLibraryWatch {
public:
    NativeLibraryWatch() = default;
    NativeLibraryWatch(const platform::DynamicLibrary& library, std::string mod_id, std::string mod_version);
    ~NativeLibraryWatch();
    NativeLibraryWatch(NativeLibraryWatch&& other) noexcept;
    NativeLibraryWatch& operator=(NativeLibraryWatch&& other) noexcept;
    NativeLibraryWatch(const NativeLibraryWatch&) = delete;
    NativeLibraryWatch& operator=(const NativeLibraryWatch&) = delete;

private:
    void release();
    std::uint64_t id_ = 0; // 0: nothing registered
};

// The report of a host fault, without its last line: the signal and the
// host's reason (and that the thread's stack ran out, when it did), what was
// touched, the library that holds the instruction, the mod that owns that
// library when one does, and the instruction's address (for a raised
// SIGABRT, the call's). Runs on the reporting thread, not in the signal
// handler.
std::string describe_host_fault(const platform::MemoryFault& fault);

} // namespace drummet
