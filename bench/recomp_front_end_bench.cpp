// Speed of the recompiler's front end in MIPS instructions per second: the
// functions of the gcc-built fixture mod, translated over and over into a
// generator that does nothing, until a few hundred thousand words have
// passed; next to it, in the same run, the GNU disassembler reading the same
// words the same number of times. Prints both rates and their ratio on
// standard error: standard output, where the front end reports each tail
// call, goes to /dev/null. Without the cross binutils the second half is
// skipped with a line saying so.

#include "mod_corpus.h"

#include "pellarin/null_generator.h"
#include "pellarin/recompile_function.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t target_words = 300000;
constexpr int attempts = 3; // the best of these counts

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

int main() {
    if (!std::freopen("/dev/null", "w", stdout)) {
        std::fprintf(stderr, "cannot silence standard output\n");
        return 1;
    }
    const std::string corpus = std::string(MIPS_MODS_FIXTURES) + "/corpus";
    const Pellarin::RecompProgram program = mod_corpus::load_program(corpus);
    std::size_t words_per_round = 0;
    for (const auto& f : program.functions)
        words_per_round += f.words.size();
    const std::size_t rounds = (target_words + words_per_round - 1) / words_per_round;
    const std::size_t words = rounds * words_per_round;

    Pellarin::configure_instruction_decoder();
    Pellarin::init_operation_tables();
    Pellarin::NullGenerator generator;
    double front_end = 1e30;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto start = Clock::now();
        for (std::size_t round = 0; round < rounds; ++round) {
            for (std::size_t index = 0; index < program.functions.size(); ++index) {
                std::ostringstream text;
                if (!Pellarin::recompile_function(generator, program, index, text, {}, true, false)) {
                    std::fprintf(stderr, "function %zu failed\n", index);
                    return 1;
                }
            }
        }
        front_end = std::min(front_end, seconds_since(start));
    }
    std::fprintf(stderr, "front end: %zu words in %.3f s, %.0f words/s\n", words, front_end, words / front_end);

    if (std::system("command -v mips-linux-gnu-objdump > /dev/null 2>&1") != 0) {
        std::fprintf(stderr, "objdump: skipped, mips-linux-gnu-objdump is not installed "
                             "(scripts/install-deps.sh --fixtures)\n");
        return 0;
    }
    // The same words, in the console's byte order, repeated as often.
    const auto folder =
        std::filesystem::temp_directory_path() / ("recomp_front_end_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    const auto words_file = folder / "words.bin";
    {
        std::ofstream out(words_file, std::ios::binary);
        for (std::size_t round = 0; round < rounds; ++round) {
            for (const auto& f : program.functions)
                out.write(reinterpret_cast<const char*>(f.words.data()),
                          static_cast<std::streamsize>(4 * f.words.size()));
        }
    }
    const std::string command =
        "mips-linux-gnu-objdump -D -b binary -m mips:4300 -EB -M no-aliases '" + words_file.string() + "' > /dev/null";
    double objdump = 1e30;
    int status = 0;
    for (int attempt = 0; attempt < attempts && status == 0; ++attempt) {
        const auto start = Clock::now();
        status = std::system(command.c_str());
        objdump = std::min(objdump, seconds_since(start));
    }
    std::filesystem::remove_all(folder);
    if (status != 0) {
        std::fprintf(stderr, "objdump failed (status %d)\n", status);
        return 1;
    }
    std::fprintf(stderr, "objdump:   %zu words in %.3f s, %.0f words/s\n", words, objdump, words / objdump);
    std::fprintf(stderr, "ratio (front end / objdump): %.2f\n", objdump / front_end);
    return 0;
}
