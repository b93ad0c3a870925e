#include "jit_placement.h"

#include "platform/address_space.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace Pellarin {

struct JitMemoryPool::Allocator {
    asmjit::JitAllocator allocator;
    explicit Allocator(const asmjit::JitAllocator::CreateParams& params) : allocator(&params) {}
};

namespace {

asmjit::JitAllocator::CreateParams allocator_params(std::size_t block_size) {
    asmjit::JitAllocator::CreateParams params;
    params.options = asmjit::JitAllocatorOptions::kUseDualMapping;
    params.blockSize = static_cast<std::uint32_t>(block_size);
    return params;
}

} // namespace

// A pool's blocks of pages hold several mods' code (a mod of a hundred small
// functions takes some 30 KB), and the allocator grows later blocks as
// needed. Not larger: the allocator's bookkeeping of a block is sized by it
// and is fresh memory the first mod pays for. Making a pool maps nothing;
// the first code placed in it maps its first block.
JitMemoryPool::JitMemoryPool() : allocator_(std::make_shared<Allocator>(allocator_params(std::size_t{1} << 18))) {}
JitMemoryPool::~JitMemoryPool() = default;
JitMemoryPool::JitMemoryPool(JitMemoryPool&&) noexcept = default;
JitMemoryPool& JitMemoryPool::operator=(JitMemoryPool&&) noexcept = default;

// A block without a pool has an allocator of its own, so freeing the block
// gives its pages back at once.
struct JitBlock::Memory {
    std::shared_ptr<JitMemoryPool::Allocator> allocator;
    void* code = nullptr;
    std::size_t size = 0;
    platform::UnwindRegistration unwind;

    explicit Memory(std::shared_ptr<JitMemoryPool::Allocator> from) : allocator(std::move(from)) {}
    ~Memory() {
        // The unwinder must not find frames in memory that is gone.
        unwind = platform::UnwindRegistration();
        if (code != nullptr) allocator->allocator.release(code);
    }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
};

JitBlock::JitBlock() noexcept = default;
JitBlock::JitBlock(std::unique_ptr<Memory> memory) noexcept : memory_(std::move(memory)) {}
JitBlock::~JitBlock() = default;
JitBlock::JitBlock(JitBlock&&) noexcept = default;
JitBlock& JitBlock::operator=(JitBlock&&) noexcept = default;

const std::uint8_t* JitBlock::code() const noexcept {
    return memory_ ? static_cast<const std::uint8_t*>(memory_->code) : nullptr;
}

std::size_t JitBlock::size() const noexcept { return memory_ ? memory_->size : 0; }

JitBlock place_code(asmjit::CodeHolder& holder, const platform::FramePrologue& prologue,
                    std::span<const CodeFrame> frames, std::string& error, const JitMemoryPool* pool) {
    using asmjit::kErrorOk;
    const auto failed = [&](const char* step, asmjit::Error code) {
        error = std::string(step) + ": " + asmjit::DebugUtils::errorAsString(code);
        return JitBlock();
    };
    if (asmjit::Error e = holder.flatten(); e != kErrorOk) return failed("laying out the code", e);
    if (asmjit::Error e = holder.resolveUnresolvedLinks(); e != kErrorOk) return failed("resolving jumps", e);
    // A program without functions still gets a block, of one padding byte.
    const std::size_t size = std::max<std::size_t>(holder.codeSize(), 1);

    // Without a pool, an allocator of its own serves this one block: a block
    // no larger than the code (in whole pages) spares mapping and clearing
    // pages nothing uses.
    auto memory = std::make_unique<JitBlock::Memory>(pool != nullptr
                                                         ? pool->allocator()
                                                         : std::make_shared<JitMemoryPool::Allocator>(allocator_params(
                                                               std::bit_ceil(std::max<std::size_t>(size, 4096)))));
    void* writable = nullptr;
    if (asmjit::Error e = memory->allocator->allocator.alloc(&memory->code, &writable, size); e != kErrorOk) {
        memory->code = nullptr;
        return failed("allocating executable memory", e);
    }
    memory->size = size;
    // Pages met for the first time cost a fault each, twice over (the
    // writable view and the executable one): backed in one request per
    // view instead, which on a virtual machine is much of placing a mod.
    platform::populate_pages(writable, size, true);
    if (asmjit::Error e = holder.relocateToBase(reinterpret_cast<std::uintptr_t>(memory->code)); e != kErrorOk) {
        return failed("relocating the code", e);
    }
    if (asmjit::Error e = holder.copyFlattenedData(writable, size, asmjit::CopySectionFlags::kPadTargetBuffer);
        e != kErrorOk) {
        return failed("copying the code", e);
    }
    platform::populate_pages(memory->code, size, false);

    if (!frames.empty()) {
        std::vector<platform::FrameRange> ranges;
        ranges.reserve(frames.size());
        const auto* base = static_cast<const std::uint8_t*>(memory->code);
        for (const CodeFrame& frame : frames) {
            ranges.push_back({base + frame.begin, frame.end - frame.begin, frame.starts_in_body});
        }
        memory->unwind = platform::UnwindRegistration(platform::build_unwind_table(prologue, ranges));
    }
    return JitBlock(std::move(memory));
}

} // namespace Pellarin
