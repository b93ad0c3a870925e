// The guest heap: its bookkeeping in guest memory, the size classes, merging,
// the exports in the guest calling convention, a long random run checked
// against a model of the live blocks, and the refusal of corrupt bookkeeping
// and of frees of memory the heap never handed out.

#include "drummet/guest_heap.h"
#include "drummet/guest_memory.h"
#include "drummet/sections.h"
#include "fatal_exit_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A heap start with the capacity and size class of its one initial block,
// worked out in Python from the layout: capacity = (0xA0000000 - start - 160)
// rounded down to a multiple of 32, class = floor(log2(capacity / 32)).
struct HeapCase {
    // The guest address handed to init; the heap rounds it up to 16 bytes, and both cases here are
    // already aligned.
    std::uint32_t start;
    std::uint32_t capacity;
    std::uint32_t whole_class;
};
// For the default case 0xA0000000 - 0x81000000 = 0x1F000000, minus 160 is 0x1EFFFF60, already a
// multiple of 32, and 0x1EFFFF60 / 32 = 0xF7FFFB lies between 2^23 and 2^24, so class 23. For the
// small case 0x100000 - 160 = 0xFFF60, and 0xFFF60 / 32 = 0x7FFB gives class 14.
constexpr HeapCase default_heap = {0x81000000, 0x1EFFFF60, 23}; // a game without mods
constexpr HeapCase small_heap = {0x9FF00000, 0x000FFF60, 14};   // 1 MB at the window's end

// Header fields and block fields, as offsets.
constexpr std::uint32_t mask_at = 128, capacity_at = 136, allocated_at = 140, peak_request_at = 148, oom_at = 152;
// Offsets 0 to 127 hold the 32 class heads, one word each, and the out-of-memory doubleword at 152
// ends at 160, so the first block header follows it. Links and heads hold offsets from the heap
// start, so 0, which lies inside the header, can mark an empty link. A block header is 16 bytes:
// next link at +0, previous link at +4, size at +8 and used byte at +12. A free block keeps its
// next and previous free links at +16 and +20, which a used block's memory overlays.
constexpr std::uint32_t first_block = 160;

// Fixture that drives the heap through the same exports guest code calls and reads its bookkeeping
// straight out of guest memory. gtest builds a new fixture for each test, so each test gets its
// own reservation and register file, and no heap state crosses tests.
class GuestHeap : public ::testing::Test {
protected:
    // Every helper dereferences rdram, so a failed reservation stops the test here.
    void SetUp() override { ASSERT_TRUE(memory); }

    // The start line that init_guest_heap prints.
    std::string init(std::uint32_t start) {
        // Mirrors the rounding that init applies, so header() reads the right words. For example,
        // 0x81000001 becomes 0x81000010; the arithmetic is 32-bit, so 0xFFFFFFF8 wraps to 0.
        heap_start = (start + 15) & ~15u;
        ::testing::internal::CaptureStdout();
        // Guest addresses travel as sign-extended 64-bit values, as a kseg0 pointer would in a
        // guest register.
        drummet::init_guest_heap(rdram, sign_extend_32(start));
        return ::testing::internal::GetCapturedStdout();
    }

    // recomp_alloc as guest code calls it; the result must come back
    // sign-extended.
    std::uint32_t alloc(std::uint32_t amount) {
        // The amount goes in r4, the first argument register, sign-extended like any 32-bit guest
        // value.
        ctx.r4 = sign_extend_32(amount);
        recomp_alloc(rdram, &ctx);
        EXPECT_EQ(ctx.r2, sign_extend_32(static_cast<std::uint32_t>(ctx.r2))) << "r2 not sign-extended";
        // The low word is the guest address of the memory, or 0 when the heap refused the request.
        return static_cast<std::uint32_t>(ctx.r2);
    }
    void release(std::uint32_t address) {
        // recomp_free takes the memory address in r4, not the block header.
        ctx.r4 = sign_extend_32(address);
        recomp_free(rdram, &ctx);
    }

    // These accessors take plain 32-bit guest addresses and return references, so tests can both
    // read and corrupt the bookkeeping.
    guest_u32& word(std::uint32_t address) { return mem_u32(rdram, sign_extend_32(address)); }
    guest_u8& byte(std::uint32_t address) { return mem_u8(rdram, sign_extend_32(address)); }
    guest_u32& header(std::uint32_t at) { return word(heap_start + at); }
    // Class c's head word sits at offset 4*c and holds the heading block's offset from the heap
    // start; 0 means the class is empty.
    std::uint32_t class_head(std::uint32_t size_class) { return header(4 * size_class); }
    // The count is a 64-bit doubleword, stored high word first.
    std::uint64_t oom_count() { return load_doubleword(rdram, sign_extend_32(heap_start + oom_at)); }
    // The size field of the block whose memory starts at `address`.
    std::uint32_t block_size_of(std::uint32_t address) { return word(address - 16 + 8); }

