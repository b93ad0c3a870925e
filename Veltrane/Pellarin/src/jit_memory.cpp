#include "jit_placement.h"

#include "platform/address_space.h"
#include "platform/code_memory.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Pellarin {

// Executable memory handed out in pieces: regions of pages mapped in two
// views (see platform/code_memory.h), each piece the first free range of a
// region that is large enough, a piece given back merged with the free
// ranges beside it. Regions stay mapped until the allocator goes.
struct JitMemoryPool::Allocator {
    explicit Allocator(std::size_t region_size) : region_size(region_size) {}
    ~Allocator() {
        for (const Region& region : regions)
            platform::unmap_code_memory(region.memory);
    }
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    // `size` bytes (more than 0); false when no region could be mapped.
    bool allocate(std::size_t size, void*& code, void*& writable) {
        const std::size_t wanted = whole(size);
        const std::lock_guard lock(mutex);
        for (Region& region : regions) {
            if (take(region, wanted, code, writable)) return true;
        }
        const platform::CodeMemory memory = platform::map_code_memory(std::max(region_size, wanted));
        if (!memory) return false;
        regions.push_back({memory, {{0, memory.size}}, {}});
        return take(regions.back(), wanted, code, writable);
    }

    void release(const void* code) {
        const std::lock_guard lock(mutex);
        std::size_t offset = 0;
        Region* region = region_of(code, offset);
        const auto used = region->used.find(offset);
        const std::size_t size = used->second;
        region->used.erase(used);
        give_back(*region, offset, size);
    }

    // Gives back what lies past the first `size` bytes (more than 0) of a piece.
    void shrink(const void* code, std::size_t size) {
        const std::lock_guard lock(mutex);
        std::size_t offset = 0;
        Region* region = region_of(code, offset);
        std::size_t& used = region->used.find(offset)->second;
        const std::size_t kept = whole(size);
        if (kept >= used) return;
        give_back(*region, offset + kept, used - kept);
        used = kept;
    }

private:
    // Pieces start on this boundary, as code is best aligned.
    static constexpr std::size_t granularity = 64;
    static std::size_t whole(std::size_t size) {
        return (std::max<std::size_t>(size, 1) + granularity - 1) & ~(granularity - 1);
    }

    struct Region {
        platform::CodeMemory memory;
        std::map<std::size_t, std::size_t> free; // offset -> size, none adjacent
        std::map<std::size_t, std::size_t> used; // offset -> size
    };

    static bool take(Region& region, std::size_t size, void*& code, void*& writable) {
        for (auto range = region.free.begin(); range != region.free.end(); ++range) {
            if (range->second < size) continue;
            const auto [offset, free_size] = *range;
            region.free.erase(range);
            if (free_size > size) region.free.emplace(offset + size, free_size - size);
            region.used.emplace(offset, size);
            code = const_cast<std::uint8_t*>(region.memory.executable) + offset;
            writable = region.memory.writable + offset;
            return true;
        }
        return false;
    }

    static void give_back(Region& region, std::size_t offset, std::size_t size) {
        auto next = region.free.lower_bound(offset);
        if (next != region.free.end() && offset + size == next->first) {
            size += next->second;
            next = region.free.erase(next);
        }
        if (next != region.free.begin()) {
            const auto previous = std::prev(next);
            if (previous->first + previous->second == offset) {
                previous->second += size;
                return;
            }
        }
        region.free.emplace(offset, size);
    }

    Region* region_of(const void* code, std::size_t& offset) {
        const auto* byte = static_cast<const std::uint8_t*>(code);
        for (Region& region : regions) {
            if (byte >= region.memory.executable && byte < region.memory.executable + region.memory.size) {
                offset = static_cast<std::size_t>(byte - region.memory.executable);
                return &region;
            }
        }
        return nullptr;
    }

    std::mutex mutex;
    const std::size_t region_size;
    std::vector<Region> regions;
};

// A pool's regions hold several mods' code (a mod of a hundred small
// functions takes some 30 KB); a larger request gets a region of its size.
// Making a pool maps nothing: the first code placed in it maps its first
// region.
JitMemoryPool::JitMemoryPool() : allocator_(std::make_shared<Allocator>(std::size_t{1} << 18)) {}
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
        if (code != nullptr) allocator->release(code);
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
// could be had. Without a pool, a region no larger than the memory (in
// whole pages) spares mapping and clearing pages nothing uses.
std::unique_ptr<JitBlock::Memory> executable_memory(std::size_t size, const JitMemoryPool* pool, void*& writable) {
    auto memory = std::make_unique<JitBlock::Memory>(
        pool != nullptr ? pool->allocator() : std::make_shared<JitMemoryPool::Allocator>(size));
    if (!memory->allocator->allocate(size, memory->code, writable)) {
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
    memory_ = executable_memory(std::max<std::size_t>(capacity, 1), pool, writable);
    if (!memory_) return;
    writable_ = static_cast<std::uint8_t*>(writable);
    capacity_ = memory_->size;
}

bool write_code_into(asmjit::CodeHolder& holder, asmjit::BaseAssembler& assembler, const CodeReservation& reservation) {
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
            memory->allocator->shrink(memory->code, size);
            memory->size = size;
        }
    } else {
        // A program without functions still gets a block, of one padding byte.
        const std::size_t size = std::max<std::size_t>(holder.codeSize(), 1);
        void* writable = nullptr;
        memory = executable_memory(size, pool, writable);
        if (!memory) return failed("allocating executable memory", asmjit::kErrorOutOfMemory);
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
