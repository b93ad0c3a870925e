// Decoding speed of the live recompiler's MIPS decoder, in instructions per
// second: random words (mostly invalid, the worst case for the field checks),
// a stream shaped like compiled code, and decoding with disassembly text.

#include "pellarin/mips_decoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint32_t> random_words(std::size_t count) {
    std::mt19937 rng(1234);
    std::vector<std::uint32_t> words(count);
    for (auto& w : words)
        w = rng();
    return words;
}

// A loop body as a compiler emits it: loads, arithmetic, a store, a branch.
std::vector<std::uint32_t> code_words(std::size_t count) {
    const std::uint32_t body[] = {0x27BDFFE8, 0xAFBF0014, 0x8C820000, 0x00451021, 0x24A50001, 0x00052080,
                                  0x14A6FFFA, 0xAC820004, 0x46062000, 0x0C000010, 0x00000000, 0x03E00008};
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i)
        words[i] = body[i % std::size(body)];
    return words;
}

void decode_all(benchmark::State& state, const std::vector<std::uint32_t>& words) {
    Pellarin::configure_instruction_decoder();
    for (auto _ : state) {
        std::uint32_t address = 0x80000000;
        for (std::uint32_t w : words) {
            benchmark::DoNotOptimize(Pellarin::decode_instruction(w, address));
            address += 4;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}

void BM_decode_random_words(benchmark::State& state) { decode_all(state, random_words(1 << 16)); }
void BM_decode_code(benchmark::State& state) { decode_all(state, code_words(1 << 16)); }

void BM_decode_and_disassemble_code(benchmark::State& state) {
    Pellarin::configure_instruction_decoder();
    const auto words = code_words(1 << 14);
    std::string text;
    for (auto _ : state) {
        std::uint32_t address = 0x80000000;
        for (std::uint32_t w : words) {
            text.clear();
            Pellarin::append_disassembly(text, Pellarin::decode_instruction(w, address));
            benchmark::DoNotOptimize(text.data());
            address += 4;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}

} // namespace

BENCHMARK(BM_decode_random_words);
BENCHMARK(BM_decode_code);
BENCHMARK(BM_decode_and_disassemble_code);
