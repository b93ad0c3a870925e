// The differential corpus's kernels (fixtures/mips_mods/diff) live-recompiled
// and run, next to the same kernels under qemu-mips in the same run: both
// halves run the corpus's kernel_rounds, which calls each kernel once a
// round (qemu-mips from the libc-free program of
// fixtures/mips_mods/kernel_loop.s), for the same number of rounds. Prints
// both times and their ratio (goal: live at least 3x faster), and the live
// generator's translation speed over the same mod in guest instructions per
// second (goal: at least 5 million). Without qemu-user the qemu half is
// skipped with a line saying so. Figures go to standard error; standard
// output, where the front end reports each tail call, and qemu's, go to
// /dev/null.

#include "mod_corpus.h"

#include "pellarin/live_generator.h"
#include "pellarin/recompile_function.h"
#include "recomp.h"

#include "drummet/guest_memory.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string folder = MIPS_MODS_FIXTURES "/diff";
constexpr long rounds = 300000; // the word `rounds` of kernel_loop.s
constexpr std::uint32_t buffer_address = 0x80400000;
constexpr std::uint32_t stack_top = 0x80500000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::size_t function_named(const Pellarin::RecompProgram& program, const std::string& name) {
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        if (program.functions[i].name == name) return i;
    }
    std::fprintf(stderr, "no function %s in the corpus\n", name.c_str());
    std::exit(1);
}

Pellarin::LiveGeneratorOutput recompile(const Pellarin::RecompProgram& program,
                                        const Pellarin::LiveGeneratorInputs& inputs) {
    Pellarin::LiveGenerator generator(program.functions.size(), inputs);
    // The live path writes no text, so one stream serves every function.
    std::ostringstream text;
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        if (!Pellarin::recompile_function_entry(generator, program, i, text, {}, true)) break;
    }
    Pellarin::LiveGeneratorOutput output;
    generator.finish(output);
    return output;
}

} // namespace

int main() {
#ifdef __linux__
    // Both halves on the processor this one started on, qemu's process
    // included: on a shared or virtual machine processors differ in speed,
    // and a ratio of two halves run on different ones would show that.
    if (const int cpu = sched_getcpu(); cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
#endif
    if (!std::freopen("/dev/null", "w", stdout)) {
        std::fprintf(stderr, "cannot silence standard output\n");
        return 1;
    }
    Pellarin::configure_instruction_decoder();
    Pellarin::RecompProgram program = mod_corpus::load_program(folder);
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    if (!memory) {
        std::fprintf(stderr, "no guest memory\n");
        return 1;
    }
    const std::vector<std::uint32_t> section_addresses = mod_corpus::lay_out_sections(program, memory.rdram());
    Pellarin::LiveGeneratorInputs inputs;
    inputs.local_section_addresses = section_addresses.data();
    inputs.reference_section_addresses = section_addresses.data();
    inputs.switch_error = &switch_error;
    // As the mod loader does: every recompilation's code comes from one pool.
    Pellarin::JitMemoryPool memory_pool;
    inputs.memory_pool = &memory_pool;

    // Translation: the whole mod, over and over, the best of three batches.
    std::size_t words = 0;
    for (const Pellarin::RecompFunction& function : program.functions)
        words += function.words.size();
    const int translations = 200;
    double best = 1e30;
    Pellarin::LiveGeneratorOutput output;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = Clock::now();
        for (int i = 0; i < translations; ++i)
            output = recompile(program, inputs);
        best = std::min(best, seconds_since(start));
    }
    if (!output.good) {
        std::fprintf(stderr, "the corpus did not recompile\n");
        return 1;
    }
    const double per_second = static_cast<double>(words) * translations / best;
    std::fprintf(stderr, "translation: %zu guest instructions, %.1f million per second (goal: 5)\n", words,
                 per_second / 1e6);

    // Execution: kernel_rounds, as kernel_loop.s calls it.
    Pellarin::GeneratedFunction* kernel_rounds = output.function_entries[function_named(program, "kernel_rounds")];
    GuestContext ctx;
    init_guest_context(&ctx);
    std::uint8_t* rdram = memory.rdram();
    const auto run_live = [&] {
        ctx.r29 = sign_extend_32(stack_top);
        ctx.r4 = rounds;
        ctx.r5 = sign_extend_32(buffer_address);
        const auto start = Clock::now();
        kernel_rounds(rdram, &ctx);
        const double seconds = seconds_since(start);
        // The last call, dense_switch(5), gives twice(twice(5)); the frame is gone.
        if (ctx.r2 != 23 || ctx.r29 != sign_extend_32(stack_top)) {
            std::fprintf(stderr, "kernel_rounds ended with v0 %lld and sp 0x%llX\n", static_cast<long long>(ctx.r2),
                         static_cast<unsigned long long>(ctx.r29));
            std::exit(1);
        }
        return seconds;
    };

    const bool with_qemu = std::system("command -v qemu-mips > /dev/null 2>&1") == 0;
    const std::string command = "qemu-mips " + folder + "/kernel_loop";
    const auto run_qemu = [&]() -> double {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "%s failed\n", command.c_str());
            std::exit(1);
        }
        return seconds_since(start);
    };
    // Both halves run in turns, so that a machine whose speed drifts (a
    // shared or throttled host) weighs on both alike; medians are quoted.
    constexpr int turns = 5;
    std::vector<double> live_times, qemu_times;
    for (int turn = 0; turn < turns; ++turn) {
        live_times.push_back(run_live());
        if (with_qemu) qemu_times.push_back(run_qemu());
    }
    const auto median = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const double live_seconds = median(live_times);
    std::fprintf(stderr, "live code: %ld rounds in %.3f s (median of %d)\n", rounds, live_seconds, turns);
    if (!with_qemu) {
        std::fprintf(stderr, "qemu half skipped: qemu-mips is not installed (scripts/install-deps.sh --fixtures)\n");
        return 0;
    }
    const double qemu_seconds = median(qemu_times);
    std::fprintf(stderr, "qemu-mips: %ld rounds in %.3f s (median of %d)\n", rounds, qemu_seconds, turns);
    std::fprintf(stderr, "live code is %.2fx as fast as qemu-mips (goal: 3x)\n", qemu_seconds / live_seconds);
    return 0;
}
