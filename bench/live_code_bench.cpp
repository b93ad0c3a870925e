// The live generator's speed on code as mods have it, next to qemu-mips in
// the same run.
//
// Execution: each kernel of the differential corpus's mod
// (fixtures/mips_mods/diff) that the bench loops over is live-recompiled and
// run, and run under qemu-mips, for the same calls the same number of times:
// the corpus's kernel_rounds mix (kernel_rounds.s), and the loops of
// kernel_repeats.s, one per kernel of mod_kernels.c and per build (-O0,
// -O2). Under qemu-mips they run from the libc-free program kernel_loop
// (kernel_loop.s), which picks a loop by its place in repeat_table. Both
// halves take turns on one processor; medians are quoted, and the median
// start-up of qemu-mips running nothing is taken off its times. Prints each
// kernel's ratio, their median and the goals: every kernel at least 2x,
// the median at least 3x. Without qemu-user the qemu half is skipped with a
// line saying so.
//
// Translation, in guest instructions per second: the differential corpus's
// mod, and a mod of many small functions (fixtures/mips_mods/many), both in
// this warm process, the best of a few batches; and the many small
// functions once more as the first load in a process: the bench starts
// itself again (--first-load) for one recompilation from a fresh process,
// with everything the mod loader pays the first time (the decoder's tables,
// the memory pool's first block, mapped and backed, the generator's first
// heap pages, the unwind and fault registration; the pool object is made
// before the clock starts, as the mod system makes it when the program
// starts, but it maps nothing until code is placed). Goals: 5 million warm,
// 2 million on the first load.
//
// Figures go to standard error; standard output, where the front end reports
// each tail call, and qemu's, go to /dev/null.
//
// For a profile: live_code_bench --perf <kernel> (a name as the table prints
// it) runs only that kernel's live half, for ten turns, after writing the
// generated code and its functions' places as perf shows them (in the
// temporary folder), for `perf record` and `perf report` next to a listing.

#include "mod_corpus.h"

#include "drummet/guest_memory.h"
#include "drummet/mod_code.h"
#include "pellarin/live_generator.h"
#include "pellarin/recompile_function.h"
#include "recomp.h"

#ifdef __linux__
#include <sched.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string corpus_folder = MIPS_MODS_FIXTURES "/diff";
const std::string many_folder = MIPS_MODS_FIXTURES "/many";
constexpr const char* first_load_argument = "--first-load";
constexpr long rounds = 300000; // the word `rounds` of kernel_loop.s
constexpr std::uint32_t buffer_address = 0x80400000;
constexpr std::uint32_t stack_top = 0x80500000;
constexpr int turns = 5;
constexpr int first_loads = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::size_t guest_words(const Pellarin::RecompProgram& program) {
    std::size_t words = 0;
    for (const Pellarin::RecompFunction& function : program.functions)
        words += function.words.size();
    return words;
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

// What the mod loader does with a code mod once its symbols are read: the
// code handle over the runtime's entries, its code from the loader's pool,
// then the fault watch over the placed functions. False when the mod did
// not recompile.
bool load_like_the_mod_loader(const Pellarin::RecompProgram& program, const Pellarin::JitMemoryPool& pool) {
    drummet::LiveRecompilerCodeHandle handle(program, drummet::make_runtime_entry_table(0), {}, {}, {}, false, &pool);
    if (!handle.is_open()) {
        std::fprintf(stderr, "the mod of many functions did not recompile: %s\n", handle.failure().c_str());
        return false;
    }
    std::vector<std::uint32_t> addresses;
    addresses.reserve(program.functions.size());
    for (const Pellarin::RecompFunction& function : program.functions)
        addresses.push_back(function.ram_address);
    handle.watch_for_faults("bench", "1.0.0", program, addresses);
    return true;
}

// The child's half of the first-load figure: the seconds of one load of
// the many functions' mod, on standard output, which the parent reads. The
// symbol file is read before the clock starts: that is opening the mod,
// not recompiling it. So is the pool object made before, as the mod system
// makes it when the program starts; its memory is mapped by the first load.
int first_load(int figure_output) {
    const Pellarin::RecompProgram program = mod_corpus::load_program(many_folder);
    const Pellarin::JitMemoryPool pool;
    const auto start = Clock::now();
    Pellarin::configure_instruction_decoder();
    const bool loaded = load_like_the_mod_loader(program, pool);
    const double seconds = seconds_since(start);
    if (!loaded) return 1;
    return dprintf(figure_output, "%.9f\n", seconds) > 0 ? 0 : 1;
}

// Seconds of one first load, from a new process of this program; a
// negative value when the child failed.
double first_load_in_new_process(const std::string& self) {
    const std::string command = "'" + self + "' " + first_load_argument;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return -1.0;
    double seconds = -1.0;
    if (std::fscanf(child, "%lf", &seconds) != 1) seconds = -1.0;
    return pclose(child) == 0 ? seconds : -1.0;
}

std::string own_path(const char* argv0) {
#ifdef __linux__
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) return std::string(path, static_cast<std::size_t>(length));
#endif
    return argv0;
}

