#include "platform/address_space.h"

#include <sys/mman.h>

namespace platform {

std::uint8_t* reserve_address_space(std::size_t size) {
    // MAP_NORESERVE: the reservation is address space only; pages are backed
    // on first touch after make_read_write.
    void* block = mmap(nullptr, size + 2 * address_space_guard_size, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(block) + address_space_guard_size;
}

bool make_read_write(std::uint8_t* base, std::size_t size) {
    return mprotect(base, size, PROT_READ | PROT_WRITE) == 0;
}

bool release_address_space(std::uint8_t* base, std::size_t size) {
    return munmap(base - address_space_guard_size, size + 2 * address_space_guard_size) == 0;
}

} // namespace platform
