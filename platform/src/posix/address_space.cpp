/*
 * Reserves a block of address space with inaccessible guard bytes on both sides, opens parts of it
 * for reading and writing, releases it, and pre-faults pages. reserve_address_space returns a base
 * past the leading guard, so release_address_space must be given that same base and size to step
 * back over the guard and unmap both guards with it.
 */
#include "platform/address_space.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

std::uint8_t* reserve_address_space(std::size_t size) {
    // MAP_NORESERVE: the reservation is address space only; pages are backed
    // on first touch after make_read_write.
    void* block = mmap(nullptr, size + 2 * address_space_guard_size, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // The base handed out lies address_space_guard_size past the mapping's start, so the guard
    // bytes below and above stay PROT_NONE.
    return block == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(block) + address_space_guard_size;
}

bool make_read_write(std::uint8_t* base, std::size_t size) {
    return mprotect(base, size, PROT_READ | PROT_WRITE) == 0;
}

bool release_address_space(std::uint8_t* base, std::size_t size) {
    return munmap(base - address_space_guard_size, size + 2 * address_space_guard_size) == 0;
}

bool populate_pages(const void* begin, std::size_t size, bool for_writing) {
    if (size == 0) return true;
#if defined(MADV_POPULATE_READ) && defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
    // Widened to whole pages: with a 4096-byte page, begin 0x1010 and size 0x2000 give first
    // 0x1000 and end 0x4000, three pages.
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size + page - 1) & ~(page - 1);
    return madvise(reinterpret_cast<void*>(first), end - first, for_writing ? MADV_POPULATE_WRITE : MADV_POPULATE_READ) ==
           0;
#else
    (void)begin;
    (void)for_writing;
    // Without the populate advice, nothing is pre-faulted and the caller is told so.
    return false;
#endif
}

} // namespace platform
