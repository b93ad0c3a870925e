// Where generated code lives and how the host sees it: the pages of a block
// are read-execute and the view they were written through is not
// executable (as /proc/self/maps reports them); a C++ exception thrown below
// generated frames reaches the C++ caller above them, as a guest thread
// unwinds at shutdown; and a freed block's frames leave the host unwinder.

#include "live_harness.h"
#include "mips_words.h"

#include "pellarin/recomp_program.h"
#include "pellarin/recompile_function.h"
#include "pellarin/shim_function.h"
#include "sorvath/threads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace mips_words;
using live_harness::Guest;
using live_harness::recompile_program;

namespace {

constexpr std::uint32_t B = 0x80000000;

struct Mapping {
    std::uintptr_t begin = 0, end = 0;
    std::string permissions;
    std::string inode;
    std::string path;
};

std::vector<Mapping> read_maps() {
    std::vector<Mapping> maps;
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Mapping m;
        std::string range, offset, device;
        fields >> range >> m.permissions >> offset >> device >> m.inode;
        std::getline(fields >> std::ws, m.path);
        const auto dash = range.find('-');
        m.begin = std::stoull(range.substr(0, dash), nullptr, 16);
        m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        maps.push_back(std::move(m));
    }
    return maps;
}

bool writable(const Mapping& m) { return m.permissions[1] == 'w'; }
bool executable(const Mapping& m) { return m.permissions[2] == 'x'; }

// Checks that the pages of [code, code + size) are read-execute only and
// that every other view of the same memory object is not executable.
void expect_read_execute_only(const std::uint8_t* code, std::size_t size) {
    const auto maps = read_maps();
    const auto begin = reinterpret_cast<std::uintptr_t>(code);
    const Mapping* holder = nullptr;
    for (const Mapping& m : maps) {
        if (m.begin <= begin && begin + size <= m.end) holder = &m;
    }
    ASSERT_NE(holder, nullptr) << "no single mapping holds the block";
    EXPECT_EQ(holder->permissions.substr(0, 3), "r-x") << holder->path;
    ASSERT_NE(holder->inode, "0") << "the block is not a shared memory object";
    int views = 0;
    for (const Mapping& m : maps) {
        if (m.inode != holder->inode || m.path != holder->path || m.begin == holder->begin) continue;
        ++views;
        EXPECT_TRUE(writable(m)) << m.permissions;
        EXPECT_FALSE(executable(m)) << m.permissions;
    }
    EXPECT_GE(views, 1) << "no write view found beside " << holder->path;
}

// f0 calls f1, which jumps to itself: the runtime's pause_self serves such a
// thread and unwinds it with thread_terminated when the program stops.
Pellarin::RecompProgram paused_thread_program() {
    ProgramBuilder builder(B);
    builder.add_function("outer", {jal(B + 0x10), nop, jr(ra), nop});
    builder.add_function("paused", {j(B + 0x10), nop});
    return std::move(builder.program());
}

int pauses = 0;
[[noreturn]] void terminating_pause(std::uint8_t*) {
    ++pauses;
    throw sorvath::thread_terminated{};
}

Pellarin::LiveGeneratorInputs pausing_inputs() {
    Pellarin::LiveGeneratorInputs inputs;
    inputs.pause_self = &terminating_pause;
    return inputs;
}

// Calls `entry` with values live across the call in callee-saved registers,
// and answers whether thread_terminated arrived and those values survived.
__attribute__((noinline)) bool unwinds_to_caller(Pellarin::GeneratedFunction* entry, Guest& guest, std::uint64_t seed) {
    volatile std::uint64_t s = seed;
    std::uint64_t a = s * 3, b = s * 5, c = s * 7, d = s * 11, e = s * 13;
    bool caught = false;
    try {
        entry(guest.rdram(), &guest.ctx);
    } catch (const sorvath::thread_terminated&) {
        caught = true;
    }
    return caught && a + b + c + d + e == seed * 39;
}

// The host unwinder's own lookup: the start of the function whose frame
// description covers the instruction after `code`'s first byte, or null.
struct UnwindBases {
    void* tbase;
    void* dbase;
    void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, UnwindBases* bases);

void* frame_function(Pellarin::GeneratedFunction* code) {
    UnwindBases bases{};
    if (_Unwind_Find_FDE(reinterpret_cast<std::uint8_t*>(code) + 1, &bases) == nullptr) return nullptr;
    return bases.func;
}

