#pragma once
// The one rule by which the runtime, the OS layer and the program turn an
// address or a length that the game supplied (in a register or in a record
// of guest memory) into host memory.
//
// Addresses are 32-bit guest values: arithmetic on them (a record's field, a
// slot of an array) wraps at 32 bits, and only the result goes through the
// address rule of recomp.h, so no sum can leave the 4 GB reservation. A range
// must then lie wholly inside the readable and writable window, guest
// 0x80000000 to 0x9FFFFFFF: anything else would fault on the reservation's
// inaccessible pages or reach past it. A range that does not fit ends the
// program with a message naming the place, the address, the size and the
// window; guest records are the game's to corrupt, host memory is not.
//
// Every function here may be called from any thread.

#include "recomp.h"

#include <cstdint>
#include <string>

namespace drummet {

inline constexpr std::uint32_t guest_window_start = 0x80000000;
inline constexpr std::uint64_t guest_window_end = 0xA0000000; // one past the last byte

// True when the `size` bytes from guest `address` lie inside the window. An
// empty range touches nothing and always fits. No sum is formed, so no size
// can wrap the test.
constexpr bool guest_range_fits(std::uint32_t address, std::uint64_t size) {
    return size == 0 ||
           (address >= guest_window_start && address <= guest_window_end && size <= guest_window_end - address);
}

// Where a check is made, for the exit line: the source unit as the project's
// exit lines name it (e.g. "Veltrane/Sorvath/src/events"), the line and the
// function.
struct GuestCheckSite {
    const char* unit;
    int line;
    const char* function;
};

// The texts of the two refusals below, for reports of their own
// (guest_faults.h).
std::string guest_range_refusal(const char* what, std::uint32_t address, std::uint64_t size);
std::string guest_alignment_refusal(const char* what, std::uint32_t address, std::uint32_t alignment);

// Reports "<what> outside guest memory: address 0x<address>, size 0x<size>
// (guest memory is 0x80000000 to 0x9FFFFFFF)" through report_error and ends
// the program with status 1 through exit_with_error at `site`.
[[noreturn]] void guest_range_fatal(const GuestCheckSite& site, const char* what, std::uint32_t address,
                                    std::uint64_t size);

// Ends the program through guest_range_fatal unless the range fits.
inline void check_guest_range(const GuestCheckSite& site, const char* what, std::uint32_t address, std::uint64_t size) {
    if (!guest_range_fits(address, size)) [[unlikely]] {
        guest_range_fatal(site, what, address, size);
    }
}

// Reports "<what> misaligned: address 0x<address>, alignment <alignment>"
// through report_error and ends the program with status 1 through
// exit_with_error at `site`.
[[noreturn]] void guest_alignment_fatal(const GuestCheckSite& site, const char* what, std::uint32_t address,
                                        std::uint32_t alignment);

// Ends the program through guest_alignment_fatal unless `address` is a
// multiple of `alignment` (a power of two). The console takes an address
// error on such an access; on the host a typed access there is undefined.
inline void check_guest_alignment(const GuestCheckSite& site, const char* what, std::uint32_t address,
                                  std::uint32_t alignment) {
    if ((address & (alignment - 1)) != 0) [[unlikely]] {
        guest_alignment_fatal(site, what, address, alignment);
    }
}

// The host address of guest `address`. Only for a range already checked: by
// itself it keeps the pointer inside the reservation, not inside the window.
inline std::uint8_t* guest_host_address(std::uint8_t* rdram, std::uint32_t address) {
    return rdram + guest_offset(sign_extend_32(address));
}

// The game's record of type `Record` (a host-order image of guest memory) at
// guest `address`, once all of its bytes are known to be guest memory and
// the address is aligned for the record's fields.
template <typename Record>
Record& guest_record(std::uint8_t* rdram, const GuestCheckSite& site, const char* what, std::uint32_t address) {
    check_guest_range(site, what, address, sizeof(Record));
    check_guest_alignment(site, what, address, alignof(Record));
    return *reinterpret_cast<Record*>(guest_host_address(rdram, address));
}

} // namespace drummet