    // The heap as init left it: one free block of the whole capacity, heading
    // its class, and nothing allocated.
    ::testing::AssertionResult single_free_block(const HeapCase& heap) {
        const std::uint32_t block = heap.start + first_block;
        // Field order is next link, previous link, size, used byte, next free link, previous free
        // link. A lone block has no neighbour in memory or in its class list, so every link is 0.
        const std::uint32_t fields[] = {word(block),      word(block + 4),  word(block + 8),
                                        byte(block + 12), word(block + 16), word(block + 20)};
        const std::uint32_t expected[] = {0, 0, heap.capacity, 0, 0, 0};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (fields[i] != expected[i]) {
                return ::testing::AssertionFailure() << "block field " << i << " is " << fields[i];
            }
        }
        // Only the whole block's class may have a head, and that head must be the first block's
        // offset, 160.
        for (std::uint32_t c = 0; c < 32; ++c) {
            if (class_head(c) != (c == heap.whole_class ? first_block : 0)) {
                return ::testing::AssertionFailure() << "class " << c << " head is " << class_head(c);
            }
        }
        // The mask keeps one bit per class whose list is non-empty.
        if (header(mask_at) != 1u << heap.whole_class)
            return ::testing::AssertionFailure() << "mask " << header(mask_at);
        if (header(allocated_at) != 0) return ::testing::AssertionFailure() << "allocated " << header(allocated_at);
        return ::testing::AssertionSuccess();
    }

    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    std::uint32_t heap_start = 0;
    // init_guest_context fills a local copy, which gives each fixture a freshly initialised
    // register file.
    GuestContext ctx = [] {
        GuestContext fresh;
        init_guest_context(&fresh);
        return fresh;
    }();
};

TEST_F(GuestHeap, guest_heap_init_places_the_first_block_after_the_header) {
    struct Row {
        std::uint32_t start;
        const char* line;
        std::uint32_t capacity, first_memory;
    };
    // First row: the printed offset is the start less 0x80000000, the size runs up to 0xA0000000,
    // and the first memory is start + 160 + 16 = 0x810000B0. Second row: 0x81000001 rounds up to
    // 0x81000010, leaving 0x1EFFFFF0. Minus 160 that is 0x1EFFFF50, which rounds down to
    // 0x1EFFFF40 at a multiple of 32, and the first memory sits at 0x810000C0.
    const Row rows[] = {
        {0x81000000, "Initializing recomp heap at offset 0x01000000 with size 0x1F000000\n", 0x1EFFFF60, 0x810000B0},
        // The start rounds up to 16 bytes.
        {0x81000001, "Initializing recomp heap at offset 0x01000010 with size 0x1EFFFFF0\n", 0x1EFFFF40, 0x810000C0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(init(row.start), row.line);
        EXPECT_EQ(header(capacity_at), row.capacity);
        EXPECT_EQ(oom_count(), 0u);
        // Only the default start has a HeapCase that gives its capacity and class.
        if (row.start == default_heap.start) {
            EXPECT_TRUE(single_free_block(default_heap));
        }
        EXPECT_EQ(alloc(1), row.first_memory) << "first block's memory, 16 bytes after its header";
    }
}

TEST_F(GuestHeap, guest_heap_start_without_room_leaves_the_heap_unset) {
    struct Row {
        std::uint32_t start;
        const char* line;
        std::uint32_t memory_for_one_byte; // 0: the heap is unset
    };
    const std::string unset = "[heap] The heap is not set up; every allocation will fail\n";
    // 0x9FFFFF40 leaves 0xC0 bytes, 32 after the 160-byte header. That is exactly one 32-byte
    // block, with its memory at 0x9FFFFFF0. 0x9FFFFF50 leaves 0xB0 bytes, only 16 after the
    // header, which rounds down to no capacity. Starts at or above 0xA0000000, or below the
    // window, get size 0.
    const Row rows[] = {
        {0x9FFFFF40, "Initializing recomp heap at offset 0x1FFFFF40 with size 0x000000C0\n", 0x9FFFFFF0}, // 192 bytes
        {0x9FFFFF50, "Initializing recomp heap at offset 0x1FFFFF50 with size 0x000000B0\n", 0},
        {0xA0000000, "Initializing recomp heap at offset 0x20000000 with size 0x00000000\n", 0},
        {0xB0000000, "Initializing recomp heap at offset 0x30000000 with size 0x00000000\n", 0},
        {0x70000000, "Initializing recomp heap at offset 0xF0000000 with size 0x00000000\n", 0},
        {0xFFFFFFF8, "Initializing recomp heap at offset 0x80000000 with size 0x00000000\n", 0}, // rounding wraps
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(init(row.start), row.line);
        // The unset warning goes to standard error, captured apart from init's standard-output
        // line. It appears only for rows whose heap ends up unset.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.memory_for_one_byte == 0 ? unset : "");
        EXPECT_EQ(alloc(1), row.memory_for_one_byte);
        if (row.memory_for_one_byte == 0) {
            // The host API also refuses while the heap is unset.
            EXPECT_EQ(drummet::guest_heap_alloc(rdram, 1), nullptr);
        }
    }
}

TEST_F(GuestHeap, guest_heap_size_classes) {
    struct Row {
        std::uint32_t amount, block_size;
    };
    // Each block size is the power of two at or above amount + 16. For example, 17 needs 33 and
    // gets 64, 49 needs 65 and gets 128, and 1009 needs 1025 and gets 2048.
    const Row rows[] = {{1, 32}, {16, 32}, {17, 64}, {48, 64}, {49, 128}, {1000, 1024}, {1008, 1024}, {1009, 2048}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.amount);
        // Each row starts from a fresh init, so the first block is always at 0x810000B0.
        init(default_heap.start);
        const std::uint32_t first = alloc(row.amount);
        EXPECT_EQ(first, 0x810000B0u);
        EXPECT_EQ(block_size_of(first), row.block_size);
        EXPECT_EQ(alloc(1), first + row.block_size) << "the rest of the split follows the block";
        // The second one-byte request adds its 32-byte block to the allocated total.
        EXPECT_EQ(header(allocated_at), row.block_size + 32);
    }
}

