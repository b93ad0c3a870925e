#pragma once
// The block of host address space that holds guest memory: 4 GB reserved with
// no access, of which the first 512 MB are readable and writable. Guest
// 0x80000000 is its first byte (see recomp.h for the address rule).

#include <cstddef>
#include <cstdint>

namespace drummet {

inline constexpr std::size_t guest_reservation_size = 0x100000000;
inline constexpr std::size_t guest_read_write_size = 0x20000000;

class GuestMemory {
public:
    GuestMemory() = default;
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;
    GuestMemory(GuestMemory&& other) noexcept : rdram_(other.rdram_) { other.rdram_ = nullptr; }
    GuestMemory& operator=(GuestMemory&& other) noexcept;
    ~GuestMemory() { release(); }

    // Reserves the block; empty when the host refuses the reservation or the
    // protection change (nothing stays reserved then).
    static GuestMemory reserve();

    std::uint8_t* rdram() const { return rdram_; }
    explicit operator bool() const { return rdram_ != nullptr; }

    // Gives the block back. False when the host refused; the block counts as
    // gone either way.
    bool release();
    // Keeps the block mapped for the rest of the process, for threads that
    // may still touch it.
    void abandon() { rdram_ = nullptr; }

private:
    explicit GuestMemory(std::uint8_t* rdram) : rdram_(rdram) {}
    std::uint8_t* rdram_ = nullptr;
};

} // namespace drummet