// One kernel loop: its guest function and how qemu-mips is told to run it.
struct Kernel {
    std::string name;
    Pellarin::GeneratedFunction* live = nullptr;
    std::string qemu_argument; // empty: kernel_rounds
};

// Where the generated code lies in the file it is mapped from, through
// which perf names its samples (the file and an offset in it), or the
// address itself when it is mapped from no file.
std::uintptr_t place_as_perf_shows_it(const std::uint8_t* code) {
    const auto address = reinterpret_cast<std::uintptr_t>(code);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::uintptr_t start = 0, end = 0, offset = 0;
        char dash = 0;
        std::string permissions, device, inode, path;
        fields >> std::hex >> start >> dash >> end >> permissions >> offset >> device >> inode >> path;
        if (address >= start && address < end) return path.empty() ? address : offset + (address - start);
    }
    return address;
}

// For a profile of the generated code: its bytes, and each function's place
// as perf shows it, in the temporary folder; and perf's own map of the
// functions for code mapped from no file.
void write_code_for_perf(const Pellarin::RecompProgram& program, const Pellarin::LiveGeneratorOutput& output) {
    const std::uint8_t* code = output.code.code();
    const std::uintptr_t code_place = place_as_perf_shows_it(code);
    std::vector<std::pair<std::uintptr_t, std::string>> entries;
    for (std::size_t i = 0; i < output.function_entries.size(); ++i) {
        if (output.function_entries[i] == nullptr) continue;
        const std::uintptr_t offset =
            reinterpret_cast<std::uintptr_t>(output.function_entries[i]) - reinterpret_cast<std::uintptr_t>(code);
        entries.emplace_back(offset, program.functions[i].name);
    }
    std::sort(entries.begin(), entries.end());
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(getpid());
    const std::filesystem::path bytes_path = folder / ("live_code_bench-" + pid + ".bin");
    const std::filesystem::path places_path = folder / ("live_code_bench-" + pid + ".txt");
    std::ofstream(bytes_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(code), static_cast<std::streamsize>(output.code.size()));
    std::ofstream places(places_path);
    std::ofstream perf_map(folder / ("perf-" + pid + ".map"));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uintptr_t size =
            (i + 1 < entries.size() ? entries[i + 1].first : output.code.size()) - entries[i].first;
        places << std::hex << "0x" << code_place + entries[i].first << ' ' << entries[i].second << '\n';
        perf_map << std::hex << reinterpret_cast<std::uintptr_t>(code) + entries[i].first << ' ' << size << ' '
                 << entries[i].second << '\n';
    }
    std::fprintf(stderr,
                 "generated code: %s, its functions' places as perf shows them: %s; disassemble with\n"
                 "  objdump -D -b binary -m i386:x86-64 --adjust-vma=0x%llx %s\n",
                 bytes_path.string().c_str(), places_path.string().c_str(), static_cast<unsigned long long>(code_place),
                 bytes_path.string().c_str());
}

// Execution: kernel_rounds, as kernel_loop.s calls it without an argument,
// then the loops of repeat_table in its order, which is theirs in the mod.
// Empty when the corpus has no kernel_rounds.
std::vector<Kernel> bench_kernels(const Pellarin::RecompProgram& program, const Pellarin::LiveGeneratorOutput& output) {
    std::vector<Kernel> kernels;
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        if (program.functions[i].name == "kernel_rounds")
            kernels.push_back({"kernel_rounds", output.function_entries[i], {}});
    }
    if (kernels.empty()) {
        std::fprintf(stderr, "no kernel_rounds in the corpus\n");
        return {};
    }
    std::vector<std::size_t> repeats;
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        if (program.functions[i].name.starts_with("repeat_")) repeats.push_back(i);
    }
    std::sort(repeats.begin(), repeats.end(), [&](std::size_t a, std::size_t b) {
        return program.functions[a].ram_address < program.functions[b].ram_address;
    });
    for (std::size_t place = 0; place < repeats.size(); ++place) {
        const std::size_t i = repeats[place];
        kernels.push_back({program.functions[i].name.substr(7), output.function_entries[i], std::to_string(place)});
    }
    return kernels;
}

