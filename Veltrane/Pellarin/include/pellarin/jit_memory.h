#pragma once
// Memory holding machine code made at run time. The code is reached through
// a read-execute view only; the bytes were written through a second view of
// the same pages that is never executable, so no address is ever both
// writable and executable. A block owns its memory and, for code that builds
// frames, the unwind information of those frames, which it withdraws before
// the memory goes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Pellarin {

// Executable memory that blocks can share. A block made from a pool gives
// its bytes back to the pool when it goes, and the pool keeps the pages it
// mapped for the blocks after it: a program that makes many blocks (mods
// loaded, unloaded and loaded again, functions regenerated) maps and clears
// pages once instead of for every block. Blocks hold on to their pool's
// memory, so a pool may go before the blocks made from it. Blocks may be
// made from one pool on several threads at once.
class JitMemoryPool {
public:
    // Defined where blocks are made.
    struct Allocator;

    JitMemoryPool();
    ~JitMemoryPool();
    JitMemoryPool(JitMemoryPool&&) noexcept;
    JitMemoryPool& operator=(JitMemoryPool&&) noexcept;
    JitMemoryPool(const JitMemoryPool&) = delete;
    JitMemoryPool& operator=(const JitMemoryPool&) = delete;

    const std::shared_ptr<Allocator>& allocator() const noexcept { return allocator_; }

private:
    std::shared_ptr<Allocator> allocator_;
};

class JitBlock {
public:
    // The memory and its unwind registration; defined where blocks are made.
    struct Memory;

    JitBlock() noexcept;
    explicit JitBlock(std::unique_ptr<Memory> memory) noexcept;
    ~JitBlock();
    JitBlock(JitBlock&&) noexcept;
    JitBlock& operator=(JitBlock&&) noexcept;
    JitBlock(const JitBlock&) = delete;
    JitBlock& operator=(const JitBlock&) = delete;

    // The first byte of the code, null for an empty block.
    const std::uint8_t* code() const noexcept;
    std::size_t size() const noexcept;
    explicit operator bool() const noexcept { return code() != nullptr; }

private:
    std::unique_ptr<Memory> memory_;
};

} // namespace Pellarin
