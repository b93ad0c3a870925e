#pragma once
// The game's 8 MB of RDRAM for the binding's passes, in the console's byte
// order as guest memory holds it (native 32-bit words), zeroed, with a page
// without access rights right after it: a pass that reads or writes past
// 8 MB dies by a signal instead of reading the heap.

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace test_rdram {

class GuardedRdram {
public:
    static constexpr std::uint32_t size = 0x800000;
    static constexpr std::size_t guard = 0x1000;

    GuardedRdram() {
        void* mapping = mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return;
        bytes_ = static_cast<std::uint8_t*>(mapping);
        mprotect(bytes_ + size, guard, PROT_NONE);
    }
    ~GuardedRdram() {
        if (bytes_ != nullptr) munmap(bytes_, size + guard);
    }
    GuardedRdram(const GuardedRdram&) = delete;
    GuardedRdram& operator=(const GuardedRdram&) = delete;

    // Null when the mapping failed.
    std::uint8_t* data() { return bytes_; }

    std::uint32_t word(std::uint32_t offset) const {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes_ + offset, sizeof(value));
        return value;
    }
    void set_word(std::uint32_t offset, std::uint32_t value) { std::memcpy(bytes_ + offset, &value, sizeof(value)); }
    // Consecutive words from `offset`; commands are pairs.
    void put(std::uint32_t offset, std::initializer_list<std::uint32_t> words) { put_range(offset, words); }
    void put(std::uint32_t offset, const std::vector<std::uint32_t>& words) { put_range(offset, words); }

private:
    template <typename Words> void put_range(std::uint32_t offset, const Words& words) {
        for (std::uint32_t value : words) {
            set_word(offset, value);
            offset += 4;
        }
    }

    std::uint8_t* bytes_ = nullptr;
};

} // namespace test_rdram
