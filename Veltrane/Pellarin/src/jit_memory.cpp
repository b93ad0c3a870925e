#include "jit_placement.h"

#include "platform/address_space.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

namespace {

// `size` bytes of executable memory, from `pool` or from an allocator of
// their own, with the writable view of them in `writable`; null when none
// could be had (the allocator's error in `error`). Without a pool, a block
// no larger than the memory (in whole pages) spares mapping and clearing
// pages nothing uses.
std::unique_ptr<JitBlock::Memory> executable_memory(std::size_t size, const JitMemoryPool* pool, void*& writable,
                                                    asmjit::Error& error) {
    auto memory = std::make_unique<JitBlock::Memory>(pool != nullptr
                                                         ? pool->allocator()
                                                         : std::make_shared<JitMemoryPool::Allocator>(allocator_params(
                                                               std::bit_ceil(std::max<std::size_t>(size, 4096)))));
    error = memory->allocator->allocator.alloc(&memory->code, &writable, size);
    if (error != asmjit::kErrorOk) {
        memory->code = nullptr;
        return nullptr;
    }
    memory->size = size;
    return memory;
}

} // namespace

CodeReservation::CodeReservation() noexcept = default;
CodeReservation::~CodeReservation() = default;
CodeReservation::CodeReservation(CodeReservation&&) noexcept = default;
CodeReservation& CodeReservation::operator=(CodeReservation&&) noexcept = default;

CodeReservation::CodeReservation(std::size_t capacity, const JitMemoryPool* pool) {
    void* writable = nullptr;
    asmjit::Error error = asmjit::kErrorOk;
    memory_ = executable_memory(std::max<std::size_t>(capacity, 1), pool, writable, error);
    if (!memory_) return;
    writable_ = static_cast<std::uint8_t*>(writable);
    capacity_ = memory_->size;
}

bool write_code_into(asmjit::CodeHolder& holder, asmjit::BaseAssembler& assembler,
                     const CodeReservation& reservation) {
    asmjit::Section* text = holder.textSection();
    asmjit::CodeBuffer& buffer = text->buffer();
    if (!reservation || buffer.data() != nullptr || holder.sectionCount() != 1) return false;
    // External, so the assembler never frees it; fixed, as it would grow an
    // external buffer into a new one without the code written so far.
    buffer._data = reservation.writable();
    buffer._size = 0;
    buffer._capacity = reservation.capacity();
    buffer._flags = asmjit::CodeBufferFlags::kIsExternal | asmjit::CodeBufferFlags::kIsFixed;
    // The assembler keeps where it writes; it reads it again from the section.
    return assembler.section(text) == asmjit::kErrorOk;
}

bool keep_room(asmjit::CodeHolder& holder, const CodeReservation& reservation, std::size_t room) {
    asmjit::CodeBuffer& buffer = holder.textSection()->buffer();
    if (!reservation || buffer.data() != reservation.writable() || buffer.capacity() - buffer.size() >= room) {
        return true;
    }
    const std::uint8_t* written = buffer.data();
    const std::size_t size = buffer.size();
    const asmjit::CodeBufferFlags flags = buffer._flags;
    const std::size_t capacity = buffer._capacity;
    // An empty buffer of the holder's own, which reserveBuffer allocates and
    // points the attached assembler at, keeping its offset; it grows from
    // then on as the code needs, whatever `room` asked.
    buffer._data = nullptr;
    buffer._capacity = 0;
    buffer._flags = asmjit::CodeBufferFlags::kNone;
    if (holder.reserveBuffer(&buffer, size + capacity) != asmjit::kErrorOk) {
        buffer._data = const_cast<std::uint8_t*>(written);
        buffer._capacity = capacity;
        buffer._flags = flags;
        return false;
    }
    std::memcpy(buffer._data, written, size);
    return true;
}

JitBlock place_code(asmjit::CodeHolder& holder, const platform::FramePrologue& prologue,
                    std::span<const CodeFrame> frames, std::string& error, const JitMemoryPool* pool,
                    CodeReservation* reservation) {
    using asmjit::kErrorOk;
    const auto failed = [&](const char* step, asmjit::Error code) {
        error = std::string(step) + ": " + asmjit::DebugUtils::errorAsString(code);
        return JitBlock();
    };
    // Whatever happens below, an unused reservation goes back at the end.
    CodeReservation reserved = reservation != nullptr ? std::move(*reservation) : CodeReservation();
    if (asmjit::Error e = holder.flatten(); e != kErrorOk) return failed("laying out the code", e);
    if (asmjit::Error e = holder.resolveUnresolvedLinks(); e != kErrorOk) return failed("resolving jumps", e);

    std::unique_ptr<JitBlock::Memory> memory;
    const asmjit::CodeBuffer& text = holder.textSection()->buffer();
    if (reserved && text.data() == reserved.writable() && holder.sectionCount() == 1 && text.size() > 0) {
        // Written where it runs: relocated in place, the rest of the
        // reservation given back.
        memory = std::move(reserved.memory_);
        if (asmjit::Error e = holder.relocateToBase(reinterpret_cast<std::uintptr_t>(memory->code)); e != kErrorOk) {
            return failed("relocating the code", e);
        }
        const std::size_t size = holder.codeSize();
        if (size > memory->size) return failed("relocating the code", asmjit::kErrorTooLarge);
        if (size < memory->size) {
            if (asmjit::Error e = memory->allocator->allocator.shrink(memory->code, size); e != kErrorOk) {
                return failed("shrinking executable memory", e);
            }
            memory->size = size;
        }
    } else {
        // A program without functions still gets a block, of one padding byte.
        const std::size_t size = std::max<std::size_t>(holder.codeSize(), 1);
        void* writable = nullptr;
        asmjit::Error allocation = kErrorOk;
        memory = executable_memory(size, pool, writable, allocation);
        if (!memory) return failed("allocating executable memory", allocation);
        // Pages met for the first time cost a fault each, twice over (the
        // writable view and the executable one): backed in one request per
        // view instead.
        platform::populate_pages(writable, size, true);
        if (asmjit::Error e = holder.relocateToBase(reinterpret_cast<std::uintptr_t>(memory->code)); e != kErrorOk) {
            return failed("relocating the code", e);
        }
        if (asmjit::Error e = holder.copyFlattenedData(writable, size, asmjit::CopySectionFlags::kPadTargetBuffer);
            e != kErrorOk) {
            return failed("copying the code", e);
        }
    }
    platform::populate_pages(memory->code, memory->size, false);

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
