/*
 * Reserves guest address space in one piece and makes its leading guest_read_write_size bytes
 * readable and writable; rdram_ holds the base, and is null when nothing is held.
 */
#include "drummet/guest_memory.h"

#include "platform/address_space.h"

#include <utility>

namespace drummet {

GuestMemory& GuestMemory::operator=(GuestMemory&& other) noexcept {
    if (this != &other) {
        release();
        rdram_ = std::exchange(other.rdram_, nullptr);
    }
    return *this;
}

GuestMemory GuestMemory::reserve() {
    std::uint8_t* base = platform::reserve_address_space(guest_reservation_size);
    if (base == nullptr) return {};
    if (!platform::make_read_write(base, guest_read_write_size)) {
        // A failed make_read_write gives back the whole reservation and yields an empty
        // GuestMemory.
        platform::release_address_space(base, guest_reservation_size);
        return {};
    }
    return GuestMemory(base);
}

bool GuestMemory::release() {
    std::uint8_t* base = std::exchange(rdram_, nullptr);
    return base == nullptr || platform::release_address_space(base, guest_reservation_size);
}

} // namespace drummet
