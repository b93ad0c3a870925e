// Speed of the live generator in MIPS instructions per second: the functions
// of the gcc-built fixture mod, through the front end into a LiveGenerator
// and its finish, over and over until a few hundred thousand words have
// passed; next to it, in the same run, asmjit's assembler emitting one host
// instruction per guest word from a fixed sequence (asmjit's own floor for
// any translation that emits at least that much). Prints both rates and their
// ratio on standard error; standard output, where the front end reports each
// tail call, goes to /dev/null.

#include "mod_corpus.h"

#include "pellarin/live_generator.h"
#include "pellarin/recompile_function.h"

#include <asmjit/x86.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t target_words = 300000;
constexpr int attempts = 3; // the best of these counts

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void guest_stand_in(std::uint8_t*, GuestContext*) {}
Pellarin::GeneratedFunction* lookup_stand_in(std::uint32_t) { return &guest_stand_in; }

Pellarin::LiveGeneratorInputs bench_inputs() {
    static const std::uint32_t section_addresses[64] = {};
    Pellarin::LiveGeneratorInputs inputs;
    inputs.get_function = &lookup_stand_in;
    inputs.switch_error = [](const char*, std::uint32_t, std::uint32_t) {};
    inputs.do_break = [](std::uint32_t) {};
    inputs.syscall_handler = [](std::uint8_t*, GuestContext*, std::uint32_t) {};
    inputs.pause_self = [](std::uint8_t*) {};
    inputs.trigger_event = [](std::uint8_t*, GuestContext*, std::uint32_t) {};
    inputs.run_hook = [](std::uint8_t*, GuestContext*, std::uint64_t) {};
    inputs.local_section_addresses = section_addresses;
    inputs.reference_section_addresses = section_addresses;
    return inputs;
}

// One host instruction per word, cycling through loads, arithmetic, stores
// and compares of the kinds the generator writes.
void emit_floor(std::size_t instructions) {
    namespace x86 = asmjit::x86;
    asmjit::CodeHolder code;
    code.init(asmjit::Environment::host());
    x86::Assembler as(&code);
    for (std::size_t i = 0; i < instructions; ++i) {
        switch (i % 4) {
        case 0:
            as.mov(x86::rax, x86::qword_ptr(x86::r12, static_cast<std::int32_t>(8 * (i % 32))));
            break;
        case 1:
            as.add(x86::rax, x86::rcx);
            break;
        case 2:
            as.mov(x86::qword_ptr(x86::r12, static_cast<std::int32_t>(8 * (i % 32))), x86::rax);
            break;
        default:
            as.cmp(x86::rax, x86::rcx);
            break;
        }
    }
}

} // namespace

int main() {
    if (!std::freopen("/dev/null", "w", stdout)) {
        std::fprintf(stderr, "cannot silence standard output\n");
        return 1;
    }
    const Pellarin::RecompProgram program = mod_corpus::load_program(std::string(MIPS_MODS_FIXTURES) + "/corpus");
    std::size_t words_per_round = 0;
    for (const auto& f : program.functions)
        words_per_round += f.words.size();
    const std::size_t rounds = (target_words + words_per_round - 1) / words_per_round;
    const std::size_t words = rounds * words_per_round;

    Pellarin::configure_instruction_decoder();
    Pellarin::init_operation_tables();
    const Pellarin::LiveGeneratorInputs inputs = bench_inputs();
    double generator_time = 1e30;
    std::size_t code_bytes = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto start = Clock::now();
        for (std::size_t round = 0; round < rounds; ++round) {
            Pellarin::LiveGenerator generator(program.functions.size(), inputs);
            for (std::size_t index = 0; index < program.functions.size(); ++index) {
                std::ostringstream text;
                if (!Pellarin::recompile_function_entry(generator, program, index, text, {}, true)) {
                    std::fprintf(stderr, "function %zu failed\n", index);
                    return 1;
                }
            }
            code_bytes = generator.emitted_size();
            Pellarin::LiveGeneratorOutput output;
            generator.finish(output);
        }
        generator_time = std::min(generator_time, seconds_since(start));
    }
    std::fprintf(stderr, "live generator: %zu words in %.3f s, %.0f words/s (%zu bytes of code per round)\n", words,
                 generator_time, words / generator_time, code_bytes);

    double floor_time = 1e30;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto start = Clock::now();
        for (std::size_t round = 0; round < rounds; ++round)
            emit_floor(words_per_round);
        floor_time = std::min(floor_time, seconds_since(start));
    }
    std::fprintf(stderr, "asmjit floor:   %zu instructions in %.3f s, %.0f instructions/s\n", words, floor_time,
                 words / floor_time);
    std::fprintf(stderr, "ratio (live generator / asmjit floor): %.2f\n", floor_time / generator_time);
    return 0;
}