// Seconds of one live run of a kernel loop, and its v0.
double run_live(const Kernel& kernel, std::uint8_t* rdram, std::int64_t& result) {
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r29 = sign_extend_32(stack_top);
    ctx.r4 = rounds;
    ctx.r5 = sign_extend_32(buffer_address);
    const auto start = Clock::now();
    kernel.live(rdram, &ctx);
    const double seconds = seconds_since(start);
    if (ctx.r29 != sign_extend_32(stack_top)) {
        std::fprintf(stderr, "%s left sp at 0x%llX\n", kernel.name.c_str(), static_cast<unsigned long long>(ctx.r29));
        std::exit(1);
    }
    result = ctx.r2;
    return seconds;
}

// --perf: the named kernel's live half alone, ten turns, with the code written out.
int profile(const std::string& name, const Pellarin::RecompProgram& program,
            const Pellarin::LiveGeneratorOutput& output, std::uint8_t* rdram) {
    if (!output.good) {
        std::fprintf(stderr, "the corpus did not recompile\n");
        return 1;
    }
    for (const Kernel& kernel : bench_kernels(program, output)) {
        if (kernel.name != name) continue;
        write_code_for_perf(program, output);
        std::vector<double> times;
        for (int turn = 0; turn < 10; ++turn) {
            std::int64_t result = 0;
            times.push_back(run_live(kernel, rdram, result));
        }
        std::fprintf(stderr, "%s: %.3f s live (median of %zu)\n", name.c_str(), median(times), times.size());
        return 0;
    }
    std::fprintf(stderr, "no kernel %s\n", name.c_str());
    return 1;
}

