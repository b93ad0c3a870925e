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
#include "drummet/guest_faults.h"
#include "drummet/guest_memory.h"
#include "drummet/sections.h"
#include "sorvath/errors.h"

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
constexpr int granularity_bits = 5;
constexpr std::uint32_t smallest_heap = 192;
constexpr std::uint32_t largest_capacity = 0x80000000;

struct HeapState {
    std::uint32_t offset = 0;   // of the heap's start from rdram
    std::uint32_t capacity = 0; // 0 while the heap is unset
};
HeapState state;

std::uint32_t guest_address_of(std::uint32_t at) {
    return static_cast<std::uint32_t>(guest_address_bias + state.offset + at);
}

// `size` is a block size: a multiple of 32 and never 0, so the count of
// leading zeros needs no case for 0.
std::uint32_t size_class(std::uint32_t size) {
    return static_cast<std::uint32_t>(31 - granularity_bits - __builtin_clz(size));
}

std::uint32_t head_at(std::uint32_t size_class) { return class_heads_at + 4 * size_class; }

// One allocation or release on the heap. Every field it changes is a link
// in one chain of dependent loads and stores, so the class mask stays in a
// register for the whole operation and is stored once at its end, and each
// value the operation has just written or checked is used as it stands
// instead of being read back from guest memory. Only heap words in the
// header (offsets below 160) are held; no link can name one, so nothing else
// the operation writes can change them.
class HeapEdit {
public:
    explicit HeapEdit(std::uint8_t* rdram)
        : base_(rdram + state.offset), end_(first_block + state.capacity),
          slot_count_(state.capacity >> granularity_bits), mask_(word(class_mask_at)) {}
    HeapEdit(const HeapEdit&) = delete;
    HeapEdit& operator=(const HeapEdit&) = delete;

    std::uint8_t* base() const { return base_; }
    std::uint32_t end() const { return end_; }
    std::uint32_t mask() const { return mask_; }

    // The heap's start is 16-byte aligned, so guest memory's word layout holds
    // relative to it: words in place, bytes at offset ^ 3.
    guest_u32& word(std::uint32_t at) const { return *reinterpret_cast<guest_u32*>(base_ + at); }
    // A field of a block: the block's offset widens before the field's is
    // added, so the field folds into the load's address.
    guest_u32& word(std::uint32_t block, std::uint32_t field) const {
        return *reinterpret_cast<guest_u32*>(base_ + std::size_t{block} + field);
    }
    // `block` is a block slot, a multiple of 32, so (block + used_at) ^ 3 is
    // block + (used_at ^ 3).
    guest_u8& used_flag(std::uint32_t block) const {
        return *reinterpret_cast<guest_u8*>(base_ + std::size_t{block} + (used_at ^ 3));
    }

    // Both tests below fold a multiple-of-32 test into a range test: rotating
    // by 5 moves any low bit to the top, far past every limit.
    bool names_block(std::uint32_t offset) const {
        return std::rotr(offset - first_block, granularity_bits) < slot_count_;
    }

    // A link of the heap's bookkeeping, checked before anything follows it;
    // 0 means none.
    std::uint32_t link(std::uint32_t block, std::uint32_t at, const char* field) const {
        const std::uint32_t value = word(block, at);
        if (value != 0 && !names_block(value)) [[unlikely]] {
            corrupted(field, value, block + at);
        }
        return value;
    }

    // Not 0, a multiple of 32 and no further than the heap's end (`block`
    // is a block slot, so the room is a multiple of 32 too).
    bool size_fits(std::uint32_t block, std::uint32_t size) const {
        return std::rotr(size - block_granularity, granularity_bits) < (end_ - block) >> granularity_bits;
    }

    // Blocks lie end to end: a block's next link is wherever its size ends.
    std::uint32_t next_by_size(std::uint32_t block, std::uint32_t size) const {
        return block + size == end_ ? 0 : block + size;
    }

    // The size of a block reached through a checked link. Sizes feed the
    // split arithmetic and the class index, so one that does not tile the
    // heap is corruption; checking the next link against it also proves that
    // link, which `next` receives.
    std::uint32_t block_size(std::uint32_t block, std::uint32_t& next) const {
        const std::uint32_t size = word(block, size_at);
        if (!size_fits(block, size)) [[unlikely]] {
            corrupted("block size", size, block + size_at);
        }
        next = word(block, next_at);
        if (next != next_by_size(block, size)) [[unlikely]] {
            corrupted("next link", next, block + next_at);
        }
        return size;
    }

    // Takes a free block of class `c` off its list.
    void unlink_free(std::uint32_t block, std::uint32_t c) {
        const std::uint32_t next = link(block, next_free_at, "next free link");
        const std::uint32_t previous = link(block, previous_free_at, "previous free link");
        std::uint32_t head;
        if (previous != 0) {
            word(previous, next_free_at) = next;
            head = word(head_at(c));
        } else {
            word(head_at(c)) = next;
            head = next;
        }
        if (next != 0) word(next, previous_free_at) = previous;
        if (head == 0) mask_ &= ~(1u << c);
        known_class_ = c;
        known_head_ = head;
    }

