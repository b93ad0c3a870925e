/*
 * Words refusals of guest accesses that leave the guest window or are misaligned, and ends the
 * program with them through sorvath::fatal_error at the check's site.
 */
#include "drummet/guest_range.h"

#include "sorvath/errors.h"

#include <cstdio>

namespace drummet {

std::string guest_range_refusal(const char* what, std::uint32_t address, std::uint64_t size) {
    char text[200];
    // The window is shown by its last address, guest_window_end - 1, so both bounds read as
    // inclusive; snprintf cuts anything past 199 characters.
    std::snprintf(text, sizeof text,
                  "%s outside guest memory: address 0x%08X, size 0x%08llX (guest memory is 0x%08X to 0x%08llX)", what,
                  address, static_cast<unsigned long long>(size), guest_window_start,
                  static_cast<unsigned long long>(guest_window_end - 1));
    return text;
}

std::string guest_alignment_refusal(const char* what, std::uint32_t address, std::uint32_t alignment) {
    char text[160];
    std::snprintf(text, sizeof text, "%s misaligned: address 0x%08X, alignment %u", what, address, alignment);
    return text;
}

void guest_range_fatal(const GuestCheckSite& site, const char* what, std::uint32_t address, std::uint64_t size) {
    // The temporary string lives to the end of the full expression, so its c_str stays valid
    // throughout the call.
    sorvath::fatal_error(guest_range_refusal(what, address, size).c_str(), site.unit, site.line, site.function, 1);
}

void guest_alignment_fatal(const GuestCheckSite& site, const char* what, std::uint32_t address,
                           std::uint32_t alignment) {
    sorvath::fatal_error(guest_alignment_refusal(what, address, alignment).c_str(), site.unit, site.line,
                         site.function, 1);
}

} // namespace drummet