// The exit status of a command, or -1 when it did not exit.
int exit_status(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv) {
    // A first-load child gives its figure on the standard output it was
    // given, kept aside here: its front end writes to standard output too,
    // which is silenced below.
    const bool child = argc == 2 && std::strcmp(argv[1], first_load_argument) == 0;
    const std::string profiled = argc == 3 && std::strcmp(argv[1], "--perf") == 0 ? argv[2] : "";
    const int figure_output = child ? dup(STDOUT_FILENO) : -1;
#ifdef __linux__
    // Both halves on the processor this one started on, qemu's process
    // included: on a shared or virtual machine processors differ in speed,
    // and a ratio of two halves run on different ones would show that.
    if (const int cpu = sched_getcpu(); !child && cpu >= 0) {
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
    if (child) return first_load(figure_output);

    // The first load before this process has recompiled anything itself.
    const std::string self = own_path(argv[0]);
    std::vector<double> first_load_seconds;
    for (int i = 0; profiled.empty() && i < first_loads; ++i) {
        const double seconds = first_load_in_new_process(self);
        if (seconds < 0) {
            std::fprintf(stderr, "the first load in a new process failed\n");
            return 1;
        }
        first_load_seconds.push_back(seconds);
    }

    Pellarin::configure_instruction_decoder();
    Pellarin::RecompProgram program = mod_corpus::load_program(corpus_folder);
    const Pellarin::RecompProgram many = mod_corpus::load_program(many_folder);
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

    // Translation, warm: each mod over and over, the best of three batches.
    const auto best_batch = [](int translations, const auto& translate) {
        double best = 1e30;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto start = Clock::now();
            for (int i = 0; i < translations; ++i)
                translate();
            best = std::min(best, seconds_since(start) / translations);
        }
        return best;
    };
    Pellarin::LiveGeneratorOutput output;
    if (!profiled.empty()) return profile(profiled, program, recompile(program, inputs), memory.rdram());
    const double corpus_seconds = best_batch(200, [&] { output = recompile(program, inputs); });
    if (!output.good) {
        std::fprintf(stderr, "the corpus did not recompile\n");
        return 1;
    }
    bool many_loaded = true;
    const double many_seconds =
        best_batch(200, [&] { many_loaded = load_like_the_mod_loader(many, memory_pool) && many_loaded; });
    if (!many_loaded) return 1;
    const std::size_t corpus_words = guest_words(program);
    const std::size_t many_words = guest_words(many);
    const double first_seconds = median(first_load_seconds);
    std::fprintf(stderr, "translation, in millions of guest instructions per second:\n");
    std::fprintf(stderr, "  differential corpus (%zu functions, %zu instructions), warm:   %6.2f\n",
                 program.functions.size(), corpus_words, corpus_words / corpus_seconds / 1e6);
    std::fprintf(stderr, "  many small functions (%zu functions, %zu instructions), warm:  %6.2f (goal: 5)\n",
                 many.functions.size(), many_words, many_words / many_seconds / 1e6);
    std::fprintf(stderr, "  the same, first load in a new process (%.1f ms, median of %d): %6.2f (goal: 2)\n",
                 first_seconds * 1e3, first_loads, many_words / first_seconds / 1e6);

    const std::vector<Kernel> kernels = bench_kernels(program, output);
    if (kernels.empty()) return 1;
    std::uint8_t* rdram = memory.rdram();
    const bool with_qemu = std::system("command -v qemu-mips > /dev/null 2>&1") == 0;
    const std::string qemu = "qemu-mips " + corpus_folder + "/kernel_loop";
    // Seconds of one qemu run, which must exit with `status`.
    const auto run_qemu = [&](const std::string& argument, int status) {
        const auto start = Clock::now();
        const int got = exit_status(qemu + " " + argument);
        const double seconds = seconds_since(start);
        if (got != status) {
            std::fprintf(stderr, "%s %s exited with %d, not %d\n", qemu.c_str(), argument.c_str(), got, status);
            std::exit(1);
        }
        return seconds;
    };
    // A place past repeat_table: qemu-mips starts, runs nothing, exits 255.
    const std::string nothing = std::to_string(kernels.size() - 1);

    std::fprintf(stderr, "%-22s %10s %10s %8s\n", "kernel", "live s", "qemu s", "ratio");
    std::vector<double> ratios;
    std::vector<double> start_up_times;
    std::string worst;
    double worst_ratio = 1e30;
    for (const Kernel& kernel : kernels) {
        // Both halves in turns, so that a machine whose speed drifts (a
        // shared or throttled host) weighs on both alike.
        std::vector<double> live_times, qemu_times;
        for (int turn = 0; turn < turns; ++turn) {
            std::int64_t result = 0;
            live_times.push_back(run_live(kernel, rdram, result));
            // The last call of kernel_rounds, dense_switch(5), gives
            // twice(twice(5)); a loop of kernel_loop exits with its result's
            // low byte.
            if (kernel.qemu_argument.empty() && result != 23) {
                std::fprintf(stderr, "kernel_rounds ended with v0 %lld\n", static_cast<long long>(result));
                return 1;
            }
            if (!with_qemu) continue;
            qemu_times.push_back(
                run_qemu(kernel.qemu_argument, kernel.qemu_argument.empty() ? 0 : static_cast<int>(result & 0xFF)));
            start_up_times.push_back(run_qemu(nothing, 255));
        }
        const double live_seconds = median(live_times);
        if (!with_qemu) {
            std::fprintf(stderr, "%-22s %10.3f\n", kernel.name.c_str(), live_seconds);
            continue;
        }
        const double qemu_seconds = median(qemu_times) - median(start_up_times);
        const double ratio = qemu_seconds / live_seconds;
        ratios.push_back(ratio);
        if (ratio < worst_ratio) {
            worst_ratio = ratio;
            worst = kernel.name;
        }
        std::fprintf(stderr, "%-22s %10.3f %10.3f %7.2fx\n", kernel.name.c_str(), live_seconds, qemu_seconds, ratio);
    }
    std::fprintf(stderr, "(medians of %d turns; kernel_rounds runs %ld rounds)\n", turns, rounds);
    if (!with_qemu) {
        std::fprintf(stderr, "qemu half skipped: qemu-mips is not installed (scripts/install-deps.sh --fixtures)\n");
        return 0;
    }
    std::fprintf(stderr, "qemu-mips start-up, taken off each of its times: %.3f s (median of %zu)\n",
                 median(start_up_times), start_up_times.size());
    std::fprintf(stderr, "live code is %.2fx as fast as qemu-mips over the median of %zu kernels (goal: 3x)\n",
                 median(ratios), ratios.size());
    std::fprintf(stderr, "slowest kernel: %s at %.2fx (goal: every kernel at least 2x)\n", worst.c_str(), worst_ratio);
    return 0;
}