TEST_F(GuestHeap, guest_heap_requests_it_cannot_serve) {
    struct Row {
        const char* name;
        HeapCase heap;
        std::uint32_t amount, result, oom_count;
    };
    // Amount 0 is refused without counting as out of memory. For capacity - 16, adding the 16-byte
    // header gives 0x1EFFFF60, which rounds up to 0x20000000, above the capacity. 0xFFFFFFFF plus
    // 16 does not fit in 32 bits. On the small heap a class-14 block is 32 * 2^14 = 0x80000 bytes,
    // which holds 0x80000 - 16. One byte more needs 0x100000, over the capacity of 0xFFF60.
    const Row rows[] = {
        {"zero", default_heap, 0, 0, 0},
        {"above capacity - 16", default_heap, 0x1EFFFF60 - 15, 0, 1},
        {"capacity - 16 needs a block above the capacity", default_heap, 0x1EFFFF60 - 16, 0, 1},
        {"largest amount", default_heap, 0xFFFFFFFF, 0, 1},
        {"whole class-14 block", small_heap, 0x80000 - 16, 0x9FF000B0, 0},
        {"one byte more needs 1 MB", small_heap, 0x80000 - 15, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        init(row.heap.start);
        EXPECT_EQ(alloc(row.amount), row.result);
        EXPECT_EQ(oom_count(), row.oom_count);
        // The peak request is recorded even for refused and zero-byte requests.
        EXPECT_EQ(header(peak_request_at), row.amount);
        if (row.result == 0) {
            EXPECT_TRUE(single_free_block(row.heap)) << "a failed request changes no block";
        }
    }
}

TEST_F(GuestHeap, guest_heap_releases_merge_back_to_one_block) {
    // Three neighbours released in every order: each release meets free
    // neighbours on no side, one side or both.
    std::array<int, 3> order = {0, 1, 2};
    // Starting from the sorted order, next_permutation visits all six orders before it returns
    // false.
    do {
        SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
        init(default_heap.start);
        // The three blocks are 128, 64 and 8192 bytes, that is 100, 17 and 5000 plus 16, rounded
        // up.
        const std::uint32_t blocks[] = {alloc(100), alloc(17), alloc(5000)};
        for (int i : order)
            release(blocks[i]);
        EXPECT_TRUE(single_free_block(default_heap));
        EXPECT_EQ(alloc(1), 0x810000B0u) << "the merged block serves again from its start";
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(GuestHeap, guest_heap_released_block_serves_its_class_again) {
    init(default_heap.start);
    // a is the first block, and its only neighbour in memory is the second 128-byte block, still
    // in use. So the release cannot merge, and a heads class 2, since 128 / 32 = 4 = 2^2. A
    // request of 90 + 16 also rounds up to 128.
    const std::uint32_t a = alloc(100);
    alloc(100);
    release(a);
    EXPECT_EQ(alloc(90), a) << "the freed 128-byte block heads its class";
}

TEST_F(GuestHeap, guest_heap_exports_use_the_guest_convention) {
    drummet::register_heap_exports();
    GuestFunction* alloc_export = drummet::find_base_export("recomp_alloc");
    GuestFunction* free_export = drummet::find_base_export("recomp_free");
    ASSERT_EQ(alloc_export, &recomp_alloc);
    ASSERT_EQ(free_export, &recomp_free);

    init(default_heap.start);
    // 0x11 = 17, plus the 16-byte header, rounds up to the 64-byte block checked below.
    ctx.r4 = 0xDEADBEEF00000011; // only the low 32 bits are the amount
    alloc_export(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF810000B0u);
    EXPECT_EQ(block_size_of(0x810000B0), 64u);

    // Zero in r4 must free nothing.
    ctx.r4 = 0;
    free_export(rdram, &ctx);
    // A's header starts 16 bytes before its memory, at 0x810000A0, and its used byte is at +12.
    EXPECT_EQ(byte(0x810000A0 + 12), 1u) << "freeing 0 leaves the block in use";

    // The full sign-extended address, as a guest register would hold it.
    ctx.r4 = 0xFFFFFFFF810000B0;
    free_export(rdram, &ctx);
    EXPECT_TRUE(single_free_block(default_heap));
}

TEST_F(GuestHeap, guest_heap_host_api_hands_out_guest_memory) {
    init(default_heap.start);
    // The host pointer is rdram plus the guest offset of the memory, so host and guest code see
    // the same block.
    std::uint8_t* memory = drummet::guest_heap_alloc(rdram, 17);
    EXPECT_EQ(memory, rdram + guest_offset(sign_extend_32(0x810000B0)));
    EXPECT_EQ(block_size_of(0x810000B0), 64u);
    drummet::guest_heap_free(rdram, nullptr);
    EXPECT_EQ(header(allocated_at), 64u) << "freeing null changes nothing";
    drummet::guest_heap_free(rdram, memory);
    EXPECT_TRUE(single_free_block(default_heap));
    // Zero-byte requests give null on the host side as well.
    EXPECT_EQ(drummet::guest_heap_alloc(rdram, 0), nullptr);
}

// --- Random run against a model ------------------------------------------

struct Allocation {
    // memory is the guest address handed out, amount the bytes asked for, block_size the expected
    // power-of-two block, and stamp the byte written at both ends of the requested range.
    std::uint32_t memory, amount, block_size;
    std::uint8_t stamp;
};

// Predicts the heap's block size; for example, 49 gives 128. It is reached only for amounts no
// larger than the capacity, so bit_ceil never sees a value above 2^31.
std::uint32_t block_size_for(std::uint32_t amount) { return std::bit_ceil(amount + 16); }

// Fixture that keeps its own record of the live blocks and checks every heap answer against it,
// and periodically the whole heap layout as well.
class GuestHeapModel : public GuestHeap {
protected:
    // Live blocks by header address -> size.
    std::map<std::uint32_t, std::uint32_t> live;
    // The order carries no meaning; remove() swaps the chosen entry with the last one, so dropping
    // a random entry takes constant time.
    std::vector<Allocation> allocations;
    // Must match the heap's allocated counter, which counts whole blocks, headers included.
    std::uint64_t live_bytes = 0;

    // Address of the first block header; area_end is one past the last usable byte, computed in 64
    // bits.
    std::uint32_t area_begin(const HeapCase& heap) const { return heap.start + first_block; }
    std::uint64_t area_end(const HeapCase& heap) const {
        return std::uint64_t{heap.start} + first_block + heap.capacity;
    }

    // Free blocks merge eagerly, so the heap's free blocks are exactly the
    // gaps between live blocks; a request succeeds iff one gap holds its
    // power-of-two block.
    std::uint64_t largest_gap(const HeapCase& heap) const {
        // Gaps are measured in 64 bits: from the area start to each live block in address order,
        // then from the end of the last block to the area end. For example, a single 32-byte block
        // at the start leaves one gap of capacity - 32.
        std::uint64_t largest = 0, cursor = area_begin(heap);
        for (const auto& [block, size] : live) {
            largest = std::max<std::uint64_t>(largest, block - cursor);
            cursor = std::uint64_t{block} + size;
        }
        return std::max(largest, area_end(heap) - cursor);
    }

    ::testing::AssertionResult place(const HeapCase& heap, const Allocation& a) {
        // The header sits 16 bytes before the memory, and end is one past the block.
        const std::uint32_t block = a.memory - 16;
        const std::uint64_t end = std::uint64_t{block} + a.block_size;
        if (a.memory % 16 != 0) return ::testing::AssertionFailure() << "misaligned " << a.memory;
        if (block < area_begin(heap) || end > area_end(heap))
            return ::testing::AssertionFailure() << "outside " << a.memory;
        if (block_size_of(a.memory) != a.block_size)
            return ::testing::AssertionFailure() << "block size at " << a.memory;
        // lower_bound finds the first live block at or after the new header. The new block may not
        // reach that block, and the block before it may not reach past the new header.
        const auto after = live.lower_bound(block);
        if (after != live.end() && after->first < end)
            return ::testing::AssertionFailure() << "overlaps the next block";
        if (after != live.begin() && std::prev(after)->first + std::uint64_t{std::prev(after)->second} > block) {
            return ::testing::AssertionFailure() << "overlaps the previous block";
        }
        live.emplace(block, a.block_size);
        live_bytes += a.block_size;
        allocations.push_back(a);
        // Stamping the first and last requested bytes lets remove() notice any later heap write
        // into memory the caller owns.
        byte(a.memory) = a.stamp;
        byte(a.memory + a.amount - 1) = a.stamp;
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult remove(std::size_t index) {
        const Allocation a = allocations[index];
        // Heap bookkeeping written over a live block shows as a changed stamp, which is checked
        // before the release.
        if (byte(a.memory) != a.stamp || byte(a.memory + a.amount - 1) != a.stamp) {
            return ::testing::AssertionFailure() << "the heap wrote into live memory at " << a.memory;
        }
        release(a.memory);
        // live is keyed by header address, which is the memory address minus 16.
        live.erase(a.memory - 16);
        live_bytes -= a.block_size;
        allocations[index] = allocations.back();
        allocations.pop_back();
        return ::testing::AssertionSuccess();
    }

    // Walks the blocks in memory and the class lists and holds them against
    // the model: blocks tile the area, used blocks are the live ones, no two
    // free blocks touch, and each free block is listed once in its class.
    ::testing::AssertionResult walk(const HeapCase& heap) {
        // Blocks are collected by their offset from the heap start and split into used and free.
        std::map<std::uint32_t, std::uint32_t> used, free;
        std::uint32_t previous = 0;
        std::uint64_t cursor = first_block;
        bool previous_free = false;
        // Each block must start where the previous one ended, and sizes are at least 32. So a
        // chain that loops back fails the cursor check instead of spinning, and the chain ends at
        // a next link of 0.
        for (std::uint32_t at = first_block; at != 0;) {
            const std::uint32_t block = heap.start + at;
            const std::uint32_t size = word(block + 8);
            // The first block's previous link is 0, which is why previous starts at 0.
            if (cursor != at || word(block + 4) != previous || size < 32 || size % 32 != 0) {
                return ::testing::AssertionFailure() << "block list broken at offset " << at;
            }
            const bool is_free = byte(block + 12) == 0;
            // Two free blocks in a row mean a release skipped a merge.
            if (is_free && previous_free) return ::testing::AssertionFailure() << "unmerged free blocks at " << at;
            (is_free ? free : used).emplace(at, size);
            previous = at, previous_free = is_free, cursor = std::uint64_t{at} + size;
            at = word(block);
        }
        // The chain must reach exactly first_block + capacity, so the blocks cover the area with
        // no hole at the end.
        if (cursor != first_block + std::uint64_t{heap.capacity})
            return ::testing::AssertionFailure() << "short tiling";
        std::map<std::uint32_t, std::uint32_t> expected_used;
        for (const auto& [block, size] : live)
            expected_used.emplace(block - heap.start, size);
        if (used != expected_used) return ::testing::AssertionFailure() << "used blocks differ from the live set";
        if (header(allocated_at) != live_bytes)
            return ::testing::AssertionFailure() << "allocated " << header(allocated_at);

        std::size_t listed = 0;
        for (std::uint32_t c = 0; c < 32; ++c) {
            const bool has_head = class_head(c) != 0;
            // A class bit must be set exactly when that class has a head.
            if (has_head != (((header(mask_at) >> c) & 1) != 0))
                return ::testing::AssertionFailure() << "mask bit " << c;
            std::uint32_t back = 0;
            // Lists follow the next free link at +16, and listed counts entries across all
            // classes.
            for (std::uint32_t at = class_head(c); at != 0; at = word(heap.start + at + 16), ++listed) {
                const auto found = free.find(at);
                // A block of size s belongs to class bit_width(s / 32) - 1; for example,
                // 0x1EFFFF60 / 32 = 0xF7FFFB has bit width 24, which gives class 23. The previous
                // free link must name the entry listed before it, or 0 for the head. A count
                // beyond free.size() means some list loops.
                if (found == free.end() || static_cast<std::uint32_t>(std::bit_width(found->second / 32)) - 1 != c ||
                    word(heap.start + at + 20) != back || listed > free.size()) {
                    return ::testing::AssertionFailure() << "class " << c << " lists offset " << at << " wrongly";
                }
                back = at;
            }
        }
        // Every free block found in memory must appear on some list.
        if (listed != free.size()) return ::testing::AssertionFailure() << "free blocks missing from the class lists";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult run(const HeapCase& heap, std::uint32_t seed) {
        // Each run starts from a fresh heap, and the seed makes the sequence of operations
        // repeatable.
        init(heap.start);
        std::mt19937 rng(seed);
        std::uint32_t failures = 0;
        for (int op = 0; op < 100000; ++op) {
            // Allocates about 55% of the time, and always when nothing is live, so a release
            // always has a target.
            if (allocations.empty() || rng() % 100 < 55) {
                const std::uint32_t kind = rng() % 100;
                // About 1% of requests are zero and 2% are drawn up to capacity + 64, so some
                // exceed any block. The rest are 1 to 2^k bytes, with k from 0 to 16.
                std::uint32_t amount = kind == 0  ? 0
                                       : kind < 3 ? 1 + rng() % (heap.capacity + 64)
                                                  : 1 + rng() % (1u << (rng() % 17));
                const std::uint64_t oom_before = oom_count();
                const std::uint32_t memory = alloc(amount);
                if (memory == 0) {
                    // A refusal is a fault only when the amount is nonzero and the model holds a
                    // gap at least as large as the request's block.
                    const bool servable =
                        amount != 0 && amount <= heap.capacity - 16 && largest_gap(heap) >= block_size_for(amount);
                    if (servable)
                        return ::testing::AssertionFailure() << "refused servable " << amount << " at op " << op;
                    // Each refused nonzero request adds exactly one to the out-of-memory count,
                    // and a zero request adds nothing.
                    if (oom_count() != oom_before + (amount != 0)) return ::testing::AssertionFailure() << "oom count";
                    failures += amount != 0;
                } else {
                    // A block served without room shows up in place() as an
                    // overlap or as memory past the heap.
                    if (amount == 0) return ::testing::AssertionFailure() << "served 0 bytes at op " << op;
                    // Stamps run from 1 to 255 and are never 0, so freshly zeroed memory cannot
                    // match one.
                    const auto stamp = static_cast<std::uint8_t>(op % 255 + 1);
                    if (auto result = place(heap, {memory, amount, block_size_for(amount), stamp}); !result) {
                        return result << " at op " << op;
                    }
                }
            } else if (auto result = remove(rng() % allocations.size()); !result) {
                return result << " at op " << op;
            }
            // The full walk runs once every 1000 operations.
            if (op % 1000 == 999) {
                if (auto result = walk(heap); !result) return result << " at op " << op;
            }
        }
        // At least one refusal must happen, or the out-of-memory path went untested.
        if (failures == 0) return ::testing::AssertionFailure() << "the run never ran out of memory";
        // Releasing everything in random order must merge the heap back into its initial single
        // block.
        while (!allocations.empty()) {
            if (auto result = remove(rng() % allocations.size()); !result) return result;
        }
        if (auto result = walk(heap); !result) return result;
        return single_free_block(heap);
    }
};

// Fixed seeds keep both runs reproducible.
TEST_F(GuestHeapModel, guest_heap_random_run_default_heap) { EXPECT_TRUE(run(default_heap, 1234)); }
TEST_F(GuestHeapModel, guest_heap_random_run_small_heap) { EXPECT_TRUE(run(small_heap, 5678)); }

// --- Corrupt bookkeeping and bad frees -----------------------------------

// An exact line of standard error as a death-test pattern.
std::string exactly(const std::string& text) { return "^" + test_support::exactly(text) + "\n$"; }

// Two one-byte allocations: A (block 0x810000A0, memory 0x810000B0), B (block
// 0x810000C0, memory 0x810000D0), then the free rest R at 0x810000E0 (size
// 0x1EFFFF20, class 23, whose head word is at 0x8100005C).
class GuestHeapDamage : public GuestHeap {
protected:
    // Threadsafe death tests run the test again in the child, so SetUp rebuilds the heap and the
    // two allocations there.
    void SetUp() override {
        GuestHeap::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        init(default_heap.start);
        ASSERT_EQ(alloc(1), a);
        ASSERT_EQ(alloc(1), b);
    }
    // From the layout above: A's memory, B's memory and the header of the free rest.
    static constexpr std::uint32_t a = 0x810000B0, b = 0x810000D0, rest = 0x810000E0;
};

TEST_F(GuestHeapDamage, guest_heap_corrupt_links_and_sizes_are_fatal) {
    // The call made after the damage; each row picks the call that reaches the damaged field.
    enum class Then { alloc, free_b };
    struct Row {
        const char* name;
        std::uint32_t address, value;
        Then then;
        const char* message;
    };
    // rest + 8 is the rest's size and rest + 16 and rest + 20 are its free links. 0x8100005C =
    // 0x81000000 + 4 * 23 is the head of class 23. 0x1F000000 is the heap size, one past the last
    // offset, and 0x80 is the mask word's offset inside the header. With size 0x20 the rest no
    // longer reaches the heap's end, so its next link of 0, which marks the last block, is the
    // value reported.
    const Row rows[] = {
        {"next link past the heap", rest, 0x7FFFFFE0, Then::free_b,
         "[heap] Guest heap corrupted: bad next link 0x7FFFFFE0 at guest address 0x810000E0"},
        {"next free link not a multiple of 32", rest + 16, 0x110, Then::free_b,
         "[heap] Guest heap corrupted: bad next free link 0x00000110 at guest address 0x810000F0"},
        {"previous free link at the heap size", rest + 20, 0x1F000000, Then::free_b,
         "[heap] Guest heap corrupted: bad previous free link 0x1F000000 at guest address 0x810000F4"},
        {"class head past the heap", 0x8100005C, 0x40000000, Then::alloc,
         "[heap] Guest heap corrupted: bad class head 0x40000000 at guest address 0x8100005C"},
        {"class head inside the header", 0x8100005C, 0x40, Then::alloc,
         "[heap] Guest heap corrupted: bad class head 0x00000040 at guest address 0x8100005C"},
        {"block size past the heap", rest + 8, 0x7FFFFFE0, Then::alloc,
         "[heap] Guest heap corrupted: bad block size 0x7FFFFFE0 at guest address 0x810000E8"},
        {"block size short of the next block", rest + 8, 0x20, Then::alloc,
         "[heap] Guest heap corrupted: bad next link 0x00000000 at guest address 0x810000E0"},
        {"block size zero", rest + 8, 0, Then::alloc,
         "[heap] Guest heap corrupted: bad block size 0x00000000 at guest address 0x810000E8"},
        {"block size inside the room, not a multiple of 32", rest + 8, 0x1EFFFF10, Then::alloc,
         "[heap] Guest heap corrupted: bad block size 0x1EFFFF10 at guest address 0x810000E8"},
        {"next free link at the last slot before the first block", rest + 16, 0x80, Then::free_b,
         "[heap] Guest heap corrupted: bad next free link 0x00000080 at guest address 0x810000F0"},
    };
    // EXPECT_EXIT applies the damage in a child process, so each row starts from the undamaged
    // SetUp state.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                word(row.address) = row.value;
                if (row.then == Then::alloc)
                    alloc(1);
                else
                    release(b);
            },
            ::testing::ExitedWithCode(1), exactly(row.message));
    }
}

// Each EXPECT_EXIT damages only its own child, so the three cases do not build on each other. In
// the last case, 0xA0 is A's header offset, and 1000 + 16 needs a 1024-byte block. The size read
// at 0x810000A8 is therefore A's 32 bytes.
TEST_F(GuestHeapDamage, guest_heap_inconsistent_class_state_is_fatal) {
    // The mask names class 0, whose head is empty.
    EXPECT_EXIT(
        {
            header(mask_at) |= 1;
            alloc(1);
        },
        ::testing::ExitedWithCode(1),
        exactly("[heap] Guest heap corrupted: bad class head 0x00000000 at guest address 0x81000000"));
    // A listed free block marked in use would be handed out twice.
    EXPECT_EXIT(
        {
            byte(rest + 12) = 1;
            alloc(1);
        },
        ::testing::ExitedWithCode(1),
        exactly("[heap] Guest heap corrupted: bad used flag 0x00000001 at guest address 0x810000EC"));
    // A 32-byte block filed under the largest class would be split as if it
    // were large.
    EXPECT_EXIT(
        {
            release(a);
            header(4 * 23) = 0xA0;
            alloc(1000);
        },
        ::testing::ExitedWithCode(1),
        exactly("[heap] Guest heap corrupted: bad block size 0x00000020 at guest address 0x810000A8"));
}

TEST_F(GuestHeapDamage, guest_heap_bad_frees_are_fatal) {
    struct Row {
        const char* name;
        std::vector<std::uint32_t> frees;
        const char* message;
    };
    // Addresses outside the block area, the 160-byte header included, are refused as outside the
    // heap. Inside the area, anything that is not the memory of a used block is refused as not
    // allocated. In the last row, B merges into the rest and A then merges with both, so B's
    // address ends up inside the one free block.
    const Row rows[] = {
        {"RDRAM", {0x80400000}, "[heap] Invalid free of guest address 0x80400000: outside the heap"},
        {"user segment", {0x00001000}, "[heap] Invalid free of guest address 0x00001000: outside the heap"},
        {"heap header", {0x81000010}, "[heap] Invalid free of guest address 0x81000010: outside the heap"},
        {"past the window", {0xA0000010}, "[heap] Invalid free of guest address 0xA0000010: outside the heap"},
        {"between blocks", {a + 8}, "[heap] Invalid free of guest address 0x810000B8: not an allocated block"},
        {"header of B", {b - 16}, "[heap] Invalid free of guest address 0x810000C0: not an allocated block"},
        {"inside the free rest",
         {rest + 0x1000 + 16},
         "[heap] Invalid free of guest address 0x810010F0: not an allocated block"},
        {"twice", {a, a}, "[heap] Invalid free of guest address 0x810000B0: not an allocated block"},
        {"twice after merging away",
         {b, a, b},
         "[heap] Invalid free of guest address 0x810000D0: not an allocated block"},
    };
    // As above, each sequence of frees runs in its own child.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                for (std::uint32_t address : row.frees)
                    release(address);
            },
            ::testing::ExitedWithCode(1), exactly(row.message));
    }
}

