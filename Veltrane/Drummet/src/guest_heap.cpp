// The guest heap: a segregated-fit allocator with power-of-two block sizes,
// 32 size classes and a mask of the non-empty ones, so that allocation and
// release take constant time. Its bookkeeping lives in guest memory and links
// blocks by 32-bit offsets from the heap's start, so it works wherever guest
// memory is mapped and guest code sees the same heap as the host.
//
// Guest code can overwrite that bookkeeping, so nothing read from it is
// followed or computed with unchecked. Every link must name a block slot
// (a multiple of 32 inside the block area) and every size must tile the heap
// (reach exactly its next block); otherwise the heap is corrupt and the
// program ends, because carrying on would either reach past the heap or hand
// out memory twice. Bounds come from the host's own copy of the capacity,
// never from the header's. Back-links of the free lists are checked only as
// links: a wrong one can misplace a heap word, never leave the heap.

#include "drummet/guest_heap.h"

#include "drummet/guest_call.h"
#include "drummet/guest_memory.h"
#include "drummet/sections.h"
#include "platform/process.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace drummet {

namespace {

constexpr char log_tag[] = "[heap]";

// Heap header, offsets from the heap's start.
constexpr std::uint32_t class_heads_at = 0;
constexpr std::uint32_t class_mask_at = 128;
constexpr std::uint32_t capacity_at = 136;
constexpr std::uint32_t allocated_at = 140;
constexpr std::uint32_t peak_allocated_at = 144;
constexpr std::uint32_t peak_request_at = 148;
constexpr std::uint32_t out_of_memory_count_at = 152; // doubleword, high word first
constexpr std::uint32_t first_block = 160;
constexpr std::uint32_t class_count = 32;

// Block header, offsets from the block's offset.
constexpr std::uint32_t next_at = 0;
constexpr std::uint32_t previous_at = 4;
constexpr std::uint32_t size_at = 8;
constexpr std::uint32_t used_at = 12;
constexpr std::uint32_t next_free_at = 16;
constexpr std::uint32_t previous_free_at = 20;
constexpr std::uint32_t block_header_size = 16;

// Block offsets and sizes are multiples of this.
constexpr std::uint32_t block_granularity = 32;
constexpr std::uint32_t smallest_heap = 192;
constexpr std::uint32_t largest_capacity = 0x80000000;

struct HeapState {
    std::uint32_t offset = 0;   // of the heap's start from rdram
    std::uint32_t capacity = 0; // 0 while the heap is unset
};
HeapState state;

// The heap as one call sees it.
struct Heap {
    std::uint8_t* base;
    std::uint32_t end; // offset just past the last block
};

Heap heap_in(std::uint8_t* rdram) { return {rdram + state.offset, first_block + state.capacity}; }

// The heap's start is 16-byte aligned, so guest memory's word layout holds
// relative to it: words in place, bytes at offset ^ 3.
guest_u32& word(const Heap& heap, std::uint32_t at) { return *reinterpret_cast<guest_u32*>(heap.base + at); }
guest_u8& used_flag(const Heap& heap, std::uint32_t block) {
    return *reinterpret_cast<guest_u8*>(heap.base + ((block + used_at) ^ 3));
}

std::uint32_t guest_address_of(std::uint32_t at) {
    return static_cast<std::uint32_t>(guest_address_bias + state.offset + at);
}

[[noreturn]] void corrupted(const char* field, std::uint32_t value, std::uint32_t at) {
    std::fprintf(stderr, "%s Guest heap corrupted: bad %s 0x%08X at guest address 0x%08X\n", log_tag, field, value,
                 guest_address_of(at));
    platform::quick_exit(1);
}

[[noreturn]] void invalid_free(std::uint32_t address, const char* reason) {
    std::fprintf(stderr, "%s Invalid free of guest address 0x%08X: %s\n", log_tag, address, reason);
    platform::quick_exit(1);
}

bool names_block(const Heap& heap, std::uint32_t offset) {
    return offset >= first_block && offset < heap.end && offset % block_granularity == 0;
}

// A link of the heap's bookkeeping, checked before anything follows it; 0
// means none.
std::uint32_t link(const Heap& heap, std::uint32_t at, const char* field) {
    const std::uint32_t value = word(heap, at);
    if (value != 0 && !names_block(heap, value)) corrupted(field, value, at);
    return value;
}

bool size_fits(const Heap& heap, std::uint32_t block, std::uint32_t size) {
    return size != 0 && size % block_granularity == 0 && size <= heap.end - block;
}

// Blocks lie end to end: a block's next link is wherever its size ends.
std::uint32_t next_by_size(const Heap& heap, std::uint32_t block, std::uint32_t size) {
    return block + size == heap.end ? 0 : block + size;
}

// The size of a block reached through a checked link. Sizes feed the split
// arithmetic and the class index, so one that does not tile the heap is
// corruption; checking the next link against it also proves that link.
std::uint32_t block_size(const Heap& heap, std::uint32_t block) {
    const std::uint32_t size = word(heap, block + size_at);
    if (!size_fits(heap, block, size)) corrupted("block size", size, block + size_at);
    const std::uint32_t next = word(heap, block + next_at);
    if (next != next_by_size(heap, block, size)) corrupted("next link", next, block + next_at);
    return size;
}

std::uint32_t size_class(std::uint32_t size) {
    return static_cast<std::uint32_t>(std::bit_width(size / block_granularity)) - 1;
}

std::uint32_t head_at(std::uint32_t size_class) { return class_heads_at + 4 * size_class; }

void push_free(const Heap& heap, std::uint32_t block, std::uint32_t size) {
    const std::uint32_t c = size_class(size);
    const std::uint32_t former = link(heap, head_at(c), "class head");
    word(heap, block + next_free_at) = former;
    word(heap, block + previous_free_at) = 0;
    if (former != 0) word(heap, former + previous_free_at) = block;
    word(heap, head_at(c)) = block;
    word(heap, class_mask_at) |= 1u << c;
}

void unlink_free(const Heap& heap, std::uint32_t block, std::uint32_t size) {
    const std::uint32_t c = size_class(size);
    const std::uint32_t next = link(heap, block + next_free_at, "next free link");
    const std::uint32_t previous = link(heap, block + previous_free_at, "previous free link");
    if (previous != 0) {
        word(heap, previous + next_free_at) = next;
    } else {
        word(heap, head_at(c)) = next;
    }
    if (next != 0) word(heap, next + previous_free_at) = previous;
    if (word(heap, head_at(c)) == 0) word(heap, class_mask_at) &= ~(1u << c);
}

// The offset of a block for `amount` bytes, now in use, or 0.
std::uint32_t take_block(const Heap& heap, std::size_t amount) {
    if (amount == 0 || amount > state.capacity - block_header_size) return 0;
    // Cannot overflow: the capacity is at most 2^31.
    const std::uint32_t wanted_size = std::bit_ceil(static_cast<std::uint32_t>(amount) + block_header_size);
    // Every block of a class at or above the wanted one is large enough, so
    // the lowest non-empty one serves without a search.
    const std::uint32_t candidates = word(heap, class_mask_at) & (~0u << size_class(wanted_size));
    if (candidates == 0) return 0;
    const auto c = static_cast<std::uint32_t>(std::countr_zero(candidates));

    const std::uint32_t block = link(heap, head_at(c), "class head");
    if (block == 0) corrupted("class head", 0, head_at(c));
    if (used_flag(heap, block) != 0) corrupted("used flag", used_flag(heap, block), block + used_at);
    const std::uint32_t size = block_size(heap, block);
    if (size_class(size) != c) corrupted("block size", size, block + size_at);
    unlink_free(heap, block, size);

    // Sizes are multiples of 32, so a leftover is either nothing or a block.
    if (const std::uint32_t leftover = size - wanted_size; leftover != 0) {
        const std::uint32_t rest = block + wanted_size;
        const std::uint32_t after = word(heap, block + next_at); // proven by block_size
        word(heap, block + size_at) = wanted_size;
        word(heap, block + next_at) = rest;
        word(heap, rest + next_at) = after;
        word(heap, rest + previous_at) = block;
        word(heap, rest + size_at) = leftover;
        used_flag(heap, rest) = 0;
        if (after != 0) word(heap, after + previous_at) = rest;
        push_free(heap, rest, leftover);
    }
    used_flag(heap, block) = 1;
    word(heap, allocated_at) += wanted_size;
    word(heap, peak_allocated_at) = std::max<std::uint32_t>(word(heap, peak_allocated_at), word(heap, allocated_at));
    return block;
}

void count_request(const Heap& heap, std::size_t amount, bool failed) {
    const auto request =
        static_cast<std::uint32_t>(std::min<std::size_t>(amount, std::numeric_limits<std::uint32_t>::max()));
    word(heap, peak_request_at) = std::max<std::uint32_t>(word(heap, peak_request_at), request);
    if (amount != 0 && failed) {
        const std::uint64_t count =
            ((std::uint64_t{word(heap, out_of_memory_count_at)} << 32) | word(heap, out_of_memory_count_at + 4)) + 1;
        word(heap, out_of_memory_count_at) = static_cast<std::uint32_t>(count >> 32);
        word(heap, out_of_memory_count_at + 4) = static_cast<std::uint32_t>(count);
    }
}

// Whether `block` heads a block in use, judged by everything around it. The
// heap's contract trusts callers here, but a foreign pointer, an inner
// pointer, a second free (the block may since have merged away and read size
// 0) or an overwritten header would each make the release corrupt the heap
// for every later caller: they are refused instead.
bool is_allocated_block(const Heap& heap, std::uint32_t block) {
    if (block % block_granularity != 0 || used_flag(heap, block) != 1) return false;
    const std::uint32_t size = word(heap, block + size_at);
    if (!size_fits(heap, block, size) || word(heap, block + next_at) != next_by_size(heap, block, size)) return false;
    const std::uint32_t previous = word(heap, block + previous_at);
    if (block == first_block) return previous == 0;
    return names_block(heap, previous) && word(heap, previous + next_at) == block;
}

void release_block(const Heap& heap, std::uint32_t block) {
    std::uint32_t size = word(heap, block + size_at);
    const std::uint32_t previous = word(heap, block + previous_at);
    const std::uint32_t next = word(heap, block + next_at);
    used_flag(heap, block) = 0;
    word(heap, allocated_at) -= size;

    std::uint32_t merged = block;
    std::uint32_t after = next;
    if (next != 0 && used_flag(heap, next) == 0) {
        const std::uint32_t next_size = block_size(heap, next);
        unlink_free(heap, next, next_size);
        after = word(heap, next + next_at);
        word(heap, next + size_at) = 0;
        size += next_size;
    }
    if (previous != 0 && used_flag(heap, previous) == 0) {
        const std::uint32_t previous_size = block_size(heap, previous);
        unlink_free(heap, previous, previous_size);
        word(heap, block + size_at) = 0;
        merged = previous;
        size += previous_size;
    }
    word(heap, merged + size_at) = size;
    word(heap, merged + next_at) = after;
    if (after != 0) word(heap, after + previous_at) = merged;
    push_free(heap, merged, size);
}

// `offset` is the memory's distance from rdram, taken modulo 2^64 so that
// anything below the heap lands far above it.
void release_at(std::uint8_t* rdram, std::uint64_t offset, std::uint32_t address) {
    const Heap heap = heap_in(rdram);
    const std::uint64_t block = offset - state.offset - block_header_size;
    if (state.capacity == 0 || block < first_block || block >= heap.end) invalid_free(address, "outside the heap");
    if (!is_allocated_block(heap, static_cast<std::uint32_t>(block))) invalid_free(address, "not an allocated block");
    release_block(heap, static_cast<std::uint32_t>(block));
}

bool init_heap(std::uint8_t* base, std::uint32_t size) {
    if (base == nullptr || reinterpret_cast<std::uintptr_t>(base) % 16 != 0 || size < smallest_heap) return false;
    const Heap heap{base, 0};
    const std::uint32_t capacity = std::min(size - first_block, largest_capacity) & ~(block_granularity - 1);
    for (std::uint32_t c = 0; c < class_count; ++c)
        word(heap, head_at(c)) = 0;
    word(heap, class_mask_at) = 0;
    word(heap, first_block + next_at) = 0;
    word(heap, first_block + previous_at) = 0;
    word(heap, first_block + size_at) = capacity;
    used_flag(heap, first_block) = 0;
    word(heap, first_block + next_free_at) = 0;
    word(heap, first_block + previous_free_at) = 0;
    word(heap, head_at(size_class(capacity))) = first_block;
    word(heap, class_mask_at) = 1u << size_class(capacity);
    word(heap, capacity_at) = capacity;
    for (std::uint32_t at = allocated_at; at < first_block; at += 4)
        word(heap, at) = 0;
    state.capacity = capacity;
    return true;
}

} // namespace

