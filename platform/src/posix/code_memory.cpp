#include "platform/code_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

CodeMemory map_code_memory(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) & ~(page - 1);
    // Shared anonymous pages, and a second mapping of the same pages made by
    // mremap with an old size of 0: two views of one memory object without
    // creating a file for it, which costs a mod's first load more.
    void* writable = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (writable == MAP_FAILED) return {};
    void* executable = mremap(writable, 0, size, MREMAP_MAYMOVE);
    if (executable == MAP_FAILED) {
        munmap(writable, size);
        return {};
    }
    // The second view starts as the first is, writable; it is made
    // read-execute before anything is written.
    if (mprotect(executable, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(executable, size);
        munmap(writable, size);
        return {};
    }
    return {static_cast<std::uint8_t*>(writable), static_cast<const std::uint8_t*>(executable), size};
}

void unmap_code_memory(const CodeMemory& memory) {
    if (!memory) return;
    munmap(const_cast<std::uint8_t*>(memory.executable), memory.size);
    munmap(memory.writable, memory.size);
}

} // namespace platform