// Like recompile_program, but only the functions marked in `planned` are
// planned: the first planned one has the generator write the code into
// executable memory, where it runs; a function begun without a plan had no
// room kept for it, so the code written so far moves to a heap buffer first
// and is copied into executable memory when placed.
Pellarin::LiveGeneratorOutput recompile_planning(const Pellarin::RecompProgram& program,
                                                 const Pellarin::LiveGeneratorInputs& inputs,
                                                 const std::vector<bool>& planned) {
    Pellarin::configure_instruction_decoder();
    Pellarin::LiveGenerator generator(program.functions.size(), inputs);
    testing::internal::CaptureStdout();
    std::ostringstream text;
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        if (planned[i]) generator.plan_function(program, i);
        if (!Pellarin::recompile_function(generator, program, i, text, {}, true, Pellarin::front_end_checks_by_default,
                                          Pellarin::TextOutput::none)) {
            break;
        }
    }
    testing::internal::GetCapturedStdout();
    Pellarin::LiveGeneratorOutput output;
    generator.finish(output);
    return output;
}

} // namespace

TEST(jit_memory, code_written_where_it_runs_or_moved_out_on_the_way_is_placed_whole) {
    struct Case {
        const char* name;
        std::vector<bool> planned; // outer, paused
    };
    const Case cases[] = {
        {"both planned: written where it runs", {true, true}},
        {"the callee begun without a plan: the caller's code moves out first", {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool from_pool : {false, true}) {
            SCOPED_TRACE(from_pool ? "from a pool" : "memory of its own");
            Pellarin::JitMemoryPool pool;
            Pellarin::LiveGeneratorInputs inputs = pausing_inputs();
            if (from_pool) inputs.memory_pool = &pool;
            const auto output = recompile_planning(paused_thread_program(), inputs, c.planned);
            ASSERT_TRUE(output.good);
            expect_read_execute_only(output.code.code(), output.code.size());
            for (Pellarin::GeneratedFunction* entry : output.function_entries) {
                EXPECT_EQ(frame_function(entry), reinterpret_cast<void*>(entry));
            }
            Guest guest;
            pauses = 0;
            EXPECT_TRUE(unwinds_to_caller(output.function_entries[0], guest, 777));
            EXPECT_EQ(pauses, 1);
        }
    }
}

TEST(jit_memory, blocks_of_a_pool_never_share_bytes_as_they_come_and_go) {
    // Blocks of several sizes, each written into room beyond its code and
    // shrunk to it, some freed and others made in the gaps: every live
    // block keeps bytes of its own, and its function still counts right.
    Pellarin::JitMemoryPool pool;
    Pellarin::LiveGeneratorInputs inputs;
    inputs.memory_pool = &pool;
    struct Live {
        int additions;
        Pellarin::LiveGeneratorOutput output;
    };
    std::vector<Live> live;
    const auto make = [&](int additions) {
        std::vector<std::uint32_t> words;
        for (int i = 0; i < additions; ++i)
            words.push_back(addiu(v1, v1, 1));
        words.push_back(jr(ra));
        words.push_back(nop);
        ProgramBuilder builder(B);
        builder.add_function("count", words);
        live.push_back({additions, recompile_program(builder.program(), inputs)});
        ASSERT_TRUE(live.back().output.good) << additions;
    };
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        for (std::size_t i = 0; i < live.size(); ++i) {
            const std::uint8_t* a = live[i].output.code.code();
            for (std::size_t j = i + 1; j < live.size(); ++j) {
                const std::uint8_t* b = live[j].output.code.code();
                EXPECT_TRUE(a + live[i].output.code.size() <= b || b + live[j].output.code.size() <= a)
                    << "blocks of " << live[i].additions << " and " << live[j].additions << " additions share bytes";
            }
            Guest guest;
            guest.ctx.r3 = 0;
            guest.call(live[i].output.function_entries[0]);
            EXPECT_EQ(guest.ctx.r3, static_cast<std::uint64_t>(live[i].additions));
        }
    };
    for (const int additions : {3, 400, 7, 300, 1, 90})
        make(additions);
    check("all made");
    // Three neighbours go, the middle one last, so that its bytes join the
    // free bytes on both sides.
    live.erase(live.begin() + 3); // 300
    live.erase(live.begin() + 1); // 400
    live.erase(live.begin() + 1); // 7
    check("three freed");
    for (const int additions : {5, 20, 120, 2})
        make(additions);
    check("the gap filled");
}

