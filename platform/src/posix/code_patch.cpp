#include "platform/code_patch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace platform {

bool write_code(void* address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t start = first & ~(page - 1);
    const std::uintptr_t end = (first + bytes.size() + page - 1) & ~(page - 1);
    void* window = reinterpret_cast<void*>(start);
    const std::size_t length = end - start;
    // Other threads may be running code on these pages (a timer or audio
    // thread in a neighbouring function), so execution stays allowed while
    // the bytes change; the window is as short as the copy itself.
    if (mprotect(window, length, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return false;
    std::memcpy(address, bytes.data(), bytes.size());
    __builtin___clear_cache(static_cast<char*>(address), static_cast<char*>(address) + bytes.size());
    return mprotect(window, length, PROT_READ | PROT_EXEC) == 0;
}

} // namespace platform