TEST_F(GuestHeapDamage, guest_heap_inner_pointer_of_a_large_block_is_refused) {
    // 0x81000110 is 32-aligned inside a 128-byte block: its "header" is the
    // caller's bytes.
    const std::uint32_t large = alloc(100);
    // 100 + 16 rounds up to 128, so the block takes the start of the rest and its memory is rest +
    // 16 = 0x810000F0.
    ASSERT_EQ(large, rest + 16);
    EXPECT_EXIT(release(large + 32), ::testing::ExitedWithCode(1),
                exactly("[heap] Invalid free of guest address 0x81000110: not an allocated block"));
    // The host-side free of the same inner pointer is refused the same way. In the last case the
    // fake header at 0x81000100 claims next 0x120, previous 0xE0 and size 0x20. But the real block
    // at offset 0xE0 is 0x80 bytes long, so its next link leads to 0x160.
    EXPECT_EXIT(drummet::guest_heap_free(rdram, rdram + guest_offset(sign_extend_32(large + 32))),
                ::testing::ExitedWithCode(1),
                exactly("[heap] Invalid free of guest address 0x81000110: not an allocated block"));
    // Caller bytes that look like a used 32-byte block between its neighbours,
    // except that the block before does not lead to it.
    EXPECT_EXIT(
        {
            word(0x81000100) = 0x120;
            word(0x81000104) = 0xE0;
            word(0x81000108) = 0x20;
            byte(0x8100010C) = 1;
            release(large + 32);
        },
        ::testing::ExitedWithCode(1),
        exactly("[heap] Invalid free of guest address 0x81000110: not an allocated block"));
}

TEST_F(GuestHeap, guest_heap_free_without_a_heap_is_fatal) {
    // The threadsafe style is used as in the damage tests. init runs inside the child, so its
    // unset warning also appears in the child's standard error, ahead of the refusal.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            init(0xA0000000);
            release(0x9FFFFFF0);
        },
        ::testing::ExitedWithCode(1),
        exactly("[heap] The heap is not set up; every allocation will fail\n"
                "[heap] Invalid free of guest address 0x9FFFFFF0: outside the heap"));
}

} // namespace