TEST(jit_memory, generated_blocks_are_read_execute_and_their_write_view_is_not_executable) {
    ProgramBuilder builder(B);
    builder.add_function("f", {jr(ra), nop});
    std::string log;
    const auto output = recompile_program(builder.program(), {}, &log);
    ASSERT_TRUE(output.good) << log;
    expect_read_execute_only(output.code.code(), output.code.size());

    auto shim = Pellarin::create_shim_function([](std::uint8_t*, GuestContext*, std::uint64_t) {}, 1);
    ASSERT_TRUE(shim);
    expect_read_execute_only(shim->code.code(), shim->code.size());

    for (const Mapping& m : read_maps()) {
        EXPECT_FALSE(writable(m) && executable(m)) << m.permissions << " " << m.path;
    }
}

TEST(jit_memory, an_exception_from_a_callee_passes_two_generated_frames_to_the_caller) {
    std::string log;
    const auto output = recompile_program(paused_thread_program(), pausing_inputs(), &log);
    ASSERT_TRUE(output.good) << log;
    Guest guest;
    pauses = 0;
    EXPECT_TRUE(unwinds_to_caller(output.function_entries[0], guest, 1234567));
    EXPECT_EQ(pauses, 1);
}

TEST(jit_memory, each_function_has_its_own_frame_and_a_freed_blocks_frames_are_withdrawn) {
    // The same program again and again, each block freed before the next is
    // made, so the host hands out the same pages: the unwinder must find each
    // new block's own frames and none of a freed one.
    const std::uint8_t* first_address = nullptr;
    int same_address = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<Pellarin::GeneratedFunction*> entries;
        {
            std::string log;
            const auto output = recompile_program(paused_thread_program(), pausing_inputs(), &log);
            ASSERT_TRUE(output.good) << log;
            if (round == 0) first_address = output.code.code();
            if (round > 0 && output.code.code() == first_address) ++same_address;
            entries = output.function_entries;
            for (Pellarin::GeneratedFunction* entry : entries) {
                EXPECT_EQ(frame_function(entry), reinterpret_cast<void*>(entry));
            }
            Guest guest;
            EXPECT_TRUE(unwinds_to_caller(entries[0], guest, 99 + round));
        }
        for (Pellarin::GeneratedFunction* entry : entries) {
            EXPECT_EQ(frame_function(entry), nullptr);
        }
    }
    EXPECT_GT(same_address, 0) << "no block reused the first one's address; the re-registration went unchecked";
}

TEST(jit_memory, blocks_of_one_pool_live_side_by_side_reuse_freed_bytes_and_outlive_the_pool) {
    std::optional<Pellarin::JitMemoryPool> pool(std::in_place);
    Pellarin::LiveGeneratorInputs inputs = pausing_inputs();
    inputs.memory_pool = &*pool;
    std::string log;
    auto first = recompile_program(paused_thread_program(), inputs, &log);
    ASSERT_TRUE(first.good) << log;
    auto second = recompile_program(paused_thread_program(), inputs, &log);
    ASSERT_TRUE(second.good) << log;
    const std::uint8_t* a = first.code.code();
    const std::uint8_t* b = second.code.code();
    EXPECT_TRUE(a + first.code.size() <= b || b + second.code.size() <= a) << "two live blocks share bytes";
    expect_read_execute_only(a, first.code.size());
    expect_read_execute_only(b, second.code.size());

    // The second block's bytes go back to the pool and the next block takes
    // them (with the free bytes after them, as a block is written into room
    // beyond its code and then shrunk to it): the unwinder must see the new
    // block's frames, not the old ones.
    ASSERT_LT(a, b);
    const std::vector<Pellarin::GeneratedFunction*> freed = second.function_entries;
    second = Pellarin::LiveGeneratorOutput();
    for (Pellarin::GeneratedFunction* entry : freed) {
        EXPECT_EQ(frame_function(entry), nullptr);
    }
    auto third = recompile_program(paused_thread_program(), inputs, &log);
    ASSERT_TRUE(third.good) << log;
    EXPECT_EQ(third.code.code(), b) << "the pool did not reuse the freed bytes; the re-registration went unchecked";

    pool.reset();
    for (const auto* output : {&first, &third}) {
        for (Pellarin::GeneratedFunction* entry : output->function_entries) {
            EXPECT_EQ(frame_function(entry), reinterpret_cast<void*>(entry));
        }
        Guest guest;
        pauses = 0;
        EXPECT_TRUE(unwinds_to_caller(output->function_entries[0], guest, 4321));
        EXPECT_EQ(pauses, 1);
    }
}