    // Makes a free block the head of its class.
    void push_free(std::uint32_t block, std::uint32_t size) {
        const std::uint32_t c = size_class(size);
        // The head this operation last left in place is already checked.
        const std::uint32_t former = c == known_class_ ? known_head_ : link(0, head_at(c), "class head");
        word(block, next_free_at) = former;
        word(block, previous_free_at) = 0;
        if (former != 0) word(former, previous_free_at) = block;
        word(head_at(c)) = block;
        mask_ |= 1u << c;
    }

    // Stores the class mask; the operation is complete.
    void finish() { word(class_mask_at) = mask_; }

    [[noreturn]] static void corrupted(const char* field, std::uint32_t value, std::uint32_t at) {
        sorvath::begin_fatal_end();
        std::fprintf(stderr, "%s Guest heap corrupted: bad %s 0x%08X at guest address 0x%08X\n", log_tag, field,
                     value, guest_address_of(at));
        sorvath::end_fatally(1);
    }

private:
    std::uint8_t* const base_;
    const std::uint32_t end_; // offset just past the last block
    const std::uint32_t slot_count_; // of block slots, at most 2^26
    std::uint32_t mask_;
    // The head word of class `known_class_` as unlink_free last left it;
    // no class has the number of class_count.
    std::uint32_t known_class_ = class_count;
    std::uint32_t known_head_ = 0;
};

// A mod's code that asks for it is named as the one at fault.
[[noreturn]] void invalid_free(std::uint32_t address, const char* reason, const GuestCallSite* call) {
    char text[160];
    std::snprintf(text, sizeof text, "%s Invalid free of guest address 0x%08X: %s", log_tag, address, reason);
    if (call != nullptr && is_generated_code_call(call->return_address)) refuse_guest_call(*call, text);
    sorvath::begin_fatal_end();
    std::fprintf(stderr, "%s\n", text);
    sorvath::end_fatally(1);
}

// The offset of a block for `amount` bytes, now in use, or 0.
std::uint32_t take_block(HeapEdit& heap, std::size_t amount) {
    if (amount == 0 || amount > state.capacity - block_header_size) return 0;
    // Cannot overflow: the capacity is at most 2^31.
    const std::uint32_t wanted_size = std::bit_ceil(static_cast<std::uint32_t>(amount) + block_header_size);
    // Every block of a class at or above the wanted one is large enough, so
    // the lowest non-empty one serves without a search.
    const std::uint32_t candidates = heap.mask() & (~0u << size_class(wanted_size));
    if (candidates == 0) return 0;
    const auto c = static_cast<std::uint32_t>(std::countr_zero(candidates));

    const std::uint32_t block = heap.link(0, head_at(c), "class head");
    if (block == 0) [[unlikely]] {
        HeapEdit::corrupted("class head", 0, head_at(c));
    }
    if (heap.used_flag(block) != 0) [[unlikely]] {
        HeapEdit::corrupted("used flag", heap.used_flag(block), block + used_at);
    }
    std::uint32_t after;
    const std::uint32_t size = heap.block_size(block, after);
    if (size_class(size) != c) [[unlikely]] {
        HeapEdit::corrupted("block size", size, block + size_at);
    }
    heap.unlink_free(block, c);

    // Sizes are multiples of 32, so a leftover is either nothing or a block.
    if (const std::uint32_t leftover = size - wanted_size; leftover != 0) {
        const std::uint32_t rest = block + wanted_size;
        heap.word(block, size_at) = wanted_size;
        heap.word(block, next_at) = rest;
        heap.word(rest, next_at) = after;
        heap.word(rest, previous_at) = block;
        heap.word(rest, size_at) = leftover;
        heap.used_flag(rest) = 0;
        if (after != 0) heap.word(after, previous_at) = rest;
        heap.push_free(rest, leftover);
    }
    heap.used_flag(block) = 1;
    const std::uint32_t allocated = heap.word(allocated_at) + wanted_size;
    heap.word(allocated_at) = allocated;
    heap.word(peak_allocated_at) = std::max<std::uint32_t>(heap.word(peak_allocated_at), allocated);
    return block;
}

void count_request(const HeapEdit& heap, std::size_t amount, bool failed) {
    const auto request =
        static_cast<std::uint32_t>(std::min<std::size_t>(amount, std::numeric_limits<std::uint32_t>::max()));
    if (request > heap.word(peak_request_at)) heap.word(peak_request_at) = request;
    if (amount != 0 && failed) {
        const std::uint64_t count =
            ((std::uint64_t{heap.word(out_of_memory_count_at)} << 32) | heap.word(out_of_memory_count_at + 4)) + 1;
        heap.word(out_of_memory_count_at) = static_cast<std::uint32_t>(count >> 32);
        heap.word(out_of_memory_count_at + 4) = static_cast<std::uint32_t>(count);
    }
}

// The links of a block in use, once is_allocated_block has proven them.
struct UsedBlock {
    std::uint32_t size = 0, previous = 0, next = 0;
};