void register_heap_exports() {
    register_base_export("recomp_alloc", recomp_alloc);
    register_base_export("recomp_free", recomp_free);
}

void init_guest_heap(std::uint8_t* rdram, gpr start) {
    const std::uint32_t rounded = (static_cast<std::uint32_t>(start) + 15) & ~15u;
    const std::uint32_t offset = rounded - static_cast<std::uint32_t>(guest_address_bias);
    // A start past the window (or one whose rounding wraps) leaves no room;
    // the plain 32-bit difference would claim almost 4 GB.
    const auto size = static_cast<std::uint32_t>(offset <= guest_read_write_size ? guest_read_write_size - offset : 0);
    std::printf("Initializing recomp heap at offset 0x%08X with size 0x%08X\n", offset, size);
    state = {offset, 0};
    if (!init_heap(rdram == nullptr ? nullptr : rdram + offset, size)) {
        std::fprintf(stderr, "%s The heap is not set up; every allocation will fail\n", log_tag);
    }
}

std::uint8_t* guest_heap_alloc(std::uint8_t* rdram, std::size_t amount) {
    // An unset heap has no header to count the request in.
    if (state.capacity == 0) return nullptr;
    const Heap heap = heap_in(rdram);
    const std::uint32_t block = take_block(heap, amount);
    count_request(heap, amount, block == 0);
    return block == 0 ? nullptr : heap.base + block + block_header_size;
}

void guest_heap_free(std::uint8_t* rdram, std::uint8_t* memory) {
    if (memory == nullptr) return;
    const std::uint64_t offset = reinterpret_cast<std::uintptr_t>(memory) - reinterpret_cast<std::uintptr_t>(rdram);
    release_at(rdram, offset, static_cast<std::uint32_t>(offset + guest_address_bias));
}

} // namespace drummet

extern "C" void recomp_alloc(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint8_t* memory = drummet::guest_heap_alloc(rdram, drummet::arg_u32(rdram, ctx, 0));
    drummet::return_u32(ctx, memory == nullptr ? 0 : static_cast<std::uint32_t>((memory - rdram) + guest_address_bias));
}

extern "C" void recomp_free(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t address = drummet::arg_u32(rdram, ctx, 0);
    if (address == 0) return;
    drummet::release_at(rdram, guest_offset(sign_extend_32(address)), address);
}