// Whether `block` heads a block in use, judged by everything around it. The
// heap's contract trusts callers here, but a foreign pointer, an inner
// pointer, a second free (the block may since have merged away and read size
// 0) or an overwritten header would each make the release corrupt the heap
// for every later caller: they are refused instead.
bool is_allocated_block(const HeapEdit& heap, std::uint32_t block, UsedBlock& used) {
    if (block % block_granularity != 0 || heap.used_flag(block) != 1) return false;
    used.size = heap.word(block, size_at);
    used.next = heap.word(block, next_at);
    if (!heap.size_fits(block, used.size) || used.next != heap.next_by_size(block, used.size)) return false;
    used.previous = heap.word(block, previous_at);
    if (block == first_block) return used.previous == 0;
    return heap.names_block(used.previous) && heap.word(used.previous, next_at) == block;
}

void release_block(HeapEdit& heap, std::uint32_t block, const UsedBlock& used) {
    std::uint32_t size = used.size;
    heap.used_flag(block) = 0;
    heap.word(allocated_at) -= size;

    std::uint32_t merged = block;
    std::uint32_t after = used.next;
    if (used.next != 0 && heap.used_flag(used.next) == 0) {
        const std::uint32_t next_size = heap.block_size(used.next, after);
        heap.unlink_free(used.next, size_class(next_size));
        heap.word(used.next, size_at) = 0;
        size += next_size;
    }
    if (used.previous != 0 && heap.used_flag(used.previous) == 0) {
        // Its next link is the block, as is_allocated_block proved.
        std::uint32_t previous_next;
        const std::uint32_t previous_size = heap.block_size(used.previous, previous_next);
        heap.unlink_free(used.previous, size_class(previous_size));
        heap.word(block, size_at) = 0;
        merged = used.previous;
        size += previous_size;
    }
    heap.word(merged, size_at) = size;
    heap.word(merged, next_at) = after;
    if (after != 0) heap.word(after, previous_at) = merged;
    heap.push_free(merged, size);
}

// `offset` is the memory's distance from rdram, taken modulo 2^64 so that
// anything below the heap lands far above it; an unset heap has no room.
void release_at(std::uint8_t* rdram, std::uint64_t offset, std::uint32_t address, const GuestCallSite* call) {
    const std::uint64_t block = offset - state.offset - block_header_size;
    if (block - first_block >= state.capacity) {
        invalid_free(address, "outside the heap", call);
    }
    HeapEdit heap(rdram);
    UsedBlock used;
    if (!is_allocated_block(heap, static_cast<std::uint32_t>(block), used)) {
        invalid_free(address, "not an allocated block", call);
    }
    release_block(heap, static_cast<std::uint32_t>(block), used);
    heap.finish();
}

bool init_heap(std::uint8_t* base, std::uint32_t size) {
    if (base == nullptr || reinterpret_cast<std::uintptr_t>(base) % 16 != 0 || size < smallest_heap) return false;
    const auto word = [base](std::uint32_t at) -> guest_u32& { return *reinterpret_cast<guest_u32*>(base + at); };
    const std::uint32_t capacity = std::min(size - first_block, largest_capacity) & ~(block_granularity - 1);
    for (std::uint32_t c = 0; c < class_count; ++c)
        word(head_at(c)) = 0;
    word(first_block + next_at) = 0;
    word(first_block + previous_at) = 0;
    word(first_block + size_at) = capacity;
    *reinterpret_cast<guest_u8*>(base + ((first_block + used_at) ^ 3)) = 0;
    word(first_block + next_free_at) = 0;
    word(first_block + previous_free_at) = 0;
    word(head_at(size_class(capacity))) = first_block;
    word(class_mask_at) = 1u << size_class(capacity);
    word(capacity_at) = capacity;
    for (std::uint32_t at = allocated_at; at < first_block; at += 4)
        word(at) = 0;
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
    HeapEdit heap(rdram);
    const std::uint32_t block = take_block(heap, amount);
    heap.finish();
    count_request(heap, amount, block == 0);
    return block == 0 ? nullptr : heap.base() + block + block_header_size;
}

void guest_heap_free(std::uint8_t* rdram, std::uint8_t* memory, const GuestCallSite* call) {
    if (memory == nullptr) return;
    const std::uint64_t offset = reinterpret_cast<std::uintptr_t>(memory) - reinterpret_cast<std::uintptr_t>(rdram);
    release_at(rdram, offset, static_cast<std::uint32_t>(offset + guest_address_bias), call);
}

} // namespace drummet

extern "C" void recomp_alloc(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint8_t* memory = drummet::guest_heap_alloc(rdram, drummet::arg_u32(rdram, ctx, 0));
    drummet::return_u32(ctx, memory == nullptr ? 0 : static_cast<std::uint32_t>((memory - rdram) + guest_address_bias));
}

extern "C" void recomp_free(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t address = drummet::arg_u32(rdram, ctx, 0);
    if (address == 0) return;
    const drummet::GuestCallSite call{{"Veltrane/Drummet/src/guest_heap", __LINE__, "recomp_free"},
                                      __builtin_return_address(0)};
    drummet::release_at(rdram, guest_offset(sign_extend_32(address)), address, &call);
}
